// The note tick and the timer clock that every pitch and length is counted
// in, and where on the monotonic clock each tick falls.
#pragma once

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

}  // namespace molpe
