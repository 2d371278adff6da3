#include "generator/generator.h"

#include <algorithm>

#include "base/bytes.h"
#include "sound/note_ticks.h"

namespace molpe {

namespace {

constexpr int tone_test = 5;
constexpr int break_test = 20;  // the line-break and the word-break tests

constexpr std::int16_t exclamation = '!';
constexpr std::int16_t comma = ',';
constexpr std::int16_t full_stop = '.';
constexpr std::uint8_t case_offset = 'a' - 'A';

constexpr int light_grey = 7;
constexpr int dark_grey = 8;
constexpr int bright_white = 15;

void append(fragment& f, std::uint8_t byte) { f.bytes[f.length++] = byte; }

void lower_case(fragment& f) {
    for (std::uint8_t i = 0; i < f.length; ++i) {
        if (f.bytes[i] >= 'A' && f.bytes[i] <= 'Z') f.bytes[i] += case_offset;
    }
}

// '!' and ',': dark grey, a blank after, and a capital may follow.
status punctuate(generator& g) {
    MOLPE_PASS_UP(g.io.set_foreground(dark_grey));
    append(g.state.text, blank_byte);
    g.state.capital_allowed = true;
    return status::ok();
}

// The seed that a reseed at this time of day would give.
std::uint32_t seed_from(const random_numbers& random, const time_of_day& time) {
    random_numbers trial = random;
    reseed_from_clock(trial, time);
    return trial.random_seed;
}

std::uint16_t clock_part_of(std::uint32_t seed) { return static_cast<std::uint16_t>(seed >> 8); }

bool already_given(const flood_guard& guard, std::uint32_t seed) {
    return guard.known && guard.clock_part == clock_part_of(seed) &&
           guard.low_bytes_given.test(seed & 0xFF);
}

void note_given(flood_guard& guard, std::uint32_t seed) {
    if (!guard.known || guard.clock_part != clock_part_of(seed)) {
        guard.known = true;
        guard.clock_part = clock_part_of(seed);
        guard.low_bytes_given.reset();
    }
    guard.low_bytes_given.set(seed & 0xFF);
}

// Tone-free lines within one step of the clock's part walk a map of the
// seed's low byte and can fall into a cycle, which would then run at full
// speed until the part changes. A seed given before since the part changed
// therefore waits for the part to change, at most one coarsest step. The
// time of day is read again only as the wait goes on, so under a clock that
// stands still the same seed follows and the bytes stay as they were.
status reseed_at_line_break(generator& g) {
    time_of_day time = g.clock.local_time();
    if (already_given(g.state.guard, seed_from(g.random, time))) {
        const std::uint16_t part = g.state.guard.clock_part;
        const std::int64_t start_ns = g.clock.monotonic_ns();
        // Counted in steps rather than by the clock, so that a clock that
        // never moves cannot hold the loop.
        for (std::int64_t waited_ns = 0; waited_ns < flood_wait_cap_ns;) {
            waited_ns = std::min(waited_ns + flood_wait_step_ns, flood_wait_cap_ns);
            MOLPE_PASS_UP(g.io.wait_until_ns(start_ns + waited_ns));
            time = g.clock.local_time();
            if (clock_part_of(seed_from(g.random, time)) != part) break;
        }
    }
    reseed_from_clock(g.random, time);
    note_given(g.state.guard, g.random.random_seed);
    return status::ok();
}

status full_stop_cycle(generator& g) {
    MOLPE_PASS_UP(g.io.set_foreground(dark_grey));
    if (draw_test(g.random, break_test)) {
        append(g.state.text, carriage_return_byte);
        append(g.state.text, line_feed_byte);
        MOLPE_PASS_UP(reseed_at_line_break(g));
    } else {
        append(g.state.text, blank_byte);
    }
    g.state.capital_allowed = true;
    return status::ok();
}

status capital_cycle(generator& g) {
    MOLPE_PASS_UP(g.io.set_foreground(bright_white));
    if (!g.state.capital_allowed) {
        lower_case(g.state.text);
        MOLPE_PASS_UP(g.io.set_foreground(light_grey));
    }
    g.state.capital_allowed = false;
    return status::ok();
}

status small_letter_cycle(generator& g) {
    if (draw_test(g.random, break_test)) append(g.state.text, blank_byte);
    MOLPE_PASS_UP(g.io.set_foreground(light_grey));
    g.state.capital_allowed = false;
    return status::ok();
}

status bell_cycle(generator& g) {
    if (draw_test(g.random, tone_test)) {
        MOLPE_PASS_UP(g.io.play_tone(draw_frequency(g.random), generator_tone_duration));
    }
    g.state.text.length = 0;
    return status::ok();
}

status classify_and_act(generator& g) {
    const std::int16_t code = g.state.char_code;
    if (code == bell_byte) return bell_cycle(g);
    if (code == exclamation || code == comma) return punctuate(g);
    if (code == full_stop) return full_stop_cycle(g);
    if (code >= 'A' && code <= 'Z') return capital_cycle(g);
    if (code >= 'a' && code <= 'z') return small_letter_cycle(g);
    g.state.text.length = 0;
    return status::ok();
}

}  // namespace

status run_cycle(generator& g) {
    // A key that the poll delivers ends the program.
    MOLPE_PASS_UP(g.io.poll_key());

    generator_state& s = g.state;
    s.text.length = 0;
    append(s.text, static_cast<std::uint8_t>(draw_code(g.random)));
    s.char_code = s.text.bytes[0];
    MOLPE_PASS_UP(classify_and_act(g));
    return g.io.write_text(s.text.text());
}

status run_generator(generator& g) {
    for (;;) MOLPE_PASS_UP(run_cycle(g));
}

}  // namespace molpe
