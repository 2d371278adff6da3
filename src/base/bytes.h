// The bytes of code page 437 that mean more than a glyph, shared by the
// generator, the screen, its displays and the reports.
#pragma once

#include <cstdint>

namespace molpe {

constexpr std::uint8_t bell_byte = 7;
constexpr std::uint8_t line_feed_byte = 10;
constexpr std::uint8_t carriage_return_byte = 13;
constexpr std::uint8_t blank_byte = 32;
// Below it the screen acts on a byte instead of showing it.
constexpr std::uint8_t first_printable_byte = 32;

}  // namespace molpe
