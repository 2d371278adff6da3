// The screen model: a character-cell screen with a cursor that defers its
// wrap, a current attribute and a text window (rows 1 to H - 1) that
// scrolls. It decides where every byte goes; the display only shows it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/status.h"
#include "console/screen/console_state.h"
#include "console/screen/output_buffer.h"
#include "console/screen/screen_display.h"

namespace molpe {

struct console {
    console_state state;
    screen_display& display;
    output_buffer& output;  // standard output; redirected text goes here
};

// What start_screen learns of the display.
struct found_display {
    int columns = 0;  // 0: unknown
    int rows = 0;
    std::optional<screen_position> cursor;  // none: the display did not tell
};

// Fixes the size, the text window and the start cursor; shows nothing.
void start_screen(console_state& s, const found_display& found);
// Start-up runs it after start_screen, once it knows where standard output
// goes.
void set_output_redirected(console_state& s, bool redirected);

// The first colour step, cell or cursor move runs this before it acts.
void activate_screen(console& c);

// A foreground colour out of range is the error 5.
status set_foreground(console& c, int colour);

// How far a text got: all of it, or up to a bell. The bell sounds only
// once the tones have fallen silent, which the screen cannot know, so the
// text stops before it; `rest` is the text from the bell on, which
// write_from_bell takes once the caller has waited.
struct [[nodiscard]] text_progress {
    status result;
    std::span<const std::uint8_t> rest;  // empty: nothing is left
};

// Writes the text at the cursor, after a new line when it does not fit the
// rest of the row. A failed write of standard output is its numbered
// error; nothing that failed is dropped without this saying so.
text_progress write_text(console& c, std::span<const std::uint8_t> text);
// Sounds the bell that stopped a text, and writes on up to the next one.
text_progress write_from_bell(console& c, std::span<const std::uint8_t> rest);

void put_byte(console& c, std::uint8_t byte);
void new_line(console& c);
void scroll_window(console& c);

// A line end of a report, which is not written through the screen: the
// logical cursor goes to column 1 of the next row of the window, and stays
// on the window's last row; nothing scrolls.
void report_line_end(console_state& s);

// Shows the cursor again at the logical cursor, when the screen was active.
void end_screen(console& c);

}  // namespace molpe
