// The byte classes of an ECMA-48 control sequence: ESC [, parameter bytes,
// intermediate bytes, one final byte. Both what the terminal answers and
// what its keys send are read with them.
#pragma once

#include <cstdint>

namespace molpe {

constexpr std::uint8_t escape_byte = 0x1B;
constexpr std::uint8_t csi_byte = '[';

constexpr bool is_parameter_byte(std::uint8_t byte) { return byte >= 0x30 && byte <= 0x3F; }
constexpr bool is_intermediate_byte(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x2F; }
constexpr bool is_final_byte(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }

}  // namespace molpe
