// The terminal's answer to the start-up query: a cursor position report
// (ESC [ row ; column R) followed by the device attributes reply
// (ESC [ ? ... c). Keys the user typed may arrive around both.
//
// The screen asks, and the keyboard reads the answer for it, since every
// read of the terminal's input is the keyboard's: the keys around the
// answer stay with it as keys typed ahead.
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

// What reads the answer for the screen.
class cursor_reply_reader {
public:
    virtual ~cursor_reply_reader() = default;
    // Reads the terminal's input until the attributes reply has come or the
    // monotonic clock reaches the deadline, and returns the position that
    // the answer gave: none when none came in time. Every byte that is not
    // part of the answer stays with the reader.
    virtual std::optional<screen_position> read_cursor_reply(std::int64_t deadline_ns) = 0;
};

}  // namespace molpe
