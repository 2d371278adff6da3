#include "sound/device_clock.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sound/note_ticks.h"

namespace molpe {

namespace {

// On a device that calls back on time the loop follows its pace over a
// few seconds: narrow enough to smooth the jitter of callback times, wide
// enough to follow a drifting clock well within a tone.
constexpr double loop_bandwidth_hz = 0.5;
// Right after it starts, the loop knows only the nominal pace, so it
// starts wide and narrows as callbacks come, to learn the real pace within
// a second or so instead of several.
constexpr double acquiring_bandwidth_hz = 5.0;
constexpr double narrowing_groups = 25.0;
// Beyond this gain a step of the loop overshoots: with buffers as long as
// a graph cycle the acquiring bandwidth would make it oscillate.
constexpr double largest_omega = 0.7;
// A server's pattern is several milliseconds deep and repeats within a
// fraction of a second; a loop this narrow averages it out, and still
// follows a drift or a loss within seconds.
constexpr double patterned_bandwidth_hz = 0.1;
// The narrow loop has found the pattern's average this long after it
// started; only then does the course follow it.
constexpr double settling_ns = 10e9;
// A callback this many buffers away from its expected time means that the
// device stalled or skipped: the loop starts again from it.
constexpr double lost_lock_buffers = 4.0;
// A callback that comes this much further off the loop's course than the
// one before is not followed: one that is merely late (a scheduler's
// hiccup) would pull the pace off for seconds. Within it lie the jitter of
// callback times and what a device whose pace steps by 2 % moves from one
// callback to the next.
constexpr double jump_ns = 3'000'000;
// Callbacks this close to the one before answer the same request of the
// server's.
constexpr double same_request_buffers = 0.25;
// After a lock, this many requests show which kind of device it is: one
// that calls back on time, each within this of the one before on the
// loop's course, or a server with a pattern of its own.
constexpr std::uint32_t probation_groups = 4;
constexpr double on_time_step_ns = 1'000'000;

double loop_time(const callback_loop& loop, std::int64_t sample, std::int64_t frames) {
    return loop.at_ns + static_cast<double>(sample - loop.at_sample) / static_cast<double>(frames) *
                            loop.period_ns;
}

void lock_at(device_clock& clock, double now, std::int64_t frames, double nominal_ns) {
    const std::uint64_t resyncs = clock.resyncs + (clock.locked ? 1 : 0);
    clock = device_clock{};
    clock.locked = true;
    clock.resyncs = resyncs;
    clock.buffer_frames = frames;
    clock.nominal_ns = nominal_ns;
    clock.last_callback_ns = now;
    clock.course_ns = now;
    clock.course_period_ns = nominal_ns;
}

void start_loop(device_clock& clock, double now) {
    clock.loop = callback_loop{};
    clock.loop.started = true;
    clock.loop.at_ns = now;
    clock.loop.at_sample = clock.sample;
    clock.loop.period_ns = clock.nominal_ns;
}

// The loop's time for this group is `error` off; it moves a part of the
// way, and its pace a smaller part, for each buffer since the last group.
void follow(device_clock& clock, double now, double error, double bandwidth_hz) {
    callback_loop& loop = clock.loop;
    const double buffers = static_cast<double>(clock.sample - loop.at_sample) /
                           static_cast<double>(clock.buffer_frames);
    const double omega =
        std::min(largest_omega, 2 * std::numbers::pi * bandwidth_hz * buffers * clock.nominal_ns /
                                    static_cast<double>(ns_per_second));
    loop.at_ns = now - error + std::numbers::sqrt2 * omega * error;
    loop.at_sample = clock.sample;
    loop.period_ns += omega * omega * error / buffers;
    loop.last_error_ns = error;
    loop.outlier_pending = false;
    ++loop.followed;
}

// On a device that calls back on time: a request off the loop's course by
// a jump is passed over, and two in a row off by the same amount move the
// loop to the device's new time, keeping its pace.
void follow_on_time(device_clock& clock, double now, double error) {
    callback_loop& loop = clock.loop;
    if (std::abs(error - loop.last_error_ns) <= jump_ns) {
        const double bandwidth_hz = std::max(
            loop_bandwidth_hz,
            acquiring_bandwidth_hz / (1.0 + static_cast<double>(loop.followed) / narrowing_groups));
        follow(clock, now, error, bandwidth_hz);
    } else if (loop.outlier_pending && std::abs(error - loop.outlier_error_ns) <= jump_ns) {
        loop.at_ns = now;
        loop.at_sample = clock.sample;
        loop.last_error_ns = 0;
        loop.outlier_pending = false;
    } else {
        loop.outlier_pending = true;
        loop.outlier_error_ns = error;
    }
}

// Which kind of device it is. The course of a device on time is its
// loop's from now on; a server with a pattern starts its narrow
// loop again from here, at the nominal pace, forgetting what the wide one
// read into the first requests.
void decide(device_clock& clock, double now) {
    const bool on_time = !clock.grouped && clock.largest_step_ns < on_time_step_ns;
    clock.mode = on_time ? clock_mode::on_time : clock_mode::patterned;
    clock.settled = on_time;
    if (!on_time) {
        start_loop(clock, now);
        clock.patterned_from_ns = now;
    }
}

void observe(device_clock& clock, double now) {
    if (!clock.loop.started) {
        // After the start's burst the server asks later than the stream's
        // own count says; only a request later than that means a stall.
        if (now - clock.course_ns > lost_lock_buffers * clock.nominal_ns) {
            lock_at(clock, now, clock.buffer_frames, clock.nominal_ns);
            return;
        }
        start_loop(clock, now);
        return;
    }
    const double error = now - loop_time(clock.loop, clock.sample, clock.buffer_frames);
    if (std::abs(error) > lost_lock_buffers * clock.loop.period_ns) {
        lock_at(clock, now, clock.buffer_frames, clock.nominal_ns);
        return;
    }
    ++clock.groups;
    if (clock.mode == clock_mode::probation) {
        clock.largest_step_ns =
            std::max(clock.largest_step_ns, std::abs(error - clock.loop.last_error_ns));
        follow_on_time(clock, now, error);
        if (clock.groups >= probation_groups) decide(clock, now);
    } else if (clock.mode == clock_mode::on_time) {
        follow_on_time(clock, now, error);
    } else {
        follow(clock, now, error, patterned_bandwidth_hz);
        if (!clock.settled && now - clock.patterned_from_ns >= settling_ns) {
            clock.settled = true;
            clock.reference_ns =
                clock.course_ns - loop_time(clock.loop, clock.sample, clock.buffer_frames);
        }
    }
}

// Until the loop is to be believed, the course is the stream's own count
// at the nominal pace from the lock on.
void update_course(device_clock& clock) {
    if (!clock.settled) return;
    clock.course_ns = loop_time(clock.loop, clock.sample, clock.buffer_frames) + clock.reference_ns;
    clock.course_period_ns = clock.loop.period_ns;
}

}  // namespace

void track_callback(device_clock& clock, std::int64_t now_ns, std::int64_t frames,
                    int sample_rate_hz) {
    const double nominal_ns = static_cast<double>(frames) * ns_per_second / sample_rate_hz;
    const auto now = static_cast<double>(now_ns);
    if (!clock.locked || frames != clock.buffer_frames) {
        lock_at(clock, now, frames, nominal_ns);
        return;
    }
    const double since_ns = now - clock.last_callback_ns;
    clock.last_callback_ns = now;
    clock.sample += frames;
    clock.course_ns += clock.course_period_ns;
    if (since_ns < same_request_buffers * nominal_ns) {
        // The start's burst fills the server's buffer as deep as it keeps
        // it: the last buffer of it is the one asked for now. Later
        // requests in groups are a server's pattern.
        if (clock.loop.started) {
            clock.grouped = true;
        } else {
            clock.course_ns = now;
        }
    } else {
        observe(clock, now);
    }
    update_course(clock);
}

bool course_known(const device_clock& clock) { return clock.locked && clock.loop.started; }

double samples_until(const device_clock& clock, std::int64_t at_ns) {
    return (static_cast<double>(at_ns) - clock.course_ns) / clock.course_period_ns *
           static_cast<double>(clock.buffer_frames);
}

// Pitch is not scaled by the pace; only where events fall. A server with a
// pattern plays at its nominal pace, as far as anything can tell within a
// tone; the narrow loop's course makes up a drift.
double device_pace(const device_clock& clock, int sample_rate_hz) {
    if (clock.mode != clock_mode::on_time || clock.loop.period_ns <= 0) return 1.0;
    return static_cast<double>(clock.buffer_frames) * ns_per_second / clock.loop.period_ns /
           sample_rate_hz;
}

}  // namespace molpe
