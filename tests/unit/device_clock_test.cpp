// The sound keeps time with the note clock on a device whose clock runs
// off the monotonic one: the loop that learns its pace, and long runs of
// tones and rests on simulated devices, with no real time, every event,
// tone and rest checked against its moment and its length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "placement_record.h"
#include "sound/note_ticks.h"
#include "sound/tone_renderer.h"

namespace molpe::testing {
namespace {

constexpr int frames = 960;

// Callbacks of a device at a speed off its nominal rate, each up to half a
// millisecond late as a scheduler leaves it, from its first on.
struct callback_times {
    double rate;
    std::uint32_t jitter_seed = 99;
    std::int64_t at(std::int64_t callback) {
        jitter_seed = jitter_seed * 1664525 + 1013904223;
        const double jitter_ns = static_cast<double>(jitter_seed >> 16) / 65536.0 * 500'000;
        return static_cast<std::int64_t>(static_cast<double>(callback * frames) / rate * 1e9 +
                                         jitter_ns);
    }
};

TEST(device_clock, the_loop_learns_the_pace_of_a_device_off_its_rate_within_seconds) {
    constexpr std::int64_t callbacks = 500;  // 10 s
    for (const double speed : {0.98, 1.0, 1.0 + 100e-6, 1.02}) {
        callback_times device{tone_sample_rate_hz * speed};
        device_clock clock;
        for (std::int64_t k = 0; k < callbacks; ++k) {
            track_callback(clock, device.at(k), frames, tone_sample_rate_hz);
        }
        EXPECT_NEAR(device_pace(clock, tone_sample_rate_hz), speed, 100e-6) << "speed " << speed;
        EXPECT_EQ(clock.resyncs, 0u) << "speed " << speed;
    }
}

// Callbacks that come on a few buffers off their time follow a stall or a
// skip, and the loop starts again from them; a smaller delay is followed.
TEST(device_clock, a_callback_buffers_off_its_time_locks_the_loop_again) {
    struct stall_case {
        double late_buffers;
        std::uint64_t resyncs;
    };
    for (const stall_case c : {stall_case{0.5, 0}, {3.0, 0}, {5.0, 1}}) {
        callback_times device{tone_sample_rate_hz};
        device_clock clock;
        const double buffer_ns = frames * 1e9 / tone_sample_rate_hz;
        for (std::int64_t k = 0; k < 100; ++k) {
            const auto stall_ns =
                static_cast<std::int64_t>(k >= 50 ? c.late_buffers * buffer_ns : 0);
            track_callback(clock, device.at(k) + stall_ns, frames, tone_sample_rate_hz);
        }
        EXPECT_EQ(clock.resyncs, c.resyncs) << c.late_buffers << " buffers late";
    }
}

// A few requests after the lock tell a device that calls back on time,
// whose pace the loop learns within a second, from a server with a pattern
// of its own, whose pace is taken as nominal. A burst at the lock is the
// server filling its buffer, not a pattern.
TEST(device_clock, the_first_requests_tell_a_device_on_time_from_a_servers_pattern) {
    struct pattern_case {
        const char* name;
        std::vector<double> intervals_ms;  // repeated after the lock
        int burst;                         // callbacks at the lock itself
        clock_mode mode;
    };
    const pattern_case cases[] = {
        {"one a buffer", {20.0, 20.3, 19.8, 20.1}, 1, clock_mode::on_time},
        {"one a buffer after a burst", {20.0, 20.2, 19.9}, 7, clock_mode::on_time},
        {"in pairs a graph cycle apart", {42.67, 0.01}, 7, clock_mode::patterned},
        {"on a timer of the server's", {22.5, 22.5, 11.3, 23.7}, 1, clock_mode::patterned},
        {"late by two milliseconds", {20.0, 22.0, 18.0}, 1, clock_mode::patterned},
    };
    for (const pattern_case& c : cases) {
        device_clock clock;
        double at_ms = 10;
        for (int i = 0; i < c.burst; ++i) {
            track_callback(clock, static_cast<std::int64_t>((at_ms + 0.01 * i) * 1e6), frames,
                           tone_sample_rate_hz);
        }
        for (int i = 0; i < 12; ++i) {
            at_ms += c.intervals_ms[static_cast<std::size_t>(i) % c.intervals_ms.size()];
            track_callback(clock, static_cast<std::int64_t>(at_ms * 1e6), frames,
                           tone_sample_rate_hz);
        }
        EXPECT_EQ(clock.mode, c.mode) << c.name;
        EXPECT_EQ(clock.resyncs, 0u) << c.name;
        if (c.mode == clock_mode::patterned) {
            EXPECT_EQ(device_pace(clock, tone_sample_rate_hz), 1.0) << c.name;
        }
    }
}

// A device as the stream sees it: its pace, which may step once, a loss or
// gain of time once (a stall whose samples are gone, or a server's jump),
// and a start at which the server fills its buffer with a burst of
// callbacks.
struct simulated_device {
    double speed = 1.0;
    double speed_after = 1.0;
    double step_at_s = -1;  // none when negative
    double loss_ms = 0;     // negative for a gain
    double loss_at_s = -1;
    int burst_callbacks = 0;
    std::int64_t first_tick = 100;
    double start_ms = 0;     // the stream's first callback, after the note clock's start
    double jitter_ms = 0.5;  // how late a callback may come, as a scheduler leaves it
    // Or the course that a server's callbacks keep on average, ms off the
    // nominal pace for each buffer of `course_frames`.
    const std::vector<double>* course_ms = nullptr;
    int course_frames = frames;

