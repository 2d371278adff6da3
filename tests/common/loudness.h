// Integrated loudness of 48 kHz mono samples as ITU-R BS.1770 defines it:
// K-weighting, 400 ms blocks overlapping by 75 %, the absolute gate at
// −70 LUFS and the relative gate 10 LU below the gated mean.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace molpe::testing {

struct biquad {
    double b0, b1, b2, a1, a2;
    double z1 = 0, z2 = 0;
    double run(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

inline double integrated_lufs(const std::vector<std::int16_t>& samples) {
    // The head's shelf and the high-pass, for 48 kHz.
    biquad shelf{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                 0.73248077421585};
    biquad high_pass{1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
    std::vector<double> squared(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double y = high_pass.run(shelf.run(samples[i] / 32768.0));
        squared[i] = y * y;
    }
    constexpr std::size_t block = 19200;
    constexpr std::size_t hop = 4800;
    std::vector<double> blocks;
    for (std::size_t start = 0; start + block <= squared.size(); start += hop) {
        double sum = 0;
        for (std::size_t i = start; i < start + block; ++i) sum += squared[i];
        blocks.push_back(sum / block);
    }
    auto loudness = [](double mean_square) { return -0.691 + 10 * std::log10(mean_square); };
    auto gated_mean = [&](double gate_lufs) {
        double sum = 0;
        int count = 0;
        for (const double z : blocks) {
            if (z > 0 && loudness(z) > gate_lufs) {
                sum += z;
                ++count;
            }
        }
        return count == 0 ? 0.0 : sum / count;
    };
    const double absolute = gated_mean(-70.0);
    if (absolute == 0) return -200.0;
    return loudness(gated_mean(loudness(absolute) - 10.0));
}

}  // namespace molpe::testing
