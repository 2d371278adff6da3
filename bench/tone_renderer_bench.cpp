// The audio callback's work: ten seconds of joined tones at pitches drawn as
// the generator draws them, rendered in the device's buffers, the events
// coming through the ring a latency ahead as the note clock sends them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "sound/note_ticks.h"
#include "sound/stream_tone_device.h"
#include "sound/tone_renderer.h"

namespace {

constexpr int callbacks_per_run = 500;  // 10 s of 20 ms buffers
constexpr std::int64_t callback_ns =
    molpe::ns_per_second * molpe::tone_buffer_frames / molpe::tone_sample_rate_hz;
constexpr std::int64_t ticks_per_tone = 33;  // 2,719 samples

std::vector<std::uint16_t> drawn_divisors(std::size_t count) {
    std::mt19937 draw(2024);
    std::uniform_int_distribution<int> frequency_hz(100, 20099);
    std::vector<std::uint16_t> divisors(count);
    for (std::uint16_t& divisor : divisors) {
        divisor = static_cast<std::uint16_t>(molpe::timer_clock_hz / frequency_hz(draw));
    }
    return divisors;
}

void report_per_callback(benchmark::State& state) {
    state.counters["per_callback"] =
        benchmark::Counter(callbacks_per_run, benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
}

void render_joined_tones(benchmark::State& state) {
    const std::vector<std::uint16_t> divisors = drawn_divisors(200);
    std::vector<std::int16_t> buffer(molpe::tone_buffer_frames);
    for (auto _ : state) {
        molpe::tone_event_ring events;
        molpe::tone_renderer renderer{0, molpe::tone_sample_rate_hz, molpe::tone_latency_ns,
                                      molpe::tone_buffer_frames};
        events.push({0, molpe::tone_change::on});
        std::size_t next_tone = 0;
        for (int callback = 0; callback < callbacks_per_run; ++callback) {
            const std::int64_t now_ns = callback * callback_ns;
            std::int64_t tick = static_cast<std::int64_t>(next_tone) * ticks_per_tone;
            while (molpe::note_tick_ns(0, tick) <= now_ns + molpe::tone_latency_ns) {
                events.push(
                    {tick, molpe::tone_change::pitch, divisors[next_tone++ % divisors.size()]});
                tick += ticks_per_tone;
            }
            renderer.render(buffer, now_ns, events);
            benchmark::DoNotOptimize(buffer.data());
            benchmark::ClobberMemory();
        }
    }
    report_per_callback(state);
}

BENCHMARK(render_joined_tones)->Unit(benchmark::kMillisecond);

// One tone throughout, to tell the two costs apart: at 100 Hz nearly all
// of it is the speaker's, sample by sample; at 19.9 kHz an edge nearly
// every sample comes on top.
void render_one_tone(benchmark::State& state) {
    const auto divisor = static_cast<std::uint16_t>(state.range(0));
    std::vector<std::int16_t> buffer(molpe::tone_buffer_frames);
    for (auto _ : state) {
        molpe::tone_event_ring events;
        molpe::tone_renderer renderer{0, molpe::tone_sample_rate_hz, molpe::tone_latency_ns,
                                      molpe::tone_buffer_frames};
        events.push({0, molpe::tone_change::on});
        events.push({0, molpe::tone_change::pitch, divisor});
        for (int callback = 0; callback < callbacks_per_run; ++callback) {
            renderer.render(buffer, callback * callback_ns, events);
            benchmark::DoNotOptimize(buffer.data());
            benchmark::ClobberMemory();
        }
    }
    report_per_callback(state);
}

BENCHMARK(render_one_tone)->Arg(11931)->Arg(60)->Unit(benchmark::kMillisecond);

}  // namespace
