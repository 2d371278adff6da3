// The fit rule: a text that does not fit in the rest of the row starts on
// the next one, unless the cursor already stands at the start of a row.
#pragma once

#include <cstddef>

namespace molpe {

// column is 1..width + 1; width + 1 (a pending wrap) leaves no room.
constexpr bool needs_new_line_first(int column, int width, std::size_t length) {
    const int columns_left = width - column + 1;
    if (column == 1) return false;
    return columns_left <= 0 ? length > 0 : length > static_cast<std::size_t>(columns_left);
}

}  // namespace molpe
