// play_tone and the waits: the note is checked, queued once the driver is no
// longer busy, and the note clock started.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "sound/sound_driver.h"

namespace molpe {

namespace {

constexpr double duration_scale = 22.0;
constexpr double longest_duration = 65535.0;
constexpr std::uint16_t longest_scaled = 65535;
constexpr int upper_half_bits = 16;
constexpr double int32_limit = 2147483648.0;  // 2^31

// The duration as a 32-bit integer, nearest with ties to even; none when it
// is no finite number or does not fit. Here only positive ones arrive.
std::optional<double> nearest_int32(double value) {
    if (!std::isfinite(value) || value >= int32_limit) return std::nullopt;
    return std::nearbyint(value);
}

// Waits, outside the critical section, until `done` holds; `ticks_to_go`
// tells how many more ticks that takes when nothing else changes.
template <typename condition, typename counter>
status wait_for(sound_driver& d, condition done, counter ticks_to_go) {
    for (;;) {
        std::int64_t last_tick = 0;
        {
            critical_section inside(d.clock);
            if (done(d.state)) return status::ok();
            last_tick = d.clock.next_tick() + std::max<std::int64_t>(ticks_to_go(d.state), 1) - 1;
        }
        MOLPE_PASS_UP(d.clock.wait_until_tick(last_tick));
    }
}

}  // namespace

std::uint16_t scaled_duration(float duration) {
    const double scaled = std::nearbyint(duration_scale * duration);
    return scaled > longest_scaled ? longest_scaled : static_cast<std::uint16_t>(scaled);
}

status play_tone(sound_driver& d, std::int16_t frequency_hz, float duration) {
    if (std::signbit(duration)) return status::error(illegal_function_call);
    // Only the upper half of the encoding is looked at: +0.0 and the
    // smallest denormals.
    if ((std::bit_cast<std::uint32_t>(duration) >> upper_half_bits) == 0) {
        stop_sound(d);
        return status::ok();
    }
    const std::optional<double> whole = nearest_int32(duration);
    if (!whole || *whole > longest_duration) return status::error(illegal_function_call);
    const std::uint16_t scaled = scaled_duration(duration);
    if (scaled == 0) return status::ok();

    MOLPE_PASS_UP(wait_for(
        d, [](const sound_state& s) { return !sound_busy(s); }, ticks_until_not_busy));
    for (;;) {
        const queue_result result = queue_note(d, frequency_hz, scaled);
        if (result == queue_result::accepted) break;
        if (result == queue_result::bad_frequency) return status::error(illegal_function_call);
        // Full: only a tick that takes a record makes room, and the first
        // that does is the sounding note's last.
        MOLPE_PASS_UP(wait_for(
            d, [](const sound_state& s) { return !queue_full(s.queue); },
            [](const sound_state& s) { return std::max<std::int64_t>(s.ticks_left, 1); }));
    }
    start_sound(d);
    return status::ok();
}

status wait_until_silent(sound_driver& d) {
    return wait_for(
        d, [](const sound_state& s) { return !s.clock_hooked; }, ticks_until_silent);
}

}  // namespace molpe
