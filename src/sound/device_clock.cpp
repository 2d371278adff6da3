#include "sound/device_clock.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sound/note_ticks.h"

namespace molpe {

namespace {

// The loop follows the device's pace over a few seconds: narrow enough to
// smooth the jitter of callback times, wide enough to follow a drifting
// clock well within a tone.
constexpr double loop_bandwidth_hz = 0.5;
// Right after it locks, the loop knows only the nominal pace, so it starts
// wide and narrows as callbacks come, to learn the real pace within a
// second or so instead of several.
constexpr double acquiring_bandwidth_hz = 5.0;
constexpr double narrowing_callbacks = 25.0;
// A callback this many buffers away from its expected time means that the
// device stalled or skipped: the loop starts again from it.
constexpr double lost_lock_buffers = 4.0;

}  // namespace

void track_callback(device_clock& clock, std::int64_t now_ns, std::int64_t frames,
                    int sample_rate_hz) {
    const double nominal_ns = static_cast<double>(frames) * ns_per_second / sample_rate_hz;
    const double now = static_cast<double>(now_ns);
    const double error = now - clock.next_start_ns;
    if (!clock.locked || frames != clock.buffer_frames ||
        std::abs(error) > lost_lock_buffers * clock.period_ns) {
        if (clock.locked) ++clock.resyncs;
        clock.locked = true;
        clock.buffer_frames = frames;
        clock.buffer_start_ns = now;
        clock.period_ns = nominal_ns;
        clock.next_start_ns = now + nominal_ns;
        clock.callbacks = 0;
        return;
    }
    ++clock.callbacks;
    const double bandwidth_hz = std::max(
        loop_bandwidth_hz, acquiring_bandwidth_hz /
                               (1.0 + static_cast<double>(clock.callbacks) / narrowing_callbacks));
    const double omega = 2 * std::numbers::pi * bandwidth_hz * nominal_ns / ns_per_second;
    clock.buffer_start_ns = clock.next_start_ns;
    clock.next_start_ns += std::numbers::sqrt2 * omega * error + clock.period_ns;
    clock.period_ns += omega * omega * error;
}

double samples_until(const device_clock& clock, std::int64_t at_ns) {
    return (static_cast<double>(at_ns) - clock.buffer_start_ns) / clock.period_ns *
           static_cast<double>(clock.buffer_frames);
}

// Pitch is not scaled by the pace; only where events fall.
double device_pace(const device_clock& clock, int sample_rate_hz) {
    if (!clock.locked || clock.period_ns <= 0) return 1.0;
    return static_cast<double>(clock.buffer_frames) * ns_per_second / clock.period_ns /
           sample_rate_hz;
}

}  // namespace molpe
