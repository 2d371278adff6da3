// The generator loop: one random character code per cycle, turned into a
// fragment of pseudo-text, a colour, now and then a tone, and at a line
// break a reseed from the clock.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <span>

#include "base/status.h"
#include "generator/random.h"
#include "platform/platform.h"

namespace molpe {

// The operations the loop drives; the console, the keyboard, the sound and
// the start-up fill them in. Each says ok, or what ends the loop: the poll
// a key, and any of them the end of input, an error or an end signal.
class generator_io {
public:
    virtual ~generator_io() = default;
    virtual status poll_key() = 0;
    virtual status play_tone(std::int16_t frequency, float duration) = 0;
    virtual status set_foreground(int colour) = 0;
    virtual status write_text(std::span<const std::uint8_t> text) = 0;
    // Returns ok once the monotonic clock has reached the deadline; the text
    // written so far goes out first, and a key ends the wait early.
    virtual status wait_until_ns(std::int64_t deadline_ns) = 0;
};

struct fragment {
    std::array<std::uint8_t, 3> bytes{};
    std::uint8_t length = 0;

    std::span<const std::uint8_t> text() const { return {bytes.data(), length}; }
};

// The seeds that line breaks have given since the clock's part of the seed
// (bits 8..23) last changed. They differ only in the low byte, which the
// reseed keeps.
struct flood_guard {
    bool known = false;
    std::uint16_t clock_part = 0;
    std::bitset<256> low_bytes_given;
};

// How long a line break waits at most for the clock's part to change: its
// coarsest step, 1/16 s, and a margin.
constexpr std::int64_t flood_wait_cap_ns = 62'500'000 + 20'000'000;
// The clock counts hundredths, so looking more often would see nothing new.
constexpr std::int64_t flood_wait_step_ns = 10'000'000;

struct generator_state {
    fragment text;
    std::int16_t char_code = 0;
    bool capital_allowed = false;  // the next capital stays a capital
    flood_guard guard;
};

struct generator {
    generator_state state;
    random_numbers random;
    generator_io& io;
    clock_source& clock;
};

// One cycle: poll, draw, act on the class of the code, write. Ok, or the
// status that ends the program.
status run_cycle(generator& g);
// Runs cycles until one of them ends the program, and returns its status.
status run_generator(generator& g);

}  // namespace molpe
