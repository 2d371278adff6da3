/*
 * Keeps the model of the text screen and passes each change on to the display. write_text sends
 * redirected output away as plain bytes; otherwise it applies the fit rule, then writes the text
 * as one run or byte by byte through put_byte. start_screen must come first: it may leave a mode
 * reset or a scroll pending, which activate_screen carries out before the first change to the
 * cells. A cursor column of width + 1 means that the row is full and the next glyph wraps.
 */
#include "console/screen/screen.h"

#include <algorithm>

#include "base/bytes.h"
#include "console/screen/fit_rule.h"
#include "console/screen/redirected_output.h"

namespace molpe {

namespace {

constexpr int tab_width = 8;
constexpr int max_foreground = 31;  // 16..31 are 0..15 blinking
constexpr int blinking_foreground = 16;
constexpr int low_colour_bits = 7;  // a background index is 0..7

constexpr std::uint8_t tab_code = 9;
constexpr std::uint8_t home_code = 11;
constexpr std::uint8_t clear_code = 12;
constexpr std::uint8_t right_code = 28;
constexpr std::uint8_t left_code = 29;
constexpr std::uint8_t up_code = 30;
constexpr std::uint8_t down_code = 31;

// Foreground 20 on background 1 gives 0x94: blink 0x80, background 0x10, foreground 4.
std::uint8_t attribute_of(int foreground, int background) {
    const int blink = foreground >= blinking_foreground ? blink_bit : 0;
    return static_cast<std::uint8_t>(((background & low_colour_bits) << background_shift) +
                                     (foreground & foreground_bits) + blink);
}

void ensure_active(console& c) {
    if (!c.state.screen_active) activate_screen(c);
}

void fill_rows(console_state& s, int first_row, int last_row, std::uint8_t attribute) {
    const cell blank{blank_byte, attribute, true};
    for (int row = first_row; row <= last_row; ++row) {
        std::fill_n(&s.at(row, 1), s.screen_width, blank);
    }
}

// Activation comes first, since a pending reset or scroll would wipe or move a cell already
// written. The wrap happens before the glyph, not after it, so filling the last cell of the window
// does not scroll by itself.
void put_glyph(console& c, std::uint8_t byte) {
    console_state& s = c.state;
    ensure_active(c);
    if (s.cursor_column > s.screen_width) new_line(c);
    s.at(s.cursor_row, s.cursor_column) = {byte, s.current_attribute, true};
    c.display.put_cells(s.cursor_row, s.cursor_column, {&byte, 1}, s.current_attribute);
    ++s.cursor_column;
}

// A text of glyphs that ends within the row: all its cells in one go.
void put_run(console& c, std::span<const std::uint8_t> text) {
    console_state& s = c.state;
    cell* target = &s.at(s.cursor_row, s.cursor_column);
    for (const std::uint8_t byte : text) *target++ = {byte, s.current_attribute, true};
    c.display.put_cells(s.cursor_row, s.cursor_column, text, s.current_attribute);
    s.cursor_column = static_cast<std::uint8_t>(s.cursor_column + text.size());
}

// From column 78 of 80, three bytes end at 78 + 3 - 1 = 80 and fit; four do not. Bytes below the
// first printable one may be control codes, so they go through put_byte.
bool fits_in_one_go(const console_state& s, std::span<const std::uint8_t> text) {
    if (s.cursor_column + static_cast<int>(text.size()) - 1 > s.screen_width) return false;
    return std::all_of(text.begin(), text.end(),
                       [](std::uint8_t byte) { return byte >= first_printable_byte; });
}

// Writes at least one blank, then goes on to the next column of 1, 9, 17 and so on. From column 80
// one blank leads to 81, where 80 % 8 is 0, and the wrap stays pending.
void tab(console& c) {
    do {
        put_glyph(c, blank_byte);
    } while ((c.state.cursor_column - 1) % tab_width != 0);
}

// Moves the model's cursor without telling the display: put_cells is given its position with each
// write, and end_screen passes on the final one.
void move_to(console& c, int row, int column) {
    ensure_active(c);
    c.state.cursor_row = static_cast<std::uint8_t>(row);
    c.state.cursor_column = static_cast<std::uint8_t>(column);
}

// Clears the row below the window as well, in the current colours, though the cursor goes to the
// top of the window.
void clear_all(console& c) {
    console_state& s = c.state;
    ensure_active(c);
    fill_rows(s, 1, s.screen_height, s.current_attribute);
    c.display.blank_screen(s);
    move_to(c, s.window_top, 1);
}

// From the last column, or from a pending wrap, it goes to the start of the next row. At the end
// of the window it stays put and never scrolls, but still activates the screen.
void cursor_right(console& c) {
    const console_state& s = c.state;
    if (s.cursor_column < s.screen_width) {
        move_to(c, s.cursor_row, s.cursor_column + 1);
    } else if (s.cursor_row < s.window_bottom) {
        move_to(c, s.cursor_row + 1, 1);
    } else {
        ensure_active(c);
    }
}

void cursor_left(console& c) {
    const console_state& s = c.state;
    // With a wrap pending at 81 of 80 columns, this step goes to column 80.
    if (s.cursor_column > 1) {
        move_to(c, s.cursor_row, s.cursor_column - 1);
    } else if (s.cursor_row > s.window_top) {
        move_to(c, s.cursor_row - 1, s.screen_width);
    } else {
        ensure_active(c);
    }
}

// The bytes one at a time, up to a bell, which is the caller's to wait for.
text_progress put_bytes(console& c, std::span<const std::uint8_t> text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The rest starts with the bell itself, as write_from_bell expects. The status is ok here
        // even after a failed write; the buffer keeps the error, and the call that finishes the
        // text reports it.
        if (text[i] == bell_byte) return {status::ok(), text.subspan(i)};
        put_byte(c, text[i]);
    }
    return {write_status(c.output), {}};
}

}  // namespace

