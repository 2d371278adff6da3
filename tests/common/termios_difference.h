// Named differences between two sets of terminal settings.
#pragma once

#include <termios.h>

#include <string>

namespace molpe::e2e {

// Names the settings that differ, a line per field ("c_lflag: -ICANON
// -ECHO" for flags cleared, "+X" for set; "VMIN 1 → 0"); empty when equal.
std::string termios_difference(const termios& before, const termios& after);

}  // namespace molpe::e2e
