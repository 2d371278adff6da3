#include "console/screen/terminal_renderer.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "base/bytes.h"
#include "console/cp437.h"

namespace molpe {

namespace {

// The first byte past ASCII's printable ones: 7Fh is a glyph of its own on
// the PC, the house.
constexpr std::uint8_t house_byte = 0x7F;

constexpr std::string_view csi = "\x1b[";
constexpr std::string_view hide_cursor = "\x1b[?25l";
constexpr std::string_view show_cursor_sequence = "\x1b[?25h";
constexpr std::string_view autowrap_off = "\x1b[?7l";
constexpr std::string_view autowrap_on = "\x1b[?7h";
constexpr std::string_view reset_margins = "\x1b[r";
constexpr std::string_view reset_rendition = "\x1b[0m";
constexpr std::string_view erase_display = "\x1b[2J";
constexpr std::string_view next_line = "\r\n";
constexpr std::uint8_t carriage_return = '\r';

// SGR numbers: the PC palette orders blue, green and red the other way
// round from the terminal's.
constexpr std::uint8_t terminal_colour_of_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int sgr_foreground = 30;
constexpr int sgr_bright_foreground = 90;
constexpr int sgr_background = 40;
constexpr int sgr_blink = 5;
constexpr int sgr_no_blink = 25;
constexpr int sgr_reset = 0;
constexpr std::uint8_t bright_bit = 8;
constexpr std::uint8_t low_colour_bits = 7;

void append_number(output_buffer& output, int value) {
    char digits[12];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    output.append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

int sgr_of_foreground(std::uint8_t attribute) {
    const std::uint8_t colour = attribute & foreground_bits;
    const int base = (colour & bright_bit) != 0 ? sgr_bright_foreground : sgr_foreground;
    return base + terminal_colour_of_pc[colour & low_colour_bits];
}

int sgr_of_background(std::uint8_t attribute) {
    return sgr_background +
           terminal_colour_of_pc[(attribute >> background_shift) & low_colour_bits];
}

// Collects the numbers of one SGR sequence.
class rendition {
public:
    explicit rendition(output_buffer& output) : output_(output) {}
    void add(int number) {
        output_.append(count_++ == 0 ? csi : std::string_view(";"));
        append_number(output_, number);
    }
    void finish() {
        if (count_ > 0) output_.append(std::string_view("m"));
    }

private:
    output_buffer& output_;
    int count_ = 0;
};

}  // namespace

std::string emergency_restore_bytes() {
    constexpr std::string_view save_cursor = "\0337";     // ESC 7
    constexpr std::string_view restore_cursor = "\0338";  // ESC 8
    std::string bytes;
    for (const std::string_view sequence : {save_cursor, reset_margins, restore_cursor,
                                            reset_rendition, autowrap_on, show_cursor_sequence}) {
        bytes += sequence;
    }
    return bytes;
}

terminal_renderer::terminal_renderer(output_buffer& output, terminal_settings settings)
    : output_(output), settings_(settings) {}

void terminal_renderer::start_drawing() {
    drawing_ = true;
    output_.append(hide_cursor);
    output_.append(autowrap_off);
}

void terminal_renderer::move_to(int row, int column) {
    if (column == 1 && row == cursor_row_) {
        output_.append(carriage_return);
    } else if (column == 1 && cursor_row_ != unknown && row == cursor_row_ + 1 &&
               margin_bottom_ != unknown && cursor_row_ < margin_bottom_) {
        // Only once the margins are ours: margins that an earlier program
        // left would make this line feed scroll instead of move.
        output_.append(next_line);
    } else {
        output_.append(csi);
        append_number(output_, row);
        if (column != 1) {
            output_.append(std::string_view(";"));
            append_number(output_, column);
        }
        output_.append(std::string_view("H"));
    }
    cursor_row_ = row;
    cursor_column_ = column;
}

void terminal_renderer::change_attribute(std::uint8_t attribute) {
    const bool known = shown_attribute_ >= 0;
    const auto shown = static_cast<std::uint8_t>(shown_attribute_);
    rendition sgr(output_);
    if (!known) sgr.add(sgr_reset);
    if (settings_.colour) {
        if (!known || (attribute & foreground_bits) != (shown & foreground_bits)) {
            sgr.add(sgr_of_foreground(attribute));
        }
        if (!known || (attribute & background_bits) != (shown & background_bits)) {
            sgr.add(sgr_of_background(attribute));
        }
    }
    const bool blink = (attribute & blink_bit) != 0;
    if (blink && (!known || (shown & blink_bit) == 0)) sgr.add(sgr_blink);
    if (!blink && known && (shown & blink_bit) != 0) sgr.add(sgr_no_blink);
    sgr.finish();
    shown_attribute_ = attribute;
}

void terminal_renderer::put_glyphs(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
        // Code page 437 is ASCII there, and the stream is made of it.
        if (byte >= first_printable_byte && byte < house_byte) {
            output_.append(byte);
            continue;
        }
        const utf8_glyph& glyph = cp437_glyph(byte);
        if (glyph.length == 1) {
            output_.append(glyph.bytes[0]);
        } else {
            output_.append(glyph.text());
        }
    }
}

void terminal_renderer::put_cells(int row, int column, std::span<const std::uint8_t> bytes,
                                  std::uint8_t attribute) {
    if (row > settings_.rows || column > settings_.columns) return;
    const auto visible =
        std::min(bytes.size(), static_cast<std::size_t>(settings_.columns - column + 1));
    begin_drawing();
    go_to(row, column);
    use_attribute(attribute);
    put_glyphs(bytes.first(visible));
    const int next_column = column + static_cast<int>(visible);
    // Without autowrap the cursor stays on the last column; better not to
    // guess how each terminal counts it.
    cursor_column_ = next_column <= settings_.columns ? next_column : unknown;
    output_.piece_done();
}

void terminal_renderer::set_margins(const console_state& model) {
    margin_bottom_ = std::min(model.window_bottom, settings_.rows);
    output_.append(csi);
    append_number(output_, model.window_top);
    output_.append(std::string_view(";"));
    append_number(output_, margin_bottom_);
    output_.append(std::string_view("r"));
    // Setting the margins homes the cursor on some terminals and not others.
    cursor_row_ = unknown;
    cursor_column_ = unknown;
}

void terminal_renderer::scroll_window(const console_state& model) {
    begin_drawing();
    if (margin_bottom_ == unknown) set_margins(model);
    // A terminal that fills the new row with the current colours then
    // paints it as the model has it.
    use_attribute(model.current_attribute);
    if (cursor_row_ != margin_bottom_) go_to(margin_bottom_, 1);
    // A line feed on the bottom margin scrolls the margins alone, also on
    // terminals that lack a scroll-up sequence.
    output_.append(next_line);
    cursor_row_ = margin_bottom_;
    cursor_column_ = 1;
    // On a terminal shorter than the window the row that scrolled into view
    // is one the terminal never showed.
    if (margin_bottom_ < model.window_bottom) repaint_row(model, margin_bottom_);
    output_.piece_done();
}

void terminal_renderer::repaint_row(const console_state& model, int row) {
    const int last_column = std::min(model.screen_width, settings_.columns);
    for (int column = 1; column <= last_column; ++column) {
        const cell& shown = model.at(row, column);
        if (!shown.written) continue;
        go_to(row, column);
        use_attribute(shown.attribute);
        put_glyphs({&shown.character, 1});
        cursor_column_ = column < settings_.columns ? column + 1 : unknown;
    }
}

void terminal_renderer::clear_screen() {
    begin_drawing();
    use_attribute(light_grey_on_black);
    output_.append(erase_display);
    output_.piece_done();
}

void terminal_renderer::blank_screen(const console_state& model) {
    begin_drawing();
    use_attribute(model.current_attribute);
    const int last_row = std::min(model.screen_height, settings_.rows);
    const int width = std::min(model.screen_width, settings_.columns);
    for (int row = 1; row <= last_row; ++row) {
        go_to(row, 1);
        output_.append(csi);
        append_number(output_, width);
        output_.append(std::string_view("X"));
    }
    output_.piece_done();
}

void terminal_renderer::move_cursor(int, int) {
    // The cursor stays hidden while the program runs, so it is put where
    // the next cell goes only when that cell is drawn.
    begin_drawing();
}

void terminal_renderer::put_cursor(int row, int column) {
    // What is written next moves the terminal's cursor behind the
    // renderer's back, so this move and the next one are made in full.
    cursor_row_ = unknown;
    go_to(std::min(row, settings_.rows), std::min(column, settings_.columns));
    cursor_row_ = unknown;
    cursor_column_ = unknown;
    output_.piece_done();
}

void terminal_renderer::show_cursor(const console_state& model) {
    // The margins first: resetting them homes the cursor in some terminals.
    output_.append(reset_margins);
    output_.append(autowrap_on);
    output_.append(reset_rendition);
    cursor_row_ = unknown;
    const int row = std::min<int>(model.cursor_row, settings_.rows);
    go_to(row, std::min<int>(model.cursor_column, settings_.columns));
    // The shell's prompt gets a line of its own. After a pending wrap, CR
    // cancels the wrap on the last text row and LF goes down one: the place
    // the wrap would have taken the cursor to. On the last row of the
    // terminal the LF scrolls, as the shell's own line end would.
    if (model.cursor_column != 1) output_.append(next_line);
    output_.append(show_cursor_sequence);
    forget_terminal_state();
    output_.piece_done();
}

void terminal_renderer::forget_terminal_state() {
    cursor_row_ = unknown;
    cursor_column_ = unknown;
    margin_bottom_ = unknown;
    shown_attribute_ = -1;
    drawing_ = false;
}

void terminal_renderer::repaint(const console_state& model, terminal_size size) {
    settings_.columns = size.columns;
    settings_.rows = size.rows;
    forget_terminal_state();
    if (!model.screen_active) return;
    begin_drawing();
    const int last_row = std::min(model.screen_height, settings_.rows);
    for (int row = 1; row <= last_row; ++row) repaint_row(model, row);
    output_.piece_done();
}

void terminal_renderer::bell() {
    output_.append(bell_byte);
    output_.piece_done();
}

}  // namespace molpe
