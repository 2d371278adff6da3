// The word of a PC key, which the key decoder hands to the keyboard poll. It
// stands apart from the key tables, so that the poll's includers see the word
// without the tables behind it.
#pragma once

#include <cstdint>

namespace molpe {

// The word of a PC key as the BIOS keyboard services give it: the scan code
// in the high byte, the character code in the low byte. The decoder speaks
// it; the keyboard poll turns it into what the poll gives.
using key_word = std::uint16_t;

}  // namespace molpe
