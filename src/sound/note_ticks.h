// The pace of the tones, in one place: the note tick and the timer clock
// that every pitch and length is counted in, where on the monotonic clock
// each tick falls, how many ticks a tone lasts, and the rule that decides
// when a new tone must wait for the earlier ones.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/time_units.h"

namespace molpe {

// Every pitch and every length of a tone is counted in cycles of this clock.
constexpr std::int64_t timer_clock_hz = 1193180;
// A note tick is this many timer-clock cycles.
constexpr std::int64_t note_tick_cycles = 2048;

// Exact over any run length: the product overflows 64 bits after about
// two hours of ticks.
__extension__ using wide_integer = __int128;

// When note tick n falls: t0 + n × 2048 / 1193180 s, rounded down to whole ns.
constexpr std::int64_t note_tick_ns(std::int64_t t0_ns, std::int64_t tick) {
    const wide_integer cycles = static_cast<wide_integer>(tick) * note_tick_cycles;
    return t0_ns + static_cast<std::int64_t>(cycles * ns_per_second / timer_clock_hz);
}

// The last note tick that has fallen by the time now_ns (-1 before tick 0).
constexpr std::int64_t note_tick_at(std::int64_t t0_ns, std::int64_t now_ns) {
    if (now_ns < t0_ns) return -1;
    const wide_integer elapsed = static_cast<wide_integer>(now_ns - t0_ns) * timer_clock_hz;
    std::int64_t tick = static_cast<std::int64_t>(elapsed / (note_tick_cycles * ns_per_second));
    // The tick's own time is rounded down, so the division may fall one short.
    while (note_tick_ns(t0_ns, tick + 1) <= now_ns) ++tick;
    return tick;
}

// A duration is counted in scaled units, 22 to the unit of duration, and a
// scaled unit lasts one and a half note ticks, the half dropped.
constexpr double duration_scale = 22.0;
constexpr std::uint16_t longest_scaled = 65535;
constexpr std::uint32_t longest_note_ticks = 65535;

// 22 × the duration to the nearest integer, ties to even, at most 65535;
// the duration is finite and from 0 to below 65535.5.
inline std::uint16_t scaled_duration(float duration) {
    const double scaled = std::nearbyint(duration_scale * duration);
    return scaled > longest_scaled ? longest_scaled : static_cast<std::uint16_t>(scaled);
}

// The length in note ticks of a note of `scaled` units: 1.5 × scaled, the
// half dropped, at most 65535.
constexpr std::uint16_t note_length(std::uint16_t scaled) {
    return static_cast<std::uint16_t>(
        std::min<std::uint32_t>(scaled + (scaled >> 1), longest_note_ticks));
}

// The generator's every tone: one unit of duration, 33 ticks, about 57 ms.
constexpr float generator_tone_duration = 1.0F;
constexpr std::uint16_t generator_tone_scaled = 22;
constexpr std::uint16_t generator_tone_ticks = note_length(generator_tone_scaled);
static_assert(duration_scale * generator_tone_duration == generator_tone_scaled);
static_assert(generator_tone_ticks == 33);

// A new tone waits while an earlier one has two or more ticks to go, or two
// or more wait to start; so a tone joins the last one on the tick it ends,
// and the generator runs at most one tone ahead of what is heard.
constexpr std::uint16_t busy_from = 2;
constexpr bool tones_busy(std::uint16_t tones_waiting, std::uint16_t ticks_left) {
    return (tones_waiting | ticks_left) >= busy_from;
}

}  // namespace molpe