void start_screen(console_state& s, const found_display& found) {
    // Clears the redirection flag too, so set_output_redirected has to come after this.
    s = console_state{};
    const bool accepted =
        is_accepted_width(found.columns) && is_accepted_height(found.rows) && found.cursor;
    if (accepted) {
        s.screen_width = found.columns;
        s.screen_height = found.rows;
    } else {
        // The text mode that the first output sets: 40 columns where the
        // display is at least that wide but narrower than 80.
        const bool narrow =
            found.columns >= narrow_screen_width && found.columns < standard_screen_width;
        s.screen_width = narrow ? narrow_screen_width : standard_screen_width;
        s.screen_height = standard_screen_height;
        s.mode_reset_pending = true;
    }
    s.window_top = 1;
    s.window_bottom = s.screen_height - 1;
    if (!accepted) return;

    const int row = std::clamp(found.cursor->row, 1, s.screen_height);
    // Width + 1 is let through, as a wrap that is still pending.
    const int column = std::clamp(found.cursor->column, 1, s.screen_width + 1);
    s.cursor_column = static_cast<std::uint8_t>(column);
    // The last row lies below the window. The cursor is put on the window's bottom row, and the
    // scroll that makes room there waits for activation.
    if (row == s.screen_height) {
        s.cursor_row = static_cast<std::uint8_t>(s.window_bottom);
        s.scroll_pending = true;
    } else {
        s.cursor_row = static_cast<std::uint8_t>(row);
    }
}

void set_output_redirected(console_state& s, bool redirected) { s.output_redirected = redirected; }

// start_screen sets at most one of the two pending flags, and each is cleared here so that its
// work is done once.
void activate_screen(console& c) {
    console_state& s = c.state;
    s.screen_active = true;
    if (s.mode_reset_pending) {
        s.mode_reset_pending = false;
        fill_rows(s, 1, s.screen_height, light_grey_on_black);
        c.display.clear_screen();
    }
    if (s.scroll_pending) {
        s.scroll_pending = false;
        scroll_window(c);
    }
}

