// The message catalogue: every text molpe can report, as code page 437
// bytes in one read-only block, found by message id (group × 256 + number).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace molpe {

// Message ids.
constexpr std::uint16_t message_missing = 0x10FF;  // stands in for an id the catalogue lacks
constexpr std::uint16_t prompt_message = 0x8007;
constexpr std::uint16_t in_message = 0x8008;
constexpr std::uint16_t module_message = 0x800B;
constexpr std::uint16_t address_message = 0x800C;
constexpr std::uint16_t fault_base = 0x9A00;  // fault R60nn is fault_base + nn
constexpr std::uint16_t fault_heading = 0x9AFF;
// Below these ids a report names where it failed, and says " in " first.
constexpr std::uint16_t first_startup_failure = 0x9800;
constexpr std::uint16_t first_unlocated_piece = 0x9400;

// The module name in every located report: five letters and three blanks.
constexpr std::string_view module_name = "MOLPE   ";

// The block: the marker "<<FMSG>>", then records of number, group, text and
// NUL, then FFh FFh where the next record would begin.
std::span<const std::uint8_t> message_catalogue();

// The text of the record with the id; the first match wins. Group 0 stands
// for group 10h, and an id that is not there gives the text of 10FFh.
std::span<const std::uint8_t> message_text(std::uint16_t id);

}  // namespace molpe
