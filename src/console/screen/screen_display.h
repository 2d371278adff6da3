// What the screen model needs of a display. The model decides every cell and
// every move; a display only shows the changes, in the order they happen.
#pragma once

#include <cstdint>
#include <span>

#include "console/screen/console_state.h"
#include "platform/platform.h"

namespace molpe {

class screen_display {
public:
    virtual ~screen_display() = default;
    // The reset to the text mode: the whole display cleared to light grey on
    // black, its cursor hidden at (1, 1).
    virtual void clear_screen() = 0;
    // The bytes go into consecutive cells of one row, from the column on.
    virtual void put_cells(int row, int column, std::span<const std::uint8_t> bytes,
                           std::uint8_t attribute) = 0;
    // The model's text window has moved up one row; its last row is now
    // blanks in the current attribute.
    virtual void scroll_window(const console_state& model) = 0;
    // Every row of the model, the one below the window included, is now
    // blanks in the current attribute.
    virtual void blank_screen(const console_state& model) = 0;
    // The hidden cursor follows a new line.
    virtual void move_cursor(int row, int column) = 0;
    // The terminal's cursor goes to the position now, for what the program
    // writes to the terminal around the model (a report).
    virtual void put_cursor(int row, int column) = 0;
    // The end: the cursor shown again at the model's cursor, and the
    // terminal's own settings back.
    virtual void show_cursor(const console_state& model) = 0;
    // Draws the model again on a terminal of the size.
    virtual void repaint(const console_state& model, terminal_size size) = 0;
    virtual void bell() = 0;
};

// Where nothing is drawn: standard output is not the terminal.
class no_display final : public screen_display {
public:
    void clear_screen() override {}
    void put_cells(int, int, std::span<const std::uint8_t>, std::uint8_t) override {}
    void scroll_window(const console_state&) override {}
    void blank_screen(const console_state&) override {}
    void move_cursor(int, int) override {}
    void put_cursor(int, int) override {}
    void show_cursor(const console_state&) override {}
    void repaint(const console_state&, terminal_size) override {}
    void bell() override {}
};

}  // namespace molpe
