// The sound keeps time with the note clock on a device whose clock runs
// off the monotonic one: half an hour of tones and rests on a simulated
// device, with no real time, every event checked against its moment.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "sound/note_ticks.h"
#include "sound/tone_renderer.h"

namespace molpe::testing {
namespace {

constexpr int frames = 960;
constexpr double allowed_event_ms = 10.0;
// A rest is as long as its ticks say, on the device's own pace.
constexpr double allowed_rest_ms = 1.0;
// Once the device's pace is known, no event drifts towards the
// re-anchoring threshold.
constexpr double settling_ms = 10'000;
constexpr double settled_event_ms = 2.0;

struct drift_run {
    std::vector<placed_event> placed;
    static void note(void* self, const placed_event& p) {
        static_cast<drift_run*>(self)->placed.push_back(p);
    }
};

// A schedule of joined runs of tones and rests, as the driver would hand
// it over: on and the first pitch together, a pitch at each join, an off.
std::vector<tone_event> schedule(std::int64_t until_tick) {
    std::vector<tone_event> events;
    std::uint32_t seed = 7;
    auto next = [&seed](std::uint32_t below) {
        seed = seed * 1664525 + 1013904223;
        return (seed >> 8) % below;
    };
    for (std::int64_t tick = 100; tick < until_tick;) {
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

drift_run run_device(double speed, std::int64_t seconds) {
    const double rate = tone_sample_rate_hz * speed;
    const std::int64_t until_tick = note_tick_at(0, seconds * ns_per_second);
    const std::vector<tone_event> events = schedule(until_tick);
    tone_event_ring ring;
    tone_renderer renderer{0, tone_sample_rate_hz, tone_latency_ns, frames};
    drift_run run;
    renderer.log_placements(&drift_run::note, &run);
    std::vector<std::int16_t> buffer(frames);
    std::size_t pushed = 0;
    std::uint32_t jitter_seed = 99;
    const std::int64_t callbacks = static_cast<std::int64_t>(seconds * rate / frames);
    for (std::int64_t k = 0; k < callbacks; ++k) {
        jitter_seed = jitter_seed * 1664525 + 1013904223;
        // Up to half a millisecond late, as a scheduler leaves it.
        const double jitter_ns = static_cast<double>(jitter_seed >> 16) / 65536.0 * 500'000;
        const auto now_ns =
            static_cast<std::int64_t>(static_cast<double>(k * frames) / rate * 1e9 + jitter_ns);
        // The tick thread hands each event over when its tick falls.
        while (pushed < events.size() && note_tick_ns(0, events[pushed].note_tick) <= now_ns) {
            ring.push(events[pushed++]);
        }
        renderer.render(buffer, now_ns, ring);
    }
    EXPECT_EQ(renderer.late_events(), 0u);
    EXPECT_EQ(ring.dropped(), 0u);
    return run;
}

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

TEST(device_clock, half_an_hour_keeps_every_event_and_rest_on_time_at_any_device_speed) {
    constexpr std::int64_t half_hour_s = 1800;
    for (const double speed : {0.98, 1.0 - 100e-6, 1.0 + 100e-6, 1.02}) {
        SCOPED_TRACE(::testing::Message() << "device speed " << speed);
        const double rate = tone_sample_rate_hz * speed;
        const drift_run run = run_device(speed, half_hour_s);
        ASSERT_GT(run.placed.size(), 30'000u);
        double worst_event_ms = 0;
        double worst_rest_ms = 0;
        double worst_settled_event_ms = 0;
        const placed_event* last_off = nullptr;
        for (const placed_event& p : run.placed) {
            // When the device plays the sample, on its own clock.
            const double played_ms = static_cast<double>(p.sample) / rate * 1e3;
            const double due_ms =
                static_cast<double>(note_tick_ns(0, p.event.note_tick) + tone_latency_ns) / 1e6;
            worst_event_ms = std::max(worst_event_ms, std::abs(played_ms - due_ms));
            const bool settled = due_ms >= settling_ms;
            if (settled) {
                worst_settled_event_ms =
                    std::max(worst_settled_event_ms, std::abs(played_ms - due_ms));
            }
            if (p.event.change == tone_change::off) last_off = &p;
            if (p.event.change == tone_change::on && last_off != nullptr) {
                const double rest_ms =
                    static_cast<double>(p.sample - last_off->sample) / rate * 1e3;
                const double due_rest_ms =
                    static_cast<double>(note_tick_ns(0, p.event.note_tick) -
                                        note_tick_ns(0, last_off->event.note_tick)) /
                    1e6;
                worst_rest_ms = std::max(worst_rest_ms, std::abs(rest_ms - due_rest_ms));
            }
        }
        EXPECT_LE(worst_event_ms, allowed_event_ms);
        EXPECT_LE(worst_rest_ms, allowed_rest_ms);
        EXPECT_LE(worst_settled_event_ms, settled_event_ms);
    }
}

}  // namespace
}  // namespace molpe::testing
