#include "generator/generator.h"
#include "console/bytes.h"

namespace molpe {

namespace {

constexpr int tone_test = 5;
constexpr int break_test = 20;  // the line-break and the word-break tests
constexpr float tone_duration = 1.0F;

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
void punctuate(generator& g) {
    g.io.set_foreground(dark_grey);
    append(g.state.text, blank_byte);
    g.state.capital_allowed = 1;
}

void full_stop_cycle(generator& g) {
    g.io.set_foreground(dark_grey);
    if (draw_test(g.random, break_test)) {
        append(g.state.text, carriage_return_byte);
        append(g.state.text, line_feed_byte);
        reseed_from_clock(g.random, g.clock.local_time());
    } else {
        append(g.state.text, blank_byte);
    }
    g.state.capital_allowed = 1;
}

void capital_cycle(generator& g) {
    g.io.set_foreground(bright_white);
    if (g.state.capital_allowed == 0) {
        lower_case(g.state.text);
        g.io.set_foreground(light_grey);
    }
    g.state.capital_allowed = 0;
}

void small_letter_cycle(generator& g) {
    if (draw_test(g.random, break_test)) append(g.state.text, blank_byte);
    g.io.set_foreground(light_grey);
    g.state.capital_allowed = 0;
}

void bell_cycle(generator& g) {
    if (draw_test(g.random, tone_test)) g.io.play_tone(draw_frequency(g.random), tone_duration);
    g.state.text.length = 0;
}

}  // namespace

void run_cycle(generator& g) {
    if (!g.io.poll_key().empty()) g.io.end_program();

    generator_state& s = g.state;
    s.text.length = 0;
    append(s.text, static_cast<std::uint8_t>(draw_code(g.random)));
    s.char_code = s.text.bytes[0];

    if (s.char_code == bell_byte) {
        bell_cycle(g);
    } else if (s.char_code == exclamation || s.char_code == comma) {
        punctuate(g);
    } else if (s.char_code == full_stop) {
        full_stop_cycle(g);
    } else if (s.char_code >= 'A' && s.char_code <= 'Z') {
        capital_cycle(g);
    } else if (s.char_code >= 'a' && s.char_code <= 'z') {
        small_letter_cycle(g);
    } else {
        s.text.length = 0;
    }

    g.io.write_text(s.text.text());
}

void run_generator(generator& g) {
    for (;;) run_cycle(g);
}

}  // namespace molpe
