// Finding the display at the console take-over: whether standard output is
// a terminal that takes control sequences, its size, and where its cursor
// stands.
#pragma once

#include <cstdint>

#include "console/cursor_report.h"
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
// output's terminal, when it is one that can answer, where its cursor is;
// `reply` reads the answer.
terminal_found find_display(platform& os, const display_settings& wanted,
                            cursor_reply_reader& reply);

}  // namespace molpe
