/*
 * Judges from the child's raw output whether it took the terminal over, and from the terminal's
 * state afterwards what it failed to give back.
 */
#include "taken_over.h"

#include <sstream>
#include <string>

namespace molpe::e2e {

bool terminal_taken_over(const pty_terminal& t) {
    const std::string& out = t.output();
    // On 25 rows this is "1;24r": the last row stays outside the scroll region.
    const std::string scroll_region = "\x1b[1;" + std::to_string(t.rows() - 1) + "r";
    return out.find("\x1b[?25l") != std::string::npos &&
           out.find("\x1b[?7l") != std::string::npos &&
           out.find(scroll_region) != std::string::npos;
}

bool start_and_take_over(pty_terminal& t) {
    t.move_cursor(start_row_near_bottom, 1);
    t.start();
    return t.pump_until([&] { return terminal_taken_over(t); });
}

std::string given_back_difference(pty_terminal& t) {
    std::ostringstream out;
    out << termios_difference(t.start_termios(), t.termios_now());
    if (!t.cursor_visible()) out << "cursor hidden\n";
    // Probing feeds test text and throws while the child runs, so it comes last.
    const terminal_modes modes = t.probe_modes();
    if (modes != terminal_modes{true, true, true}) out << "modes " << modes << "\n";
    return out.str();
}

}  // namespace molpe::e2e