    double rate_at(std::int64_t sample) const {
        return sample < step_sample() ? tone_sample_rate_hz * speed
                                      : tone_sample_rate_hz * speed_after;
    }
    std::int64_t step_sample() const {
        if (step_at_s < 0) return INT64_MAX;
        return static_cast<std::int64_t>(step_at_s * tone_sample_rate_hz * speed);
    }
    // When the device plays a sample, on the monotonic clock.
    double played_ms(std::int64_t sample) const {
        const double ms = paced_ms(sample) + course_at_ms(sample);
        return start_ms + (lost_before(sample) ? ms + loss_ms : ms);
    }
    // Whether the device lost (or gained) its time before this sample.
    bool lost_before(std::int64_t sample) const {
        return loss_at_s >= 0 && paced_ms(sample) >= loss_at_s * 1e3;
    }
    double course_at_ms(std::int64_t sample) const {
        if (course_ms == nullptr) return 0;
        const auto buffer = static_cast<std::size_t>(sample / course_frames);
        return (*course_ms)[std::min(buffer, course_ms->size() - 1)];
    }
    // At the device's own pace from the first sample, without the loss.
    double paced_ms(std::int64_t sample) const {
        const std::int64_t step = std::min(sample, step_sample());
        return static_cast<double>(step) / (tone_sample_rate_hz * speed) * 1e3 +
               static_cast<double>(sample - step) / (tone_sample_rate_hz * speed_after) * 1e3;
    }
};

struct placement_run : placement_record {
    std::uint64_t dropped = 0;
};

// A schedule of joined runs of tones and rests, as the driver would hand
// it over: on and the first pitch together, a pitch at each join, an off.
std::vector<tone_event> schedule(std::int64_t first_tick, std::int64_t until_tick) {
    std::vector<tone_event> events;
    std::uint32_t seed = 7;
    auto next = [&seed](std::uint32_t below) {
        seed = seed * 1664525 + 1013904223;
        return (seed >> 8) % below;
    };
    for (std::int64_t tick = first_tick; tick < until_tick;) {
        events.push_back({tick, tone_change::on});
        const std::uint32_t tones = 1 + next(10);
        for (std::uint32_t i = 0; i < tones; ++i, tick += 33) {
            events.push_back(
                {tick, tone_change::pitch, static_cast<std::uint16_t>(59 + next(11800))});
        }
        events.push_back({tick, tone_change::off});
        tick += 1 + next(100);
    }
    return events;
}

// When the stream asks for its next buffer, in ms on the monotonic clock,
// given the buffer's index and its first sample.
using callback_time = std::function<double(std::int64_t callback, std::int64_t sample)>;

placement_run run_callbacks(const simulated_device& device, std::int64_t seconds, int buffer_frames,
                            const callback_time& callback_ms) {
    const std::vector<tone_event> events =
        schedule(device.first_tick, note_tick_at(0, seconds * ns_per_second));
    tone_event_ring ring;
    tone_renderer renderer{0, tone_sample_rate_hz, tone_latency_ns,
                           static_cast<std::size_t>(buffer_frames)};
    placement_run run;
    // The log hands back what it was given: the record itself.
    renderer.log_placements(&placement_record::note, static_cast<placement_record*>(&run));
    std::vector<std::int16_t> buffer(static_cast<std::size_t>(buffer_frames));
    std::size_t pushed = 0;
    std::int64_t callback = 0;
    for (std::int64_t sample = 0; device.played_ms(sample) < static_cast<double>(seconds) * 1e3;
         sample += buffer_frames) {
        const auto now_ns = static_cast<std::int64_t>(callback_ms(callback++, sample) * 1e6);
        // Each event is handed over when its tick falls, as the callback's
        // run of the fallen ticks does.
        while (pushed < events.size() && note_tick_ns(0, events[pushed].note_tick) <= now_ns) {
            ring.push(events[pushed++]);
        }
        renderer.render(buffer, now_ns, ring);
    }
    run.late_events = renderer.late_events();
    run.dropped = ring.dropped();
    return run;
}

placement_run run_device(const simulated_device& device, std::int64_t seconds) {
    std::uint32_t jitter_seed = 99;
    return run_callbacks(device, seconds, frames, [&](std::int64_t, std::int64_t sample) {
        jitter_seed = jitter_seed * 1664525 + 1013904223;
        const double jitter_ms =
            static_cast<double>(jitter_seed >> 16) / 65536.0 * device.jitter_ms;
        // The burst's requests all come when its last buffer is asked for.
        const std::int64_t burst_end = (device.burst_callbacks - 1) * frames;
        return device.played_ms(std::max(sample, burst_end)) + jitter_ms;
    });
}

// The worst of each kind of error in a run, in ms on the device's own
// clock: each event against its moment, each event from `settled_ms` on,
// each tone and each rest against its length in ticks.
struct run_errors {
    double event_ms = 0;
    double settled_event_ms = 0;
    double tone_ms = 0;
    double rest_ms = 0;
    std::size_t tones = 0;
    std::size_t rests = 0;
};

// The loop settles within seconds; an event due just before a disturbance
// may be played after it.
constexpr double settling_ms = 10'000;
constexpr double before_disturbance_ms = 5;

double due_ms(const placed_event& p) { return static_cast<double>(p.due_ns) / 1e6; }

void worst(double& of, double error) { of = std::max(of, std::abs(error)); }

run_errors errors_of(const placement_run& run, const simulated_device& device) {
    std::vector<double> disturbances_ms = {0};
    if (device.step_at_s >= 0) disturbances_ms.push_back(device.step_at_s * 1e3);
    auto away_from = [](double ms, double at) {
        return ms < at - before_disturbance_ms || ms >= at + settling_ms;
    };
    // A loss falls on a sample of the device's; the events around it are
    // those placed near that sample, whenever they were due.
    auto settled = [&](const placed_event& p) {
        const bool away_from_loss =
            device.loss_at_s < 0 || away_from(device.paced_ms(p.sample), device.loss_at_s * 1e3);
        return away_from_loss && std::all_of(disturbances_ms.begin(), disturbances_ms.end(),
                                             [&](double at) { return away_from(due_ms(p), at); });
    };
    // What a tone or a rest across a loss keeps is its samples: the time
    // the device lost, or jumped over, is not the renderer's to fill.
    auto lost_within_ms = [&](const placed_event& from, const placed_event& to) {
        const bool across = !device.lost_before(from.sample) && device.lost_before(to.sample);
        return across ? device.loss_ms : 0.0;
    };
    // Until the loop knows a new pace, nothing does.
    auto pace_known = [&](double due) {
        const double step_ms = device.step_at_s * 1e3;
        return device.step_at_s < 0 || due < step_ms - before_disturbance_ms ||
               due >= step_ms + settling_ms;
    };
    run_errors errors;
    for (std::size_t i = 0; i < run.placed.size(); ++i) {
        const placed_event& p = run.placed[i];
        const double error = device.played_ms(p.sample) - due_ms(p);
        worst(errors.event_ms, error);
        if (settled(p)) worst(errors.settled_event_ms, error);
        if (i == 0) continue;
        const placed_event& before = run.placed[i - 1];
        const double length = device.played_ms(p.sample) - device.played_ms(before.sample) -
                              lost_within_ms(before, p);
        const double due_length = due_ms(p) - due_ms(before);
        if (before.event.change == tone_change::pitch) {
            worst(errors.tone_ms, length - due_length);
            ++errors.tones;
        } else if (before.event.change == tone_change::off && p.event.change == tone_change::on &&
                   pace_known(due_ms(before))) {
            worst(errors.rest_ms, length - due_length);
            ++errors.rests;
        }
    }
    return errors;
}

std::ostream& operator<<(std::ostream& out, const run_errors& errors) {
    return out << "worst event " << errors.event_ms << " ms, settled " << errors.settled_event_ms
               << " ms, tone " << errors.tone_ms << " ms, rest " << errors.rest_ms << " ms";
}

// What the loop and the placement achieve, with a margin: the settled
// error is about 0.37 ms, a tone within 0.17 ms of its length and a rest
// within 0.08 ms; while a loss of time or a new pace is made up, a tone
// is at most 2 % off.
constexpr double steady_event_ms = 0.75;
constexpr double settled_event_ms = 0.45;
constexpr double steady_tone_ms = 0.2;
constexpr double making_up_tone_ms = 1.1;
// While the loop learns the pace in its first second, a tone is within
// 0.25 ms.
constexpr double first_second_tone_ms = 0.3;
constexpr double rest_length_ms = 0.1;

void expect_on_time(const placement_run& run, const run_errors& errors) {
    EXPECT_EQ(run.late_events, 0u);
    EXPECT_EQ(run.dropped, 0u);
    EXPECT_GT(errors.tones, 300u);
    EXPECT_GT(errors.rests, 50u);
    EXPECT_LE(errors.settled_event_ms, settled_event_ms) << errors;
    EXPECT_LE(errors.rest_ms, rest_length_ms) << errors;
}

run_errors expect_on_time(const simulated_device& device, std::int64_t seconds) {
    const placement_run run = run_device(device, seconds);
    const run_errors errors = errors_of(run, device);
    expect_on_time(run, errors);
    return errors;
}

TEST(device_clock, half_an_hour_keeps_every_event_tone_and_rest_on_time_at_any_device_speed) {
    constexpr std::int64_t half_hour_s = 1800;
    for (const double speed : {0.98, 1.0 - 100e-6, 1.0 + 100e-6, 1.02}) {
        SCOPED_TRACE(::testing::Message() << "device speed " << speed);
        const run_errors errors = expect_on_time({speed, speed}, half_hour_s);
        EXPECT_LE(errors.event_ms, steady_event_ms) << errors;
        EXPECT_LE(errors.tone_ms, steady_tone_ms) << errors;
    }
}

// The server asks for its buffer's worth at once when the stream starts,
// as deep as it then keeps it (the latency and a callback more, or as
// pipewire-pulse does, 140 ms), with the first tone already waiting: the
// first tones are as even as any.
TEST(device_clock, a_burst_of_callbacks_at_the_start_moves_no_tone) {
    constexpr double opens_after_ms = 30;
    constexpr double buffer_ms = frames * 1e3 / tone_sample_rate_hz;
    for (const int burst_callbacks : {3, 7}) {
        for (const double speed : {1.0 - 100e-6, 1.0 + 100e-6}) {
            SCOPED_TRACE(::testing::Message()
                         << burst_callbacks << " at once, device speed " << speed);
            // The burst comes as the stream opens, when its last buffer
            // is asked for.
            const double start_ms = opens_after_ms - (burst_callbacks - 1) * buffer_ms;
            // The first tone's tick falls as the stream opens.
            const std::int64_t first_tick =
                note_tick_at(0, static_cast<std::int64_t>(opens_after_ms * 1e6));
            const simulated_device device{speed, speed,           -1,         0,
                                          -1,    burst_callbacks, first_tick, start_ms};
            const run_errors errors = expect_on_time(device, 60);
            EXPECT_LE(errors.event_ms, steady_event_ms) << errors;
            EXPECT_LE(errors.tone_ms, first_second_tone_ms) << errors;
        }
    }
}

// The device's pace steps by 2 % in the middle of a run: the loop learns
// the new pace, no tone is more than 2 % off while it does, and the events
// come back as close to their moments as on a steady device.
TEST(device_clock, after_a_speed_step_the_events_settle_as_close_as_on_a_steady_device) {
    constexpr double step_at_s = 300;
    for (const double speed_after : {1.02, 0.98}) {
        SCOPED_TRACE(::testing::Message() << "device speed 1 to " << speed_after);
        const run_errors errors = expect_on_time({1.0, speed_after, step_at_s}, 2 * step_at_s);
        EXPECT_LE(errors.tone_ms, making_up_tone_ms) << errors;
    }
}

// A stall whose samples are lost, or a server that jumps ahead: the time is
// made up a little per tone, no tone is cut, and the rests keep their
// lengths.
TEST(device_clock, a_loss_or_gain_of_time_is_made_up_a_little_per_tone) {
    constexpr double at_s = 300;
    for (const double loss_ms : {21.0, -21.0, 5.0}) {
        SCOPED_TRACE(::testing::Message() << loss_ms << " ms lost");
        const run_errors errors = expect_on_time({1.0, 1.0, -1, loss_ms, at_s}, 2 * at_s);
        EXPECT_LE(errors.tone_ms, making_up_tone_ms) << errors;
    }
}

// Callback times recorded from real servers, 90 s each, ms from the
// stream's start, one a line: each server calls back in a pattern of its
// own, bounded by its cycle, that a loop following single callbacks
// misreads as a pace or as a jump. PulseAudio's null sink asks once or
// twice and then sleeps out its first long block; pipewire-pulse asks for
// its buffer's worth at once and then in pairs and threes; PipeWire's own
// driver asks once a graph cycle.
struct callback_trace {
    const char* file;
    int buffer_frames;
    std::size_t first_tone_callback;  // the first after the start's burst or sleep
    // When the first tone falls after that callback: a little after, so
    // that it can sound on its time, or before, as molpe's first tone waits
    // for the stream to open.
    double first_tone_after_ms = 100;
};

std::vector<double> read_trace(const char* file) {
    std::ifstream in{std::string{MOLPE_CALLBACK_TRACES} + "/" + file};
    std::vector<double> times_ms;
    for (double ms = 0; in >> ms;) times_ms.push_back(ms);
    return times_ms;
}

// The course that the callbacks keep on average, the line through them
// from the first tone on, each buffer's offset from the nominal pace: the
// null sinks play at a steady pace, and where the first sample plays
// nobody can tell from the callbacks.
std::vector<double> callback_line_ms(const std::vector<double>& times_ms, int buffer_frames,
                                     std::size_t from) {
    const double buffer_ms = buffer_frames * 1e3 / tone_sample_rate_hz;
    double n = 0, sum_k = 0, sum_off = 0, sum_kk = 0, sum_koff = 0;
    for (std::size_t k = from; k < times_ms.size(); ++k) {
        const auto x = static_cast<double>(k);
        const double off = times_ms[k] - x * buffer_ms;
        n += 1;
        sum_k += x;
        sum_off += off;
        sum_kk += x * x;
        sum_koff += x * off;
    }
    const double slope = (n * sum_koff - sum_k * sum_off) / (n * sum_kk - sum_k * sum_k);
    const double intercept = (sum_off - slope * sum_k) / n;
    std::vector<double> course(times_ms.size());
    for (std::size_t k = 0; k < course.size(); ++k) {
        course[k] = intercept + slope * static_cast<double>(k);
    }
    return course;
}

// Each event is judged against that course, through the first event.
simulated_device through_first(const placement_run& run, const std::vector<double>& course,
                               int buffer_frames) {
    simulated_device device;
    device.course_ms = &course;
    device.course_frames = buffer_frames;
    const placed_event& first = run.placed.front();
    device.start_ms = due_ms(first) - (device.played_ms(first.sample) - device.start_ms);
    return device;
}

// What the placement achieves on the recorded patterns, with a margin: each
// event within 0.8 ms of the course (1.4 ms on PulseAudio's null sink,
// whose pace is 90 ppm off its rate, until the narrow loop has settled),
// a tone within 0.2 ms of its length and a rest within 0.12 ms.
constexpr double trace_event_ms = 1.5;
constexpr double trace_tone_ms = 0.25;
constexpr double trace_rest_ms = 0.15;

constexpr callback_trace server_traces[] = {
    {"pulseaudio_cold.txt", 960, 1},     {"pulseaudio_warm.txt", 960, 2},
    {"pipewire_pulse_cold.txt", 960, 7}, {"pipewire_pulse_warm.txt", 960, 7},
    {"pipewire_cold.txt", 2048, 0},      {"pipewire_warm.txt", 2048, 0}};

// The recorded callbacks, from `loss_at_s` on `loss_ms` later (a stall
// whose samples are lost), played through the renderer for as long as the
// trace lasts.
void replay(const callback_trace& trace, double loss_ms, double loss_at_s, placement_run& run,
            run_errors& errors) {
    constexpr double opens_after_ms = 30;
    const std::vector<double> times_ms = read_trace(trace.file);
    ASSERT_GT(times_ms.size(), 500u);
    simulated_device device;
    device.first_tick = note_tick_at(
        0, static_cast<std::int64_t>(
               (opens_after_ms + times_ms[trace.first_tone_callback] + trace.first_tone_after_ms) *
               1e6));
    const auto loss_sample = static_cast<std::int64_t>(loss_at_s * tone_sample_rate_hz);
    std::size_t callbacks = 0;
    const auto seconds = static_cast<std::int64_t>(times_ms.back() / 1e3) - 3;
    run = run_callbacks(
        device, seconds, trace.buffer_frames, [&](std::int64_t k, std::int64_t sample) {
            callbacks = static_cast<std::size_t>(k) + 1;
            const bool lost = loss_at_s >= 0 && sample >= loss_sample;
            return opens_after_ms + times_ms[std::min(callbacks - 1, times_ms.size() - 1)] +
                   (lost ? loss_ms : 0);
        });
    ASSERT_LT(callbacks, times_ms.size()) << "the trace is long enough for the run";
    const std::vector<double> course =
        callback_line_ms(times_ms, trace.buffer_frames, trace.first_tone_callback);
    simulated_device judged = through_first(run, course, trace.buffer_frames);
    judged.loss_ms = loss_ms;
    judged.loss_at_s = loss_at_s;
    errors = errors_of(run, judged);
}

TEST(device_clock, the_callback_patterns_of_real_servers_keep_every_tone_and_rest_on_time) {
    for (const callback_trace& trace : server_traces) {
        SCOPED_TRACE(trace.file);
        placement_run run;
        run_errors errors;
        replay(trace, 0, -1, run, errors);
        EXPECT_EQ(run.late_events, 0u);
        EXPECT_GT(errors.tones, 1000u);
        EXPECT_GT(errors.rests, 200u);
        EXPECT_LE(errors.event_ms, trace_event_ms) << errors;
        EXPECT_LE(errors.tone_ms, trace_tone_ms) << errors;
        EXPECT_LE(errors.rest_ms, trace_rest_ms) << errors;
    }
}

// PulseAudio as molpe meets it when the server has run for a while: two
// requests at once, the next after 10 ms, then its timer's 10, 20 and 30 ms
// (15 s recorded from molpe's own stream), with the first tone falling as
// the stream opens. Its requests come up to 23 ms before the course from
// its first ones says: no event may be late for them.
TEST(device_clock, pulseaudios_requests_as_a_stream_opens_find_every_event_in_time) {
    placement_run run;
    run_errors errors;
    replay({"pulseaudio_as_molpe_opens.txt", 960, 0, 0}, 0, -1, run, errors);
    EXPECT_EQ(run.late_events, 0u);
    EXPECT_GT(errors.tones, 150u);
    EXPECT_LE(errors.event_ms, trace_event_ms) << errors;
    EXPECT_LE(errors.tone_ms, trace_tone_ms) << errors;
}

// A stall on a server with a pattern, whose samples are lost, or a server
// that jumps ahead: the narrow loop follows within seconds, and the time is
// made up a little per tone there too.
TEST(device_clock, a_loss_of_time_on_a_servers_pattern_is_made_up_a_little_per_tone) {
    constexpr double at_s = 45;
    for (const callback_trace& trace : server_traces) {
        for (const double loss_ms : {21.0, 5.0}) {
            SCOPED_TRACE(::testing::Message() << trace.file << ", " << loss_ms << " ms lost");
            placement_run run;
            run_errors errors;
            replay(trace, loss_ms, at_s, run, errors);
            EXPECT_EQ(run.late_events, 0u);
            EXPECT_LE(errors.settled_event_ms, trace_event_ms) << errors;
            EXPECT_LE(errors.tone_ms, making_up_tone_ms) << errors;
            EXPECT_LE(errors.rest_ms, trace_rest_ms) << errors;
        }
    }
}

}  // namespace
}  // namespace molpe::testing
