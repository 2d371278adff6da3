// The reading of tone changes that the real-server tests rely on, fed
// recordings made here, whose changes are known: each check must pass an
// even recording and fail the fault it is there for.
#include "tone_changes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace molpe::testing {
namespace {

constexpr double samples_per_ms = sample_rate_hz / 1000;
constexpr double length_bound_samples = 1 * samples_per_ms;
constexpr double grid_bound_samples = 10 * samples_per_ms;
constexpr double amplitude = 3000;
constexpr std::size_t lead_in = 1000;
// Pitches from 400 Hz to 2.5 kHz, with two neighbours alike and a rest (0),
// whose changes the reading must step over by whole tones.
constexpr int divisors[] = {2983, 1193, 1193, 1800, 0, 600, 2400, 900, 477, 1500, 0, 0, 2000};
constexpr int tones = 26;

struct recording_case {
    const char* name;
    int late_from_tone;     // every change from this one on comes late by
    double late_ms;         // this much: a jump
    double drift_per_tone;  // and each tone is longer by this many samples
    bool lengths_hold;
    bool grid_holds;
};

std::vector<std::int16_t> recording(const recording_case& c) {
    std::vector<double> changes{lead_in};
    for (int n = 1; n <= tones; ++n) {
        const double late = n >= c.late_from_tone ? c.late_ms * samples_per_ms : 0;
        changes.push_back(lead_in + n * (samples_per_tone + c.drift_per_tone) + late);
    }
    std::vector<std::int16_t> samples(static_cast<std::size_t>(changes.back()) + lead_in, 0);
    for (int n = 0; n < tones; ++n) {
        const int divisor = divisors[n % std::size(divisors)];
        if (divisor == 0) continue;
        const double hz = timer_clock_hz / divisor;
        for (auto i = static_cast<std::size_t>(changes[n]); i < changes[n + 1]; ++i) {
            samples[i] = static_cast<std::int16_t>(
                std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * i / sample_rate_hz)));
        }
    }
    return samples;
}

class tone_boundaries_of : public ::testing::TestWithParam<recording_case> {};

TEST_P(tone_boundaries_of, a_recording_holds_the_bounds_only_when_it_keeps_them) {
    const recording_case& c = GetParam();
    const std::vector<std::int16_t> samples = recording(c);
    const std::vector<tone_boundary> found =
        tone_boundaries(samples, lead_in, samples.size(), samples_per_tone, sample_rate_hz);
    // Every change but those next to a rest or a tone of the same pitch:
    // half of them.
    ASSERT_GE(found.size(), 12u);
    double worst_length = 0;
    double worst_grid = 0;
    for (const tone_boundary& b : found) {
        worst_length = std::max(worst_length, b.length_error_samples);
        worst_grid = std::max(worst_grid, std::abs(b.grid_offset_samples));
    }
    EXPECT_EQ(worst_length <= length_bound_samples, c.lengths_hold) << worst_length << " samples";
    EXPECT_EQ(worst_grid <= grid_bound_samples, c.grid_holds) << worst_grid << " samples";
}

// The faults: a jump of 15 ms breaks both; one of 8 ms a length alone; a
// drift of 40 samples a tone keeps every length but leaves the grid.
INSTANTIATE_TEST_SUITE_P(
    recordings, tone_boundaries_of,
    ::testing::Values(recording_case{"even", tones + 1, 0, 0, true, true},
                      recording_case{"a_15_ms_jump", 9, 15, 0, false, false},
                      recording_case{"an_8_ms_jump", 9, 8, 0, false, true},
                      recording_case{"a_slow_drift", tones + 1, 0, 40, true, false}),
    [](const ::testing::TestParamInfo<recording_case>& info) { return info.param.name; });

}  // namespace
}  // namespace molpe::testing
