// Reading tones back out of 16-bit samples: where sound runs without a
// single zero sample, and the pitch between two sample positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace molpe::testing {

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

// From the sign changes, interpolated between samples; 0 with too few.
inline double measured_frequency_hz(const std::vector<std::int16_t>& samples, std::size_t from,
                                    std::size_t to, double sample_rate_hz) {
    double first = -1;
    double last = -1;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        if ((samples[i - 1] < 0) == (samples[i] < 0)) continue;
        const double a = samples[i - 1];
        const double b = samples[i];
        const double at = static_cast<double>(i - 1) + a / (a - b);
        if (first < 0) first = at;
        last = at;
        ++crossings;
    }
    if (crossings < 3) return 0;
    return (crossings - 1) / 2.0 / ((last - first) / sample_rate_hz);
}

}  // namespace molpe::testing
