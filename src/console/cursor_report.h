// The terminal's answer to the start-up query: a cursor position report
// (ESC [ row ; column R) followed by the device attributes reply
// (ESC [ ? ... c). Keys the user typed may arrive around both.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "console/screen_position.h"

namespace molpe {

struct cursor_report {
    // The attributes reply has arrived, so no cursor report will follow.
    bool complete = false;
    std::optional<screen_position> cursor;
    // Every byte that is not part of the answer, in the order it came.
    std::vector<std::uint8_t> type_ahead;
    // How many of them came before the attributes reply: the terminal sent
    // those first, so no byte of theirs is still to come.
    std::size_t before_reply = 0;
};

// Reads everything received so far. Of several position reports the last
// before the attributes reply is the answer: a key such as Shift+F3
// (ESC [ 1 ; 2 R) typed before the start looks like one and comes first.
cursor_report read_cursor_report(std::span<const std::uint8_t> received);

// Whether the bytes are one whole position report, ESC [ row ; column R.
bool is_position_report(std::span<const std::uint8_t> bytes);

}  // namespace molpe
