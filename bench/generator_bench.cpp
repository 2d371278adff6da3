// The generator core between two tones: draws, classes and the calls into
// the console, with every sink doing nothing.
#include <benchmark/benchmark.h>

#include "counting_io.h"
#include "generator/generator.h"

namespace {

// Each reading gives the same time of day and a wait returns at once, so nothing the generator
// asks of the clock varies or blocks while it is timed.
class fixed_clock final : public molpe::clock_source {
public:
    molpe::time_of_day local_time() override { return {12, 34, 56, 78}; }
    std::int64_t monotonic_ns() override { return 0; }
    void sleep_until_ns(std::int64_t) override {}
};

// The generator is built once, outside the timed loop, so each iteration carries on from the state
// the last one left.
void generator_cycles(benchmark::State& state, bool integer_path) {
    counting_io io;
    fixed_clock clock;
    molpe::generator g{{}, {molpe::initial_random_seed, integer_path}, io, clock};
    constexpr int cycles_per_iteration = 1000;
    for (auto _ : state) {
        for (int i = 0; i < cycles_per_iteration; ++i) {
            if (!molpe::run_cycle(g).is_ok()) __builtin_trap();
        }
        // Makes the byte count count as used, so that the optimiser cannot drop the work behind
        // it.
        benchmark::DoNotOptimize(io.bytes);
    }
    // The count is divided by the elapsed time: 50 iterations in 2 s are 50,000 cycles, or 25,000
    // a second.
    state.counters["cycles_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * cycles_per_iteration,
                           benchmark::Counter::kIsRate);
}

void double_path(benchmark::State& state) { generator_cycles(state, false); }
void integer_path(benchmark::State& state) { generator_cycles(state, true); }

BENCHMARK(double_path);
BENCHMARK(integer_path);

}  // namespace

BENCHMARK_MAIN();
