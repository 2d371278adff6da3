// The console's state: the screen as the model sees it (cells, text window,
// cursor with its pending wrap, colours) and the flags of the first output.
#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.h"
#include "console/screen_position.h"

namespace molpe {

constexpr int narrow_screen_width = 40;
constexpr int standard_screen_width = 80;
constexpr int standard_screen_height = 25;
constexpr int tall_screen_height = 43;
constexpr int tallest_screen_height = 50;
constexpr int max_screen_cells = standard_screen_width * tallest_screen_height;

constexpr bool is_accepted_width(int columns) {
    return columns == narrow_screen_width || columns == standard_screen_width;
}

constexpr bool is_accepted_height(int rows) {
    return rows == standard_screen_height || rows == tall_screen_height ||
           rows == tallest_screen_height;
}

// The attribute byte: bits 0..3 the foreground, 4..6 the background, 7 blink.
constexpr std::uint8_t foreground_bits = 0x0F;
constexpr std::uint8_t background_bits = 0x70;
constexpr int background_shift = 4;
constexpr std::uint8_t blink_bit = 0x80;
constexpr std::uint8_t light_grey_on_black = 0x07;

struct cell {
    std::uint8_t character = blank_byte;
    std::uint8_t attribute = light_grey_on_black;
    // False until the model writes the cell; such a cell shows whatever the
    // display showed when the program started.
    bool written = false;

    bool operator==(const cell&) const = default;
};

struct console_state {
    int screen_width = standard_screen_width;    // W: 40 or 80
    int screen_height = standard_screen_height;  // H: 25, 43 or 50
    int window_top = 1;
    int window_bottom = standard_screen_height - 1;

    std::uint8_t cursor_row = 1;
    std::uint8_t cursor_column = 1;  // W + 1: the last column was written, a wrap is pending
    std::uint8_t foreground_colour = 7;
    std::uint8_t background_colour = 0;
    std::uint8_t current_attribute = light_grey_on_black;
    bool screen_active = false;
    bool scroll_pending = false;
    bool mode_reset_pending = false;
    bool output_redirected = false;
    std::uint8_t redirect_column = 1;

    // Row-major, screen_width cells to a row.
    std::array<cell, max_screen_cells> cells{};

    cell& at(int row, int column) { return cells[index_of(row, column)]; }
    const cell& at(int row, int column) const { return cells[index_of(row, column)]; }

private:
    std::size_t index_of(int row, int column) const {
        return static_cast<std::size_t>((row - 1) * screen_width + (column - 1));
    }
};

}  // namespace molpe
