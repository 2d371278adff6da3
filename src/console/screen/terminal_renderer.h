// Shows the screen model on an ECMA-48 terminal: every change the model
// makes becomes control sequences in one output buffer. Nothing relies on
// the terminal's own wrapping or scrolling, and only the cells the model
// writes are sent, so the rest of the terminal keeps what it showed.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "console/screen/output_buffer.h"
#include "console/screen/screen_display.h"

namespace molpe {

struct terminal_settings {
    int columns = 0;  // the terminal's own size; model cells beyond it are not drawn
    int rows = 0;
    bool colour = true;  // false when NO_COLOR asks for no colour at all
};

// What gives a terminal its own state back if the process dies before the
// end can: the margins, the colours, autowrap and the cursor, in the same
// sequences that the orderly end sends. The cursor is saved around the
// margins' reset, which homes it, so that what follows lands below the
// text and not over its first row.
std::string emergency_restore_bytes();

class terminal_renderer final : public screen_display {
public:
    terminal_renderer(output_buffer& output, terminal_settings settings);

    void clear_screen() override;
    void put_cells(int row, int column, std::span<const std::uint8_t> bytes,
                   std::uint8_t attribute) override;
    void scroll_window(const console_state& model) override;
    void blank_screen(const console_state& model) override;
    void move_cursor(int row, int column) override;
    void put_cursor(int row, int column) override;
    void show_cursor(const console_state& model) override;
    // The terminal took other settings or was drawn on meanwhile (a resize,
    // a suspended job): every cell the model wrote is drawn again, within
    // the terminal's new size.
    void repaint(const console_state& model, terminal_size size) override;
    void bell() override;

    // Whether the terminal's cursor, after what has been sent so far, stands
    // in column 1; false when that is not known.
    bool cursor_in_column_one() const { return cursor_column_ == 1; }

private:
    static constexpr int unknown = 0;

    // Most cells follow the one before in its colour: the checks that send
    // nothing stay inline, and only a change is worked out.
    void begin_drawing() {
        if (!drawing_) start_drawing();
    }
    void go_to(int row, int column) {
        if (row != cursor_row_ || column != cursor_column_) move_to(row, column);
    }
    void use_attribute(std::uint8_t attribute) {
        if (attribute != shown_attribute_) change_attribute(attribute);
    }
    void start_drawing();
    void move_to(int row, int column);
    void change_attribute(std::uint8_t attribute);
    void set_margins(const console_state& model);
    void put_glyphs(std::span<const std::uint8_t> bytes);
    void repaint_row(const console_state& model, int row);
    void forget_terminal_state();

    output_buffer& output_;
    terminal_settings settings_;
    bool drawing_ = false;
    int margin_bottom_ = unknown;
    // Where the terminal's cursor stands, as far as the renderer knows.
    int cursor_row_ = unknown;
    int cursor_column_ = unknown;
    int shown_attribute_ = -1;  // the attribute the terminal now draws with; -1 unknown
};

}  // namespace molpe
