// The generator drawing through the screen model and the terminal renderer
// into a sink that only counts: the cycles per second, and the bytes the
// terminal gets per byte of text.
#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>

#include "console/screen/screen.h"
#include "console/screen/terminal_renderer.h"
#include "generator/generator.h"

namespace {

class counting_sink final : public molpe::std_handles, public molpe::clock_source {
public:
    std::uint64_t writes = 0;
    bool is_terminal(molpe::std_handle) override { return true; }
    molpe::read_result read_byte(molpe::std_handle) override { return {}; }
    molpe::call_result write_bytes(molpe::std_handle, std::span<const std::uint8_t>) override {
        ++writes;
        return {};
    }
    molpe::call_answer<bool> same_file(molpe::std_handle, molpe::std_handle) override { return {}; }
    // The time of day moves on a little at each reading, so that every
    // line break reseeds differently, as it does in a real run.
    molpe::time_of_day local_time() override {
        constexpr int hundredths_per_minute = 6000;
        constexpr int hundredths_per_second = 100;
        hundredths_ = (hundredths_ + 7) % hundredths_per_minute;
        return {12, 34, hundredths_ / hundredths_per_second, hundredths_ % hundredths_per_second};
    }
    std::int64_t monotonic_ns() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void sleep_until_ns(std::int64_t) override {}

private:
    int hundredths_ = 0;
};

class console_io final : public molpe::generator_io {
public:
    explicit console_io(molpe::console& screen) : screen_(screen) {}
    std::uint64_t text_bytes = 0;
    molpe::status poll_key() override { return molpe::status::ok(); }
    molpe::status play_tone(std::int16_t, float) override { return molpe::status::ok(); }
    molpe::status wait_until_ns(std::int64_t) override { return molpe::status::ok(); }
    molpe::status set_foreground(int colour) override {
        return molpe::set_foreground(screen_, colour);
    }
    molpe::status write_text(std::span<const std::uint8_t> text) override {
        text_bytes += text.size();
        return molpe::write_text(screen_, text).result;
    }

private:
    molpe::console& screen_;
};

// The generator drawing through the model and the renderer into a sink that
// counts what it is given.
struct rendered_stream {
    counting_sink sink;
    molpe::output_buffer output{sink, sink, molpe::std_handle::output};
    molpe::terminal_renderer renderer{output, {80, 25, true}};
    molpe::console screen{{}, renderer, output};
    console_io io{screen};
    molpe::generator g{{}, {molpe::initial_random_seed, false}, io, sink};

    rendered_stream() { molpe::start_screen(screen.state, {80, 25, molpe::screen_position{1, 1}}); }
    double bytes_per_text_byte() const {
        return static_cast<double>(output.bytes_written()) / static_cast<double>(io.text_bytes);
    }
};

void console_cycles(benchmark::State& state) {
    rendered_stream stream;
    constexpr int cycles_per_iteration = 1000;
    for (auto _ : state) {
        for (int i = 0; i < cycles_per_iteration; ++i) {
            if (!molpe::run_cycle(stream.g).is_ok()) __builtin_trap();
        }
    }
    stream.output.flush();
    state.counters["cycles_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * cycles_per_iteration,
                           benchmark::Counter::kIsRate);
    state.counters["bytes_per_text_byte"] = stream.bytes_per_text_byte();
    state.counters["text_bytes"] = static_cast<double>(stream.io.text_bytes);
    state.counters["bytes_per_write"] = static_cast<double>(stream.output.bytes_written()) /
                                        static_cast<double>(stream.sink.writes);
}

BENCHMARK(console_cycles);

// A long stream of a fixed length, for the ratio alone.
void long_stream(benchmark::State& state) {
    for (auto _ : state) {
        rendered_stream stream;
        constexpr int cycles = 10'000'000;
        for (int i = 0; i < cycles; ++i) {
            if (!molpe::run_cycle(stream.g).is_ok()) __builtin_trap();
        }
        stream.output.flush();
        state.counters["bytes_per_text_byte"] = stream.bytes_per_text_byte();
        state.counters["text_bytes"] = static_cast<double>(stream.io.text_bytes);
    }
}

BENCHMARK(long_stream)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
