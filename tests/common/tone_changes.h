// Where the tones of a recording change, and how each change sits: the
// length of the tones since the last change, and its offset from the grid
// of whole tones laid through the first sound.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sample_analysis.h"

namespace molpe::testing {

// Where one pitch holds: windows a step apart that all give the same pitch.
struct plateau {
    std::size_t from = 0;  // the start of its first window
    std::size_t to = 0;    // the end of its last
    double frequency_hz = 0;
};

inline std::vector<plateau> plateaus(const std::vector<std::int16_t>& samples, std::size_t from,
                                     std::size_t to, double sample_rate_hz) {
    constexpr std::size_t window = 256;
    constexpr std::size_t step = 64;
    constexpr double same_pitch = 0.002;
    constexpr std::size_t fewest_windows = 4;
    std::vector<plateau> found;
    plateau current;
    std::size_t windows = 0;
    auto close_current = [&] {
        if (windows >= fewest_windows) found.push_back(current);
        windows = 0;
    };
    for (std::size_t at = from; at + window <= to; at += step) {
        const double hz = measured_frequency_hz(samples, at, at + window, sample_rate_hz);
        if (windows > 0 && hz > 0 && std::abs(hz / current.frequency_hz - 1) < same_pitch) {
            current.to = at + window;
            ++windows;
            continue;
        }
        close_current();
        if (hz > 0) {
            current = {at, at + window, hz};
            windows = 1;
        }
    }
    close_current();
    return found;
}

// Where the tones change, each as the span that holds the change: between
// the end of the last window wholly in one pitch and the start of the first
// wholly in the next. Where a tone shows no pitch of its own (too low for
// the windows, or its neighbour's), its neighbours' change is left out and
// the tones on either side are measured together.
struct change_span {
    double earliest = 0;
    double latest = 0;
};

inline std::vector<change_span> tone_changes(const std::vector<std::int16_t>& samples,
                                             std::size_t from, std::size_t to,
                                             double sample_rate_hz) {
    constexpr double distinct_pitch = 0.01;
    constexpr std::size_t adjacent = 256 + 64;  // a window and a step: nothing between
    const std::vector<plateau> held = plateaus(samples, from, to, sample_rate_hz);
    std::vector<change_span> changes;
    for (std::size_t i = 1; i < held.size(); ++i) {
        const plateau& before = held[i - 1];
        const plateau& after = held[i];
        if (std::abs(after.frequency_hz / before.frequency_hz - 1) < distinct_pitch) continue;
        if (after.from > before.to + adjacent) continue;
        changes.push_back({static_cast<double>(std::min(before.to, after.from)),
                           static_cast<double>(std::max(before.to, after.from))});
    }
    return changes;
}

// One change of tone, judged against the tones' length.
struct tone_boundary {
    change_span span;
    // Since the change before: how many tones, and by how much the length
    // of each misses its own at the least, given where the two changes may lie.
    double whole_tones = 0;
    double length_error_samples = 0;
    // From the nearest point of the grid: negative when the change comes
    // early, 0 when the grid point lies in its span.
    double grid_offset_samples = 0;
};

// The least by which a length within [shortest, longest] misses whole tones.
inline double length_error(double shortest, double longest, double whole, double samples_per_tone) {
    const double exact = whole * samples_per_tone;
    return std::max({0.0, exact - longest, shortest - exact}) / whole;
}

inline double grid_offset(const change_span& span, double first, double samples_per_tone) {
    const double middle = (span.earliest + span.latest) / 2;
    const double grid = first + std::round((middle - first) / samples_per_tone) * samples_per_tone;
    if (grid < span.earliest) return span.earliest - grid;
    if (grid > span.latest) return span.latest - grid;
    return 0;
}

// Every change from the first sound (at start) to end; the first sound
// itself is the first change, on the grid by its making.
inline std::vector<tone_boundary> tone_boundaries(const std::vector<std::int16_t>& samples,
                                                  std::size_t start, std::size_t end,
                                                  double samples_per_tone, double sample_rate_hz) {
    const double first = static_cast<double>(start);
    std::vector<tone_boundary> boundaries;
    change_span before{first, first};
    for (const change_span& change : tone_changes(samples, start, end, sample_rate_hz)) {
        const double shortest = change.earliest - before.latest;
        const double longest = change.latest - before.earliest;
        const double whole = std::max(1.0, std::round((shortest + longest) / 2 / samples_per_tone));
        boundaries.push_back({change, whole,
                              length_error(shortest, longest, whole, samples_per_tone),
                              grid_offset(change, first, samples_per_tone)});
        before = change;
    }
    return boundaries;
}

}  // namespace molpe::testing
