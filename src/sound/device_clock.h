// The device's real pace and course against the monotonic clock, from the
// times of its callbacks, through a delay-locked loop as sound servers use.
//
// A device whose callbacks come one a buffer, each within a millisecond of
// its time, is followed closely: the loop learns its pace within a second
// and its course is the device's. A server that runs on a cycle of its own
// calls back in pairs and threes, or on a timer of its own, in a pattern
// that a loop following single callbacks reads as a pace or a jump; its
// pace is its nominal one, its course is the stream's own sample count from
// the first callback, and a narrow loop moves that course only by what the
// pattern's average moves.
#pragma once

#include <cstdint>

namespace molpe {

enum class clock_mode : std::uint8_t {
    probation,  // a few callbacks after a lock, to see which kind of device it is
    on_time,    // callbacks on time: the loop's course is the device's
    patterned,  // callbacks in a server's pattern: the stream's own count is
};

// The loop on the callbacks: the time at which a sample is asked for, and
// the length of a buffer.
struct callback_loop {
    bool started = false;
    double at_ns = 0;  // when sample `at_sample` is asked for
    std::int64_t at_sample = 0;
    double period_ns = 0;  // of a buffer
    std::uint64_t followed = 0;
    double last_error_ns = 0;  // of the last group followed
    bool outlier_pending = false;
    double outlier_error_ns = 0;
};

struct device_clock {
    bool locked = false;
    std::int64_t buffer_frames = 0;
    double nominal_ns = 0;      // a buffer at the stream's rate
    std::uint64_t resyncs = 0;  // a callback too far off the loop's time
    std::int64_t sample = 0;    // the current buffer's first, since the lock
    double last_callback_ns = 0;
    clock_mode mode = clock_mode::probation;
    // Callbacks that come together are one request of the server's: the
    // loop sees the first of each group.
    std::uint32_t groups = 0;    // since the lock, the lock's own not counted
    bool grouped = false;        // a group of more than one callback came
    double largest_step_ns = 0;  // between the errors of groups in probation
    callback_loop loop;
    // Where the current buffer begins and how long one lasts, on the course
    // that the placement follows.
    double course_ns = 0;
    double course_period_ns = 0;
    double patterned_from_ns = 0;  // when the narrow loop started
    bool settled = false;          // the course is the loop's, offset by `reference_ns`
    double reference_ns = 0;
};

// Where the last callback's buffer began on both time lines; the loop locks
// again when a callback comes far from where it was expected.
void track_callback(device_clock& clock, std::int64_t now_ns, std::int64_t frames,
                    int sample_rate_hz);
// The sample position (from the start of this buffer) at which the device
// plays the moment at_ns.
double samples_until(const device_clock& clock, std::int64_t at_ns);
// Whether the stream's course is known: not in the lock's own request,
// only from the server's next one, after the burst that fills its buffer
// or the sleep of a sink that has not started.
bool course_known(const device_clock& clock);
// Samples of the device per nominal sample, for the distance between two
// events: below 1 for a device slower than its rate.
double device_pace(const device_clock& clock, int sample_rate_hz);

}  // namespace molpe
