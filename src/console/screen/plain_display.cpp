#include "console/screen/plain_display.h"

#include <string_view>

#include "base/bytes.h"
#include "console/cp437.h"

namespace molpe {

void plain_display::put_cells(int, int, std::span<const std::uint8_t> bytes, std::uint8_t) {
    for (const std::uint8_t byte : bytes) output_.append(cp437_glyph(byte).text());
    output_.piece_done();
}

void plain_display::move_cursor(int, int) {
    output_.append(std::string_view("\r\n"));
    output_.piece_done();
}

void plain_display::show_cursor(const console_state& model) {
    // The shell's prompt starts on a line of its own, not after the text.
    if (model.cursor_column != 1) move_cursor(model.cursor_row, 1);
}

void plain_display::bell() {
    output_.append(bell_byte);
    output_.piece_done();
}

}  // namespace molpe
