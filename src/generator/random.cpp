#include "generator/random.h"

#include <bit>
#include <cmath>

namespace molpe {

namespace {

constexpr std::uint32_t multiplier = 16598013;  // 0xFD43FD
constexpr std::uint32_t increment = 12820163;   // 0xC39EC3
constexpr std::uint32_t seed_mask = 0xFFFFFF;
constexpr int seed_bits = 24;
constexpr float seed_divisor = 16777216.0F;  // 2^24
constexpr std::uint32_t kept_seed_bits = 0xFF;

constexpr double code_span = 127.0;
constexpr double frequency_span = 20000.0;
constexpr double lowest_frequency = 100.0;
constexpr double test_threshold = 1.0;

constexpr int hundredths_per_second = 100;
constexpr int seconds_per_minute = 60;
constexpr int minutes_per_hour = 60;

// IEEE 754 binary64 and binary32 layouts, for the integer clock path.
constexpr int single_fraction_bits = 23;
constexpr int double_fraction_bits = 52;
constexpr int double_exponent_bias = 1023;
constexpr int lowest_clock_exponent = -7;  // 0.01 lies in [2^-7, 2^-6)

std::uint32_t clock_hundredths(const time_of_day& time) {
    return static_cast<std::uint32_t>(
        ((time.hours * minutes_per_hour + time.minutes) * seconds_per_minute + time.seconds) *
            hundredths_per_second +
        time.hundredths);
}

}  // namespace

std::uint32_t next_seed(random_numbers& random) {
    random.random_seed = (random.random_seed * multiplier + increment) & seed_mask;
    return random.random_seed;
}

float next_random(random_numbers& random) {
    // Exact: a 24-bit integer over a power of two fits a single's significand.
    return static_cast<float>(next_seed(random)) / seed_divisor;
}

void reseed_from_pattern(random_numbers& random, std::uint64_t pattern) {
    const auto hi = static_cast<std::uint32_t>(pattern >> 48) & 0xFFFF;
    const auto mid = static_cast<std::uint32_t>(pattern >> 32) & 0xFFFF;
    random.random_seed = (random.random_seed & kept_seed_bits) | ((mid ^ hi) << 8);
}

void reseed(random_numbers& random, double x) {
    reseed_from_pattern(random, std::bit_cast<std::uint64_t>(x));
}

float clock_seconds(const time_of_day& time) {
    // The double quotient rounded to single gives the single nearest to
    // N / 100 for every N of a day: no double rounding can bite here.
    return static_cast<float>(static_cast<double>(clock_hundredths(time)) / hundredths_per_second);
}

std::uint64_t clock_seconds_pattern(const time_of_day& time) {
    const std::uint64_t n = clock_hundredths(time);
    if (n == 0) return 0;
    // The binary exponent e of N / 100, with 100 × 2^e ≤ N < 100 × 2^(e+1);
    // N ≥ 1 puts it at lowest_clock_exponent or above.
    const std::uint64_t n_scaled = n << -lowest_clock_exponent;
    int exponent = lowest_clock_exponent;
    while (n_scaled >=
           (std::uint64_t{hundredths_per_second} << (exponent + 1 - lowest_clock_exponent))) {
        ++exponent;
    }
    // The 24-bit significand N × 2^(23−e) / 100, rounded to nearest, ties to even.
    const int shift = single_fraction_bits - exponent;
    const std::uint64_t scaled = n << shift;
    std::uint64_t significand = scaled / hundredths_per_second;
    const std::uint64_t remainder = scaled % hundredths_per_second;
    if (remainder * 2 > hundredths_per_second ||
        (remainder * 2 == hundredths_per_second && (significand & 1) != 0)) {
        ++significand;
    }
    if (significand == (std::uint64_t{1} << (single_fraction_bits + 1))) {
        significand >>= 1;
        ++exponent;
    }
    const std::uint64_t fraction = (significand - (std::uint64_t{1} << single_fraction_bits))
                                   << (double_fraction_bits - single_fraction_bits);
    const auto biased = static_cast<std::uint64_t>(exponent + double_exponent_bias);
    return (biased << double_fraction_bits) | fraction;
}

double floor_to_integral(double x) {
    // Rounding toward minus infinity to an integral value is exactly floor;
    // it leaves the rounding mode of the rest of the program untouched.
    return std::floor(x);
}

std::int16_t round_to_int16(double x) {
    // To nearest, ties to even, written out rather than left to lrint: the
    // library call costs more than the rest of a cycle.
    const double below = floor_to_integral(x);
    const double fraction = x - below;
    auto n = static_cast<std::int32_t>(below);
    if (fraction > 0.5 || (fraction == 0.5 && (n & 1) != 0)) ++n;
    return static_cast<std::int16_t>(n);
}

std::int16_t code_of_draw(float r) {
    // The floor is an integral value from 0 to 126: storing it needs no
    // rounding, and this runs once a cycle.
    return static_cast<std::int16_t>(floor_to_integral(static_cast<double>(r) * code_span));
}

std::int16_t code_of_seed(std::uint32_t seed) {
    return static_cast<std::int16_t>((std::uint64_t{seed} * 127) >> seed_bits);
}

bool draw_passes(float r, int k) { return static_cast<double>(r) * k < test_threshold; }

bool seed_passes(std::uint32_t seed, int k) {
    return std::uint64_t{seed} * static_cast<std::uint64_t>(k) < (std::uint64_t{1} << seed_bits);
}

std::int16_t frequency_of_draw(float r) {
    return round_to_int16(floor_to_integral(static_cast<double>(r) * frequency_span) +
                          lowest_frequency);
}

std::int16_t frequency_of_seed(std::uint32_t seed) {
    return static_cast<std::int16_t>(((std::uint64_t{seed} * 20000) >> seed_bits) + 100);
}

std::int16_t draw_code(random_numbers& random) {
    return random.integer_path ? code_of_seed(next_seed(random))
                               : code_of_draw(next_random(random));
}

bool draw_test(random_numbers& random, int k) {
    return random.integer_path ? seed_passes(next_seed(random), k)
                               : draw_passes(next_random(random), k);
}

std::int16_t draw_frequency(random_numbers& random) {
    return random.integer_path ? frequency_of_seed(next_seed(random))
                               : frequency_of_draw(next_random(random));
}

void reseed_from_clock(random_numbers& random, const time_of_day& time) {
    if (random.integer_path) {
        reseed_from_pattern(random, clock_seconds_pattern(time));
    } else {
        reseed(random, static_cast<double>(clock_seconds(time)));
    }
}

}  // namespace molpe
