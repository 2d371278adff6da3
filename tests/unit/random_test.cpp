/*
 * Checks the 24-bit random sequence and what is derived from it: codes, one-in-n decisions,
 * frequencies and new seeds from the clock. A draw is the new seed divided by 2^24, which a float
 * holds without rounding, so the tests can compare results exactly. Each derivation has a form
 * that takes the float and one that works on integers, and the last two tests run both forms over
 * every seed and every hundredth of a day.
 */
#include "generator/random.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <vector>

namespace molpe {
namespace {

// Seeds have 24 bits, so a sequence this long without a repeat has visited all of them.
constexpr std::uint32_t period = 1U << 24;

TEST(random_numbers, first_twelve_draws_from_the_start_state) {
    constexpr std::array<std::uint32_t, 12> seeds = {
        0xB49EC3, 0x888E7A, 0x945B55, 0x4A20C4, 0x4D4C77, 0xC6555E,
        0x0396A9, 0xC2BEC8, 0xD0826B, 0xB58382, 0x0B9C3D, 0x69FE0C,
    };
    constexpr std::array<double, 12> draws = {
        0.705547512,  0.53342402,  0.579518616, 0.289562464, 0.301948011, 0.7747401,
        0.0140176415, 0.760723591, 0.81449002,  0.7090379,   0.045352757, 0.414032698,
    };
    random_numbers random;
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        const float r = next_random(random);
        EXPECT_EQ(random.random_seed, seeds[i]) << "draw " << i + 1;
        EXPECT_EQ(r, static_cast<float>(seeds[i]) / 16777216.0F) << "draw " << i + 1;
        // The table keeps nine significant digits, and rounding to nine digits moves a value by at
        // most 5 parts in 10^9.
        EXPECT_NEAR(r, draws[i], draws[i] * 5e-9) << "draw " << i + 1;
    }
}

TEST(random_numbers, a_full_period_visits_every_seed_and_spreads_the_codes) {
    std::vector<bool> seen(period);
    std::array<std::uint32_t, 127> code_counts{};
    std::uint32_t tone_passes = 0;
    std::uint32_t break_passes = 0;
    random_numbers random;
    for (std::uint32_t i = 0; i < period; ++i) {
        const float r = next_random(random);
        EXPECT_FALSE(seen[random.random_seed]) << "seed repeated within the period";
        seen[random.random_seed] = true;
        const std::int16_t code = code_of_draw(r);
        // These two must stop the test, because the code is an index into code_counts on the next
        // step.
        ASSERT_GE(code, 0);
        ASSERT_LE(code, 126);
        ++code_counts[static_cast<std::size_t>(code)];
        tone_passes += draw_passes(r, 5) ? 1 : 0;
        break_passes += draw_passes(r, 20) ? 1 : 0;
    }
    // No repeats and a return to the start together show that the sequence is one single cycle.
    EXPECT_EQ(random.random_seed, initial_random_seed);

    std::vector<int> common_codes;
    for (int code = 0; code < 127; ++code) {
        const std::uint32_t count = code_counts[static_cast<std::size_t>(code)];
        // 2^24 is 127 * 132104 + 8, so an even spread gives eight codes one seed more than the
        // others.
        EXPECT_TRUE(count == 132104 || count == 132105) << "code " << code << ": " << count;
        if (count == 132105) common_codes.push_back(code);
    }
    EXPECT_EQ(common_codes, (std::vector<int>{0, 15, 31, 47, 63, 79, 95, 111}));
    // 2^24 / 5 is 3355443.2 and 2^24 / 20 is 838860.8; both counts are these quotients rounded up.
    EXPECT_EQ(tone_passes, 3355444U);
    EXPECT_EQ(break_passes, 838861U);
}

TEST(random_numbers, the_code_product_needs_more_than_single_precision) {
    // 2113665 * 127 is 2^28 - 1, so the exact product is 16 - 2^-24 and its floor is 15. Floats
    // just below 16 are 2^-20 apart, too coarse to hold that, so single precision gives 16.
    const float r = static_cast<float>(2113665) / 16777216.0F;
    EXPECT_EQ(code_of_draw(r), 15);
    EXPECT_EQ(code_of_seed(2113665), 15);
    // The same product rounded to single lands on 16.
    const float single_product = r * 127.0F;
    EXPECT_EQ(std::floor(single_product), 16.0F);
}

struct reseed_case {
    time_of_day time;
    float seconds;
    std::uint32_t seed_before;
    std::uint32_t seed_after;
};

// The low byte of the old seed stays, and the two bytes above it become the exclusive or of the
// top two 16-bit words of the seconds widened to double. For 12:34:56.78 these are 0x40E6 and
// 0x1E19, which give 0x5EFF in front of the kept 0xFF.
TEST(random_numbers, reseed_from_the_clock) {
    const std::array<reseed_case, 4> cases = {{
        {{12, 34, 56, 78}, 45296.78125F, 0x03A3FF, 0x5EFFFF},
        // Upper words 0x40E6 and 0x1E03 share bits: only an exclusive or
        // gives 0x5EE5.
        {{12, 34, 56, 10}, 45296.1015625F, 0x03A3FF, 0x5EE5FF},
        {{0, 0, 0, 0}, 0.0F, 0x03A3FF, 0x0000FF},
        {{0, 0, 1, 0}, 1.0F, 0x123456, 0x3FF056},
    }};
    for (const reseed_case& c : cases) {
        EXPECT_EQ(clock_seconds(c.time), c.seconds);
        for (const bool integer_path : {false, true}) {
            random_numbers random{c.seed_before, integer_path};
            reseed_from_clock(random, c.time);
            EXPECT_EQ(random.random_seed, c.seed_after)
                << c.time.hours << ":" << c.time.minutes << ":" << c.time.seconds << "."
                << c.time.hundredths << (integer_path ? " integer path" : " double path");
        }
    }
    EXPECT_EQ(std::bit_cast<std::uint64_t>(static_cast<double>(45296.78125F)) >> 32, 0x40E61E19U);
}

TEST(random_numbers, clock_seconds_at_the_ends_of_the_day) {
    // Floats of this size are 1/128 apart, so .99 becomes 127/128, which is .9921875.
    EXPECT_EQ(clock_seconds({23, 59, 59, 99}), 86399.9921875F);
    EXPECT_EQ(clock_seconds({23, 59, 59, 99}), static_cast<float>(86399.99));
    EXPECT_EQ(clock_seconds({0, 0, 0, 1}), 0.01F);
}

TEST(random_numbers, round_to_int16_ties_go_to_even) {
    struct rounding {
        double x;
        std::int16_t expected;
    };
    constexpr std::array<rounding, 8> cases = {{
        {2.5, 2},
        {3.5, 4},
        {-2.5, -2},
        {0.5, 0},
        {126.0, 126},
        {20099.0, 20099},
        {2.4, 2},
        {2.6, 3},
    }};
    for (const rounding& c : cases) EXPECT_EQ(round_to_int16(c.x), c.expected) << c.x;
}

TEST(random_numbers, floor_to_integral_rounds_down_and_keeps_the_mode) {
    // This is the largest float below 16, where a result rounded to nearest would be 16.
    EXPECT_EQ(floor_to_integral(16.0 - std::ldexp(1.0, -20)), 15.0);
    EXPECT_EQ(floor_to_integral(7.0), 7.0);
    EXPECT_EQ(floor_to_integral(-0.5), -1.0);
    EXPECT_EQ(round_to_int16(floor_to_integral(2.5) + 0.5), 2);  // still ties to even afterwards
}

TEST(random_numbers, both_paths_agree_on_every_seed) {
    for (std::uint32_t seed = 0; seed < period; ++seed) {
        const float r = static_cast<float>(seed) / 16777216.0F;
        if (code_of_draw(r) != code_of_seed(seed) || draw_passes(r, 5) != seed_passes(seed, 5) ||
            draw_passes(r, 20) != seed_passes(seed, 20) ||
            frequency_of_draw(r) != frequency_of_seed(seed)) {
            FAIL() << "the paths differ at seed " << seed;
        }
    }
}

TEST(random_numbers, both_paths_agree_on_every_clock_value_of_a_day) {
    for (int n = 0; n < 8640000; ++n) {
        // For example, n = 4529678 splits into 12:34:56.78.
        const time_of_day time{n / 360000, n / 6000 % 60, n / 100 % 60, n % 100};
        const auto widened = std::bit_cast<std::uint64_t>(static_cast<double>(clock_seconds(time)));
        if (widened != clock_seconds_pattern(time)) FAIL() << "the paths differ at N = " << n;
    }
}

}  // namespace
}  // namespace molpe
