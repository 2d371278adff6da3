// The screen model: a character-cell screen with a cursor that defers its
// wrap, a current attribute and a text window (rows 1 to H - 1) that
// scrolls. It decides where every byte goes; the display only shows it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "console/screen/console_state.h"
#include "console/screen/output_buffer.h"
#include "console/screen/screen_display.h"
#include "startup/program_end.h"

namespace molpe {

// The bell sounds only once the tone output has fallen silent.
class tone_silence {
public:
    virtual ~tone_silence() = default;
    virtual void wait_until_silent() = 0;
};

struct console {
    console_state state;
    screen_display& display;
    output_buffer& output;  // standard output; redirected text goes here
    program_end& end;       // raises the numbered error of a bad colour
    tone_silence* tones = nullptr;
};

// What start_screen learns of the display.
struct found_display {
    int columns = 0;  // 0: unknown
    int rows = 0;
    std::optional<screen_position> cursor;  // none: the display did not tell
};

// Fixes the size, the text window and the start cursor; shows nothing.
void start_screen(console_state& s, const found_display& found);
// Sets output_redirected; start-up runs it after start_screen.
void test_redirection(console_state& s, bool output_is_terminal);

// The first colour step, cell or cursor move runs this before it acts.
void activate_screen(console& c);

// The colour step: foreground, background and border, each optional; one
// to three arguments. A value out of range raises the error 5.
void colour_step(console& c, std::span<const std::optional<int>> arguments);
void set_foreground(console& c, int colour);

// Writes the text at the cursor, after a new line when it does not fit the
// rest of the row. Returns 0, or the errno of a failed write of standard
// output; nothing that failed is dropped without this saying so.
int write_text(console& c, std::span<const std::uint8_t> text);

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
