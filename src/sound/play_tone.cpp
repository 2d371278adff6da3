// play_tone and the bell's look at the tones: the note is checked, queued
// once the driver is no longer busy, and the note clock started. Neither
// waits: each says until when its caller must.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "sound/sound_driver.h"

namespace molpe {

namespace {

constexpr double longest_duration = 65535.0;
constexpr int upper_half_bits = 16;
constexpr double int32_limit = 2147483648.0;  // 2^31

// The duration as a 32-bit integer, nearest with ties to even; none when it
// is no finite number or does not fit. Here only positive ones arrive.
std::optional<double> nearest_int32(double value) {
    if (!std::isfinite(value) || value >= int32_limit) return std::nullopt;
    return std::nearbyint(value);
}

// None when `done` holds; else when the tick falls by which it holds if
// nothing else changes, `ticks_to_go` telling how many more ticks that takes.
template <typename condition, typename counter>
std::optional<std::int64_t> holds_at_ns(sound_driver& d, condition done, counter ticks_to_go) {
    critical_section inside(d.clock);
    if (done(d.state)) return std::nullopt;
    const std::int64_t last_tick =
        d.clock.next_tick() + std::max<std::int64_t>(ticks_to_go(d.state), 1) - 1;
    return d.clock.tick_time_ns(last_tick);
}

tone_answer queue_when_room(sound_driver& d, std::int16_t frequency_hz, std::uint16_t scaled) {
    for (;;) {
        const std::optional<std::int64_t> not_busy = holds_at_ns(
            d, [](const sound_state& s) { return !sound_busy(s); }, ticks_until_not_busy);
        if (not_busy) return tone_answer::room_at(*not_busy);
        const queue_result result = queue_note(d, frequency_hz, scaled);
        if (result == queue_result::accepted) break;
        if (result == queue_result::bad_frequency) {
            return tone_answer::done(status::error(illegal_function_call));
        }
        // Full: only a tick that takes a record makes room, and the first
        // that does is the sounding note's last.
        const std::optional<std::int64_t> not_full = holds_at_ns(
            d, [](const sound_state& s) { return !queue_full(s.queue); },
            [](const sound_state& s) { return std::max<std::int64_t>(s.ticks_left, 1); });
        if (not_full) return tone_answer::room_at(*not_full);
    }
    start_sound(d);
    return tone_answer::done(status::ok());
}

}  // namespace

tone_answer play_tone(sound_driver& d, std::int16_t frequency_hz, float duration) {
    const tone_answer illegal = tone_answer::done(status::error(illegal_function_call));
    if (std::signbit(duration)) return illegal;
    // Only the upper half of the encoding is looked at: +0.0 and the
    // smallest denormals.
    if ((std::bit_cast<std::uint32_t>(duration) >> upper_half_bits) == 0) {
        stop_sound(d);
        return tone_answer::done(status::ok());
    }
    const std::optional<double> whole = nearest_int32(duration);
    if (!whole || *whole > longest_duration) return illegal;
    const std::uint16_t scaled = scaled_duration(duration);
    if (scaled == 0) return tone_answer::done(status::ok());
    return queue_when_room(d, frequency_hz, scaled);
}

std::optional<std::int64_t> silent_at_ns(sound_driver& d) {
    return holds_at_ns(
        d, [](const sound_state& s) { return !s.clock_hooked; }, ticks_until_silent);
}

}  // namespace molpe
