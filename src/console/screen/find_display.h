// Finding the display at the console take-over: whether standard output is
// a terminal that takes control sequences, its size, and where its cursor
// stands. The answer to the cursor query may come with keys typed ahead,
// which belong to the keyboard.
#pragma once

#include <cstdint>
#include <vector>

#include "console/screen/screen.h"
#include "platform/platform.h"

namespace molpe {

struct terminal_found {
    bool output_is_terminal = false;
    // TERM names a terminal that takes control sequences (set, not "dumb").
    bool takes_control_sequences = false;
    bool colour = true;  // NO_COLOR unset or empty
    bool input_raw = false;
    terminal_size output_size;
    found_display display;  // what start_screen works from
    // Bytes that arrived around the answer to the cursor query and are not
    // part of it: keys typed ahead, for the keyboard to decode first. The
    // first type_ahead_before_reply of them came before the answer.
    std::vector<std::uint8_t> type_ahead;
    std::size_t type_ahead_before_reply = 0;
    // The query went out and no full answer came in time: the answer may
    // still arrive, looking like a key.
    bool answer_may_follow = false;
};

// What the environment says of the terminal.
struct display_settings {
    // TERM names a terminal that takes control sequences (set, not "dumb").
    bool takes_control_sequences = true;
    bool colour = true;  // NO_COLOR unset or empty
};

// How long the terminal has to answer the cursor query.
constexpr int cursor_reply_limit_ms = 500;

// Puts a terminal on standard input into raw mode, then asks standard
// output's terminal, when it is one that can answer, where its cursor is.
terminal_found find_display(platform& os, const display_settings& wanted);

}  // namespace molpe
