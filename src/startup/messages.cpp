/*
 * Packs the message table into one byte block at compile time and looks texts up in that block,
 * not in the table. The block is a marker, then the records in table order, then an end mark. Both
 * public functions return views into this static block, so nothing is allocated and the spans stay
 * valid while the program runs.
 */
#include "startup/messages.h"

#include <array>
#include <cstddef>
#include <optional>

#include "base/status.h"

namespace molpe {

namespace {

struct message_record {
    // Low byte is the number, high byte the group. 0xFFFF can't be used, since it would read as
    // the end mark.
    std::uint16_t id;
    // Must hold no zero byte, because the scan takes the first zero as the end of the text.
    std::string_view text;  // code page 437: \x84 ä, \x81 ü, \x94 ö, \x9A Ü
};

// clang-format off
constexpr message_record records[] = {
    // Numbered errors.
    {0x1005, "Unzul\x84ssiger Funktionsaufruf"},
    {0x1006, "\x9A" "berlauf"},
    {0x1007, "Speicherkapazit\x84t reicht nicht aus"},
    {0x100B, "Division durch Null"},
    {0x1018, "Laufzeitfehler am Ger\x84t"},
    {0x1019, "Ger\x84tefehler"},
    {0x101B, "Papier zu Ende"},
    {0x1039, "Ger\x84te-E/A-Fehler"},
    {0x1044, "Ger\x84t nicht verf\x81gbar"},
    {0x1046, "Zugriff nicht gestattet"},
    {0x1047, "Diskette nicht bereit"},
    {0x1048, "Datentr\x84gerfehler"},
    {0x10FF, "Fehler kann nicht ausgegeben werden"},
    // The prompt and the pieces of a report.
    {0x8007, "Beliebige Taste zum Fortsetzen dr\x81" "cken"},
    {0x8008, " in "},
    {0x800B, "Modul "},
    {0x800C, " an Adresse "},
    // Start-up failures.
    {0x9800, "DOS 2.10 oder h\x94here Version erforderlich"},
    {0x9802, "Speicherkapazit\x84t reicht nicht aus"},
    {0x9803, "DOS-Speicherbereich Fehler"},
    {0x9804, "Far Heap besch\x84" "digt"},
    // Faults, and the heading of every fault report.
    {0x9A02, "R6002\r\n- Gleitkomma nicht geladen\r\n"},
    {0x9A03, "R6003\r\n- Ganzzahl dividiert durch 0\r\n"},
    {0x9AFF, "\r\nLaufzeitfehler "},
};
// clang-format on

constexpr std::string_view marker = "<<FMSG>>";
constexpr std::uint8_t end_byte = 0xFF;
constexpr std::size_t record_head_bytes = 2;  // number, group

// Has to agree byte for byte with what build_catalogue writes. The record for "Modul " counts 2 +
// 6 + 1 = 9 bytes.
constexpr std::size_t catalogue_bytes() {
    std::size_t total = marker.size() + record_head_bytes;
    for (const message_record& r : records) total += record_head_bytes + r.text.size() + 1;
    return total;
}

constexpr auto build_catalogue() {
    std::array<std::uint8_t, catalogue_bytes()> block{};
    std::size_t at = 0;
    for (const char c : marker) block[at++] = static_cast<std::uint8_t>(c);
    for (const message_record& r : records) {
        // Low byte first: 0x1005 is stored as 05 10.
        block[at++] = static_cast<std::uint8_t>(r.id & 0xFF);
        block[at++] = static_cast<std::uint8_t>(r.id >> 8);
        for (const char c : r.text) block[at++] = static_cast<std::uint8_t>(c);
        block[at++] = 0;
    }
    block[at++] = end_byte;
    block[at++] = end_byte;
    return block;
}

constexpr auto catalogue = build_catalogue();

// Scans the records from the first.
std::optional<std::span<const std::uint8_t>> find_record(std::uint16_t id) {
    std::size_t at = marker.size();
    for (;;) {
        const std::uint8_t number = catalogue[at];
        const std::uint8_t group = catalogue[at + 1];
        // Both bytes must match, as 0x10FF also has FF for its number but 10 for its group.
        if (number == end_byte && group == end_byte) return std::nullopt;
        std::size_t text_end = at + record_head_bytes;
        while (catalogue[text_end] != 0) ++text_end;
        const std::size_t text_start = at + record_head_bytes;
        if (group * 256 + number == id) {
            return std::span(catalogue).subspan(text_start, text_end - text_start);
        }
        // Steps over the closing zero to the next record's head.
        at = text_end + 1;
    }
}

}  // namespace

std::span<const std::uint8_t> message_catalogue() { return catalogue; }

std::span<const std::uint8_t> message_text(std::uint16_t id) {
    // An id without a group is looked up among the numbered errors.
    if ((id >> 8) == 0) id = static_cast<std::uint16_t>(id | numbered_error_group);
    if (const auto text = find_record(id)) return *text;
    // Dereferenced unchecked, so the table must keep a record for message_missing.
    return *find_record(message_missing);
}

}  // namespace molpe
