// The square and the speaker between events: each edge's shape, and a tone
// that comes out the same whatever the buffers it is cut into.
#include "sound/tone_synthesis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <span>
#include <vector>

namespace molpe::testing {
namespace {

// The step response of a cubic B-spline from its definition, four unit
// boxes convolved and integrated: a sum of truncated fourth powers.
double b_spline_step(double u) {
    const double binomials[] = {1, 4, 6, 4, 1};
    double sum = 0;
    for (int j = 0; j < 5; ++j) {
        const double t = u + 2 - j;
        if (t > 0) sum += (j % 2 == 0 ? 1 : -1) * binomials[j] * t * t * t * t;
    }
    return sum / 24;
}

// Sample k after an edge lies offset + k − 2 from the middle of its smooth
// step, and gets what the step still lacks of the naive square's there.
TEST(edge_corrections, turn_the_naive_step_into_the_b_spline_step_at_every_offset) {
    std::vector<double> offsets = {0.0, 1e-12, std::nextafter(1.0, 0.0), 1.0 - 1e-9};
    for (int i = 1; i < 64; ++i) offsets.push_back(i / 64.0 + 0.003);
    for (const double offset : offsets) {
        const std::array<double, edge_samples> corrections = edge_corrections(offset);
        for (std::size_t k = 0; k < edge_samples; ++k) {
            EXPECT_NEAR(corrections[k], b_spline_step(offset + double(k) - 2) - 1.0, 1e-12)
                << "offset " << offset << ", sample " << k;
        }
    }
}

constexpr int rate_hz = 48000;
constexpr std::size_t longest_buffer = 4800;

// A tone switched on at the first sample, rendered on in buffers of the
// given lengths, one after the other, as long as the lengths say.
std::vector<std::int16_t> tone_in_buffers(std::uint16_t divisor,
                                          const std::vector<std::size_t>& lengths) {
    tone_synthesiser synthesiser(rate_hz, default_tone_amplitude, longest_buffer);
    std::vector<std::int16_t> samples;
    bool started = false;
    for (const std::size_t length : lengths) {
        synthesiser.begin(length);
        if (!started) {
            synthesiser.apply({0, tone_change::on});
            synthesiser.apply({0, tone_change::pitch, divisor});
            started = true;
        }
        std::vector<std::int16_t> buffer(length);
        synthesiser.finish(buffer);
        samples.insert(samples.end(), buffer.begin(), buffer.end());
    }
    return samples;
}

// An edge's correction reaches into the next buffer, and the phase and the
// speaker's state go on where they stood: only the rounding of the last bit
// may tell where a buffer ended.
TEST(tone_synthesiser, a_tone_comes_out_the_same_whatever_the_buffers_it_is_cut_into) {
    const std::vector<std::size_t> whole(4, longest_buffer);
    std::vector<std::size_t> cut;
    const std::size_t pattern[] = {1, 2, 3, 5, 7, 480, 961, 13};
    for (std::size_t total = 0, i = 0; total < 4 * longest_buffer; ++i) {
        const std::size_t length =
            std::min(pattern[i % std::size(pattern)], 4 * longest_buffer - total);
        cut.push_back(length);
        total += length;
    }
    for (const std::uint16_t divisor : {32248, 2711, 60}) {  // 37 Hz, 440 Hz, 19.9 kHz
        const std::vector<std::int16_t> expected = tone_in_buffers(divisor, whole);
        const std::vector<std::int16_t> got = tone_in_buffers(divisor, cut);
        ASSERT_EQ(got.size(), expected.size());
        int largest = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            largest = std::max(largest, std::abs(got[i] - expected[i]));
        }
        EXPECT_LE(largest, 1) << "divisor " << divisor;
        EXPECT_GT(*std::max_element(expected.begin(), expected.end()), 500)
            << "divisor " << divisor;
    }
}

}  // namespace
}  // namespace molpe::testing
