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
// A callback that comes this much further off the loop's course than the
// one before is not followed: one that is merely late (a scheduler's
// hiccup, a server's burst at the start) would pull the pace off for
// seconds. Within it lie the jitter of callback times and what a device
// whose pace steps by 2 % moves from one callback to the next.
constexpr double jump_ns = 3'000'000;

}  // namespace

namespace {

void lock_at(device_clock& clock, double now, std::int64_t frames, double nominal_ns) {
    if (clock.locked) ++clock.resyncs;
    clock.locked = true;
    clock.buffer_frames = frames;
    clock.buffer_start_ns = now;
    clock.period_ns = nominal_ns;
    clock.next_start_ns = now + nominal_ns;
    clock.callbacks = 0;
    clock.last_error_ns = 0;
    clock.outlier_pending = false;
}

// The buffer starts where the loop expected it; the callback's time says
// nothing about the pace.
void pass_over(device_clock& clock) {
    clock.buffer_start_ns = clock.next_start_ns;
    clock.next_start_ns += clock.period_ns;
}

// Two callbacks in a row off the loop's course by the same amount: the
// device's time has moved, and the buffer starts at this one; the pace
// stays as it was.
void move_to(device_clock& clock, double now) {
    clock.buffer_start_ns = now;
    clock.next_start_ns = now + clock.period_ns;
    clock.last_error_ns = 0;
    clock.outlier_pending = false;
}

void follow(device_clock& clock, double error, double nominal_ns) {
    ++clock.callbacks;
    const double bandwidth_hz = std::max(
        loop_bandwidth_hz, acquiring_bandwidth_hz /
                               (1.0 + static_cast<double>(clock.callbacks) / narrowing_callbacks));
    const double omega = 2 * std::numbers::pi * bandwidth_hz * nominal_ns / ns_per_second;
    clock.buffer_start_ns = clock.next_start_ns;
    clock.next_start_ns += std::numbers::sqrt2 * omega * error + clock.period_ns;
    clock.period_ns += omega * omega * error;
    clock.last_error_ns = error;
    clock.outlier_pending = false;
}

}  // namespace

void track_callback(device_clock& clock, std::int64_t now_ns, std::int64_t frames,
                    int sample_rate_hz) {
    const double nominal_ns = static_cast<double>(frames) * ns_per_second / sample_rate_hz;
    const double now = static_cast<double>(now_ns);
    const double error = now - clock.next_start_ns;
    if (!clock.locked || frames != clock.buffer_frames ||
        std::abs(error) > lost_lock_buffers * clock.period_ns) {
        lock_at(clock, now, frames, nominal_ns);
    } else if (std::abs(error - clock.last_error_ns) <= jump_ns) {
        follow(clock, error, nominal_ns);
    } else if (clock.outlier_pending && std::abs(error - clock.outlier_error_ns) <= jump_ns) {
        move_to(clock, now);
    } else {
        clock.outlier_pending = true;
        clock.outlier_error_ns = error;
        pass_over(clock);
    }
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
