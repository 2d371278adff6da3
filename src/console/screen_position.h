// A place on the screen, as the screen model and the terminal's cursor
// report both name it: (row, column), counted from 1, row 1 at the top.
#pragma once

namespace molpe {

struct screen_position {
    int row = 1;
    int column = 1;

    bool operator==(const screen_position&) const = default;
};

}  // namespace molpe
