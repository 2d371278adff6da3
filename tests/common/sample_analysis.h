// Reading tones back out of 16-bit samples: where sound runs without a
// single zero sample, and the pitch between two sample positions.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace molpe::testing {

// The recordings' rate, and the tone as the tests know it: 33 ticks of the
// PC timer, each 2048 of its cycles.
constexpr double sample_rate_hz = 48000;
constexpr double timer_clock_hz = 1193180;
constexpr double samples_per_tone = 33 * 2048 * sample_rate_hz / timer_clock_hz;  // 2718.81

struct sample_run {
    std::size_t start;
    std::size_t length;
};

inline std::vector<sample_run> sounding_runs(const std::vector<std::int16_t>& samples) {
    std::vector<sample_run> runs;
    for (std::size_t i = 0; i < samples.size();) {
        if (samples[i] == 0) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < samples.size() && samples[i] != 0) ++i;
        runs.push_back({start, i - start});
    }
    return runs;
}

// The pitch from the sign changes of a series, interpolated between
// samples; 0 with too few.
template <typename value_of>
double pitch_from_sign_changes(std::size_t from, std::size_t to, double sample_rate_hz,
                               value_of value) {
    double first = -1;
    double last = -1;
    int changes = 0;
    double before = 0;  // the last value that was not 0
    for (std::size_t i = from; i < to; ++i) {
        const double now = value(i);
        if (now == 0) continue;
        if (before != 0 && (before < 0) != (now < 0)) {
            const double at = static_cast<double>(i - 1) + before / (before - now);
            if (first < 0) first = at;
            last = at;
            ++changes;
        }
        before = now;
    }
    if (changes < 3) return 0;
    return (changes - 1) / 2.0 / ((last - first) / sample_rate_hz);
}

// A high tone after a low one rides on the dying offset that the speaker's
// coupling leaves, which can hide its zero crossings but not its turns
// (where the slope changes sign). The turns of a low square lie on its
// rounded corners, less sharply placed than its crossings, which its large
// swing keeps clear of any offset.
constexpr double turns_above_hz = 4000.0;

inline double measured_frequency_hz(const std::vector<std::int16_t>& samples, std::size_t from,
                                    std::size_t to, double sample_rate_hz) {
    const double from_turns = pitch_from_sign_changes(
        from + 1, to, sample_rate_hz,
        [&](std::size_t i) { return static_cast<double>(samples[i]) - samples[i - 1]; });
    if (from_turns > turns_above_hz) return from_turns;
    return pitch_from_sign_changes(from, to, sample_rate_hz,
                                   [&](std::size_t i) { return static_cast<double>(samples[i]); });
}

// The divisor of the PC's timer whose pitch the frequency is within 0.05 %
// of; 0 if none.
inline int divisor_of(double frequency_hz) {
    constexpr double pitch_tolerance = 0.0005;
    if (frequency_hz <= 0) return 0;
    const int divisor = static_cast<int>(std::lround(timer_clock_hz / frequency_hz));
    const double exact_hz = timer_clock_hz / divisor;
    return std::abs(frequency_hz - exact_hz) <= exact_hz * pitch_tolerance ? divisor : 0;
}

}  // namespace molpe::testing