status set_foreground(console& c, int colour) {
    console_state& s = c.state;
    // Nearly every cycle sets the colour it already has.
    if (s.screen_active && colour == s.foreground_colour) return status::ok();
    // Comes before the colour changes, so a pending scroll blanks its new row in the old
    // attribute. An illegal colour therefore activates the screen too, but leaves the colours
    // alone.
    ensure_active(c);
    if (colour < 0 || colour > max_foreground) return status::error(illegal_function_call);
    s.foreground_colour = static_cast<std::uint8_t>(colour);
    s.current_attribute = attribute_of(colour, s.background_colour);
    return status::ok();
}

text_progress write_text(console& c, std::span<const std::uint8_t> text) {
    if (text.empty()) return {write_status(c.output), {}};
    console_state& s = c.state;
    if (s.output_redirected) {
        write_redirected(s, c.output, text);
        return {write_status(c.output), {}};
    }
    // At column 75 of 80 six columns are left, so seven bytes start on a new row. A text longer
    // than a whole row starts at column 1 and wraps in put_bytes.
    if (needs_new_line_first(s.cursor_column, s.screen_width, text.size())) {
        put_byte(c, carriage_return_byte);
    }
    if (!fits_in_one_go(s, text)) return put_bytes(c, text);
    ensure_active(c);
    put_run(c, text);
    return {write_status(c.output), {}};
}

// Takes the rest that put_bytes returned at a bell; it must not be empty, as its first byte is
// skipped as the bell.
text_progress write_from_bell(console& c, std::span<const std::uint8_t> rest) {
    c.display.bell();
    return put_bytes(c, rest.subspan(1));
}

void put_byte(console& c, std::uint8_t byte) {
    switch (byte) {
        // Each of the two is a whole new line, so a CR LF pair moves down two rows.
        case carriage_return_byte:
        case line_feed_byte:
            new_line(c);
            break;
        case bell_byte:
            c.display.bell();
            break;
        case tab_code:
            tab(c);
            break;
        case home_code:
            move_to(c, c.state.window_top, 1);
            break;
        case clear_code:
            clear_all(c);
            break;
        case right_code:
            cursor_right(c);
            break;
        case left_code:
            cursor_left(c);
            break;
        // Up and down stop at the window's edges without scrolling and keep the column, a pending
        // wrap included.
        case up_code:
            move_to(c, std::max<int>(c.state.cursor_row - 1, c.state.window_top),
                    c.state.cursor_column);
            break;
        case down_code:
            move_to(c, std::min<int>(c.state.cursor_row + 1, c.state.window_bottom),
                    c.state.cursor_column);
            break;
        default:
            put_glyph(c, byte);
            break;
    }
}

void new_line(console& c) {
    console_state& s = c.state;
    ensure_active(c);
    s.cursor_column = 1;
    if (s.cursor_row >= s.window_bottom) {
        // Below the window only as the start position: back into it first.
        s.cursor_row = static_cast<std::uint8_t>(s.window_bottom);
        scroll_window(c);
    } else {
        ++s.cursor_row;
    }
    c.display.move_cursor(s.cursor_row, s.cursor_column);
}

void scroll_window(console& c) {
    console_state& s = c.state;
    // Copying forwards is right for this overlap, since the target starts one row before the
    // source. The end is one past the window's last cell, so the row below the window stays as it
    // is.
    std::copy(&s.at(s.window_top + 1, 1), &s.at(s.window_bottom, 1) + s.screen_width,
              &s.at(s.window_top, 1));
    fill_rows(s, s.window_bottom, s.window_bottom, s.current_attribute);
    c.display.scroll_window(s);
}

// Changes the model alone: nothing is drawn, scrolled or activated, and on the window's bottom row
// the cursor just returns to column 1.
void report_line_end(console_state& s) {
    s.cursor_row = static_cast<std::uint8_t>(std::min(s.cursor_row + 1, s.window_bottom));
    s.cursor_column = 1;
}

void end_screen(console& c) {
    const console_state& s = c.state;
    // A screen that was never activated has drawn nothing, so the display's cursor is left where
    // it was.
    if (!s.screen_active) return;
    c.display.show_cursor(s);
}

}  // namespace molpe
