// The glyphs of code page 437, the character set of the screen, encoded in
// UTF-8 for the terminal.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace molpe {

struct utf8_glyph {
    std::array<std::uint8_t, 3> bytes{};  // every glyph lies in the basic plane
    std::uint8_t length = 0;

    std::span<const std::uint8_t> text() const { return {bytes.data(), length}; }
};

// The Unicode code point of the glyph that the byte shows.
char32_t cp437_code_point(std::uint8_t byte);
const utf8_glyph& cp437_glyph(std::uint8_t byte);
// The byte whose glyph is the code point, for what the keyboard reads;
// ASCII stands for itself.
std::optional<std::uint8_t> cp437_byte(char32_t code_point);

}  // namespace molpe
