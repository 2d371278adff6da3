// The keyboard poll when no key is waiting, as the generator calls it once
// per cycle, and the key decoder's throughput.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "../tests/unit/fake_platform.h"
#include "console/keyboard/key_decoder.h"
#include "console/keyboard/keyboard.h"
#include "counting_io.h"
#include "generator/generator.h"
#include "platform/posix_platform.h"

namespace {

// The poll, read, clock and cycle loops run this many operations per benchmark iteration, and the
// counters multiply by the same constant, so changing it leaves the reported rates per operation
// correct.
constexpr int polls_per_iteration = 1000;

// Puts a descriptor in the place of standard input for the benchmark's
// length, since the platform reads handle 0.
class standard_input_in_place {
public:
    // Keeps a duplicate of the current descriptor 0 before dup2 replaces it; saved_ is negative if
    // that duplicate could not be made. The fd passed in stays the caller's to close.
    explicit standard_input_in_place(int fd) : saved_(::dup(STDIN_FILENO)) {
        ::dup2(fd, STDIN_FILENO);
    }
    ~standard_input_in_place() {
        // With a saved duplicate, dup2 puts it back on 0 and the spare is closed; without one,
        // there is nothing to restore and 0 is closed.
        if (saved_ >= 0) {
            ::dup2(saved_, STDIN_FILENO);
            ::close(saved_);
        } else {
            ::close(STDIN_FILENO);
        }
    }
    // A copy would restore descriptor 0 and close saved_ a second time.
    standard_input_in_place(const standard_input_in_place&) = delete;
    standard_input_in_place& operator=(const standard_input_in_place&) = delete;

private:
    int saved_;
};

// A pseudo-terminal with nothing typed on it: what the poll sees between
// key presses.
class quiet_terminal {
public:
    quiet_terminal() {
        // O_NOCTTY, here and on the slave, keeps the pair from becoming the process's controlling
        // terminal.
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        // The slave can be opened only after grantpt and unlockpt. A failure leaves slave_ at -1,
        // which fd() passes on to the caller.
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    }
    ~quiet_terminal() {
        if (slave_ >= 0) ::close(slave_);
        // The master stays open as long as the object lives, because closing it would hang up the
        // slave and a read would no longer find a merely silent terminal.
        if (master_ >= 0) ::close(master_);
    }
    quiet_terminal(const quiet_terminal&) = delete;
    quiet_terminal& operator=(const quiet_terminal&) = delete;
    int fd() const { return slave_; }

private:
    int master_ = -1;
    int slave_ = -1;
};

void count_polls(benchmark::State& state) {
    // kIsRate divides the polls by the elapsed time and kInvert turns that into time per poll:
    // 2,000 iterations are 2,000,000 polls, and if they take 0.1 s the counter shows 50 ns.
    state.counters["time_per_poll"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * polls_per_iteration,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void poll_without_key(benchmark::State& state, molpe::platform& os) {
    molpe::keyboard k;
    molpe::start_keyboard(k, {});
    for (auto _ : state) {
        for (int i = 0; i < polls_per_iteration; ++i) {
            // The one platform object fills all three interface parameters. DoNotOptimize keeps
            // the result in use so that the call is not dropped.
            benchmark::DoNotOptimize(molpe::poll_key(k, os, os, os));
        }
    }
    count_polls(state);
}

void poll_quiet_pty(benchmark::State& state) {
    const quiet_terminal terminal;
    if (terminal.fd() < 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    // Declared after the terminal, so it is destroyed first and descriptor 0 is restored before
    // the pseudo-terminal closes.
    const standard_input_in_place input(terminal.fd());
    molpe::posix_platform os;
    poll_without_key(state, os);
}

void poll_fake(benchmark::State& state) {
    molpe::testing::fake_platform os;
    poll_without_key(state, os);
}

// What the poll avoids on most cycles: a read of the terminal, and a look at
// the clock.
void read_waiting_quiet_pty(benchmark::State& state) {
    const quiet_terminal terminal;
    const standard_input_in_place input(terminal.fd());
    molpe::posix_platform os;
    std::vector<std::uint8_t> buffer;
    for (auto _ : state) {
        for (int i = 0; i < polls_per_iteration; ++i) {
            benchmark::DoNotOptimize(os.read_waiting(molpe::std_handle::input, buffer, 0));
        }
    }
    count_polls(state);
}

void monotonic_clock(benchmark::State& state) {
    molpe::posix_platform os;
    for (auto _ : state) {
        for (int i = 0; i < polls_per_iteration; ++i) benchmark::DoNotOptimize(os.monotonic_ns());
    }
    count_polls(state);
}

// The generator's cycles with the poll on a quiet terminal in them, against
// the same cycles with a poll that does nothing.
class keyboard_io final : public counting_io {
public:
    // Only a reference to the platform is held, so the platform must outlive this object.
    keyboard_io(molpe::platform& os, bool poll) : os_(os), poll_(poll) {
        molpe::start_keyboard(keyboard_, {});
    }
    molpe::status poll_key() override {
        if (!poll_) return molpe::status::ok();
        return molpe::poll_key(keyboard_, os_, os_, os_).result;
    }

private:
    molpe::platform& os_;
    bool poll_;
    molpe::keyboard keyboard_;
};

// Both variants set up the same terminal, platform and keyboard, so the difference between their
// rates is the cost of the poll.
void generator_cycles(benchmark::State& state, bool poll) {
    const quiet_terminal terminal;
    const standard_input_in_place input(terminal.fd());
    molpe::posix_platform os;
    keyboard_io io(os, poll);
    molpe::generator g{{}, {}, io, os};
    for (auto _ : state) {
        for (int i = 0; i < polls_per_iteration; ++i) {
            // A failed cycle traps at once instead of being counted as a fast one.
            if (!molpe::run_cycle(g).is_ok()) __builtin_trap();
        }
        benchmark::DoNotOptimize(io.bytes);
    }
    state.counters["cycles_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * polls_per_iteration, benchmark::Counter::kIsRate);
}

void cycles_with_poll(benchmark::State& state) { generator_cycles(state, true); }
void cycles_without_poll(benchmark::State& state) { generator_cycles(state, false); }

// Typing as it comes from a terminal: letters, cursor and function keys with
// and without modifiers, Alt combinations and UTF-8.
std::vector<std::uint8_t> typed_input() {
    const std::vector<std::string> keys = {
        "a",          "Z",      "\r",           "\033[A",   "\033[1;5A", "\033OP",
        "\033[15;2~", "\033a",  "\xC3\xA9",     "\033[24~", "\t",        "\033[3~",
        "\177",       "\033[Z", "\xE2\x82\xAC", "\033[[A",  "\033Oa",    "\033[2$"};
    std::vector<std::uint8_t> bytes;
    constexpr std::size_t input_bytes = 64 * 1024;
    // Whole passes over the list are appended, so the input never ends inside a key and slightly
    // overshoots: one pass is 54 bytes, and 1,214 passes give 65,556 bytes.
    while (bytes.size() < input_bytes) {
        for (const std::string& key : keys) bytes.insert(bytes.end(), key.begin(), key.end());
    }
    return bytes;
}

void decoder_throughput(benchmark::State& state) {
    const std::vector<std::uint8_t> input = typed_input();
    const auto read_bytes = static_cast<std::size_t>(state.range(0));
    std::deque<molpe::decoded_key> keys;
    for (auto _ : state) {
        // A new decoder for each pass starts with nothing pending, while within a pass it carries
        // a key split between two reads.
        molpe::key_decoder decoder;
        const std::span<const std::uint8_t> all(input);
        for (std::size_t at = 0; at < all.size(); at += read_bytes) {
            // The min shortens the last read: at 16 bytes a read, 65,556 bytes make 4,097 full
            // reads and one of 4.
            molpe::decode_input(decoder, all.subspan(at, std::min(read_bytes, all.size() - at)), 0,
                                keys);
            // Emptied after each read so that the queue does not grow over the run.
            keys.clear();
        }
        benchmark::DoNotOptimize(decoder.pending.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(input.size()));
}

BENCHMARK(poll_fake);
BENCHMARK(poll_quiet_pty);
BENCHMARK(read_waiting_quiet_pty);
BENCHMARK(monotonic_clock);
BENCHMARK(cycles_without_poll);
BENCHMARK(cycles_with_poll);
// The argument is the bytes per read: at 1, every sequence longer than a byte arrives in pieces,
// while at 256 most arrive whole.
BENCHMARK(decoder_throughput)->Arg(1)->Arg(16)->Arg(256);

}  // namespace
