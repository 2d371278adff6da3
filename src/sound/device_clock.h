// The device's real pace against the monotonic clock, from the times of its
// callbacks, through a delay-locked loop as sound servers use: the filtered
// time at which the current buffer was asked for, and the length of one.
#pragma once

#include <cstdint>

namespace molpe {

struct device_clock {
    bool locked = false;
    double buffer_start_ns = 0;  // filtered time of this buffer
    double next_start_ns = 0;    // predicted time of the next
    double period_ns = 0;        // filtered length of a buffer
    std::int64_t buffer_frames = 0;
    std::uint64_t callbacks = 0;   // since the loop locked
    std::uint64_t resyncs = 0;     // a callback too far off the loop's time
    double last_error_ns = 0;      // of the last callback followed
    bool outlier_pending = false;  // the last callback was off the loop's course
    double outlier_error_ns = 0;
};

// Where the last callback's buffer began on both time lines; the loop
// locks again when a callback comes far from where it was expected, and
// moves to the device's new time, keeping its pace, when callbacks come on
// a course of their own.
void track_callback(device_clock& clock, std::int64_t now_ns, std::int64_t frames,
                    int sample_rate_hz);
// The sample position (from the start of this buffer) at which the device
// plays the moment at_ns.
double samples_until(const device_clock& clock, std::int64_t at_ns);
// Samples of the device per nominal sample: below 1 for a device slower
// than its rate.
double device_pace(const device_clock& clock, int sample_rate_hz);

}  // namespace molpe
