// The 24-bit linear congruential generator, its reseed from the clock, and
// the two steps that turn a real into an integer.
//
// Every product and comparison the generator loop makes is exact in double
// precision. The same results also come from integer arithmetic on the
// seed; that path stands in for arithmetic without a coprocessor and is
// chosen at start-up.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace molpe {

constexpr std::uint32_t initial_random_seed = 0x050000;

struct random_numbers {
    std::uint32_t random_seed = initial_random_seed;  // 24 bits
    bool integer_path = false;
};

// Advances the seed once and returns the new seed divided by 2^24.
float next_random(random_numbers& random);
// Advances the seed once and returns it, for the integer path.
std::uint32_t next_seed(random_numbers& random);

// Replaces bits 8..23 of the seed from bits 32..63 of the double's pattern.
void reseed(random_numbers& random, double x);
void reseed_from_pattern(random_numbers& random, std::uint64_t pattern);

// Seconds since midnight with hundredths, rounded to the nearest single.
float clock_seconds(const time_of_day& time);
// The IEEE 754 double pattern of clock_seconds widened, by integer
// arithmetic alone.
std::uint64_t clock_seconds_pattern(const time_of_day& time);

double floor_to_integral(double x);
std::int16_t round_to_int16(double x);

// What the loop draws, computed from a draw r (double path) or from the seed
// that produced it (integer path). Each pair gives the same results.
std::int16_t code_of_draw(float r);
std::int16_t code_of_seed(std::uint32_t seed);
// The probability test r × k < 1.
bool draw_passes(float r, int k);
bool seed_passes(std::uint32_t seed, int k);
std::int16_t frequency_of_draw(float r);
std::int16_t frequency_of_seed(std::uint32_t seed);

// One draw each, on the path the state selects.
std::int16_t draw_code(random_numbers& random);
bool draw_test(random_numbers& random, int k);
std::int16_t draw_frequency(random_numbers& random);
void reseed_from_clock(random_numbers& random, const time_of_day& time);

}  // namespace molpe
