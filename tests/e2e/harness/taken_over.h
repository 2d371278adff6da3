// When molpe has put the terminal into its running modes, so that a test of
// the give-back has something to give back.
#pragma once

#include "pty_terminal.h"

namespace molpe::e2e {

// The row on which a test starts the stream: close enough to the window's
// last row that the first scroll, and with it the scroll region, comes soon.
inline constexpr int start_row_near_bottom = 22;

// True once the child has hidden the cursor, turned autowrap off and set
// the scroll region of the text window (rows 1 to rows - 1).
bool terminal_taken_over(const pty_terminal& t);

// Starts molpe near the bottom of the screen and pumps until the terminal
// is taken over; false if that did not happen within the timeout.
bool start_and_take_over(pty_terminal& t);

// The terminal as it was before the child ran: the same settings, the
// cursor shown, autowrap on, no scroll margins and a plain pen. Empty when
// so, else what differs. Probes the terminal, so read the screen first.
std::string given_back_difference(pty_terminal& t);

}  // namespace molpe::e2e
