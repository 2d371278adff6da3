/*
 * Checks the message catalogue from two sides: text lookups by id through message_text, and the
 * raw bytes of the block that message_catalogue returns. The lookup tests cover the full list of
 * texts, the short form of an id and the fallback for an id with no text. The block test then ties
 * the two together, since the text found by lookup must also stand in the first record of the
 * block.
 */
#include "startup/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace molpe {
namespace {

std::string text_of(std::uint16_t id) {
    const std::span<const std::uint8_t> text = message_text(id);
    return {text.begin(), text.end()};
}

// Every text molpe can print, as code page 437 bytes: \x84 ä, \x81 ü,
// \x94 ö, \x9A Ü.
TEST(messages, every_printable_text_is_there_byte_for_byte) {
    struct record_case {
        std::uint16_t id;
        std::string text;
    };
    // Some letters are in octal because a hex escape takes in every hex digit after it: "\x84digt"
    // would read the d as part of the number, so that text has \204, the same byte. \232 before b
    // and \201 before c are there for the same reason.
    const std::vector<record_case> cases = {
        {0x1005, "Unzul\x84ssiger Funktionsaufruf"},
        {0x1006, "\232berlauf"},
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
        {0x8007, "Beliebige Taste zum Fortsetzen dr\201cken"},
        {0x8008, " in "},
        {0x800B, "Modul "},
        {0x800C, " an Adresse "},
        {0x9800, "DOS 2.10 oder h\x94here Version erforderlich"},
        {0x9802, "Speicherkapazit\x84t reicht nicht aus"},
        {0x9803, "DOS-Speicherbereich Fehler"},
        {0x9804, "Far Heap besch\204digt"},
        {0x9A02, "R6002\r\n- Gleitkomma nicht geladen\r\n"},
        {0x9A03, "R6003\r\n- Ganzzahl dividiert durch 0\r\n"},
        {0x9AFF, "\r\nLaufzeitfehler "},
    };
    for (const record_case& c : cases) EXPECT_EQ(text_of(c.id), c.text) << std::hex << c.id;
}

TEST(messages, group_0_stands_for_10h_and_a_missing_id_gives_10ffh) {
    EXPECT_EQ(text_of(5), text_of(0x1005));
    // 57 is 39h, so with group 10h put in the lookup lands on 1039h.
    EXPECT_EQ(text_of(57), "Ger\x84te-E/A-Fehler");
    const std::string missing = "Fehler kann nicht ausgegeben werden";
    // The last id, 0x0001, goes through both rules: it stands for 0x1001, which has no text
    // either.
    for (const std::uint16_t id : {0x1001, 0x1002, 0x9400, 0x9A0F, 0xFFFF, 0x0001}) {
        EXPECT_EQ(text_of(id), missing) << std::hex << id;
    }
}

TEST(messages, the_block_has_its_marker_records_and_end) {
    const std::span<const std::uint8_t> block = message_catalogue();
    // The marker fills bytes 0 to 7, so the first record starts at byte 8, with its number before
    // its group.
    EXPECT_EQ(std::string(block.begin(), block.begin() + 8), "<<FMSG>>");
    EXPECT_EQ(block[block.size() - 2], 0xFF);
    EXPECT_EQ(block[block.size() - 1], 0xFF);
    // The first record: number 5, group 10h, its text and a NUL.
    EXPECT_EQ(block[8], 0x05);
    EXPECT_EQ(block[9], 0x10);
    const std::string first = text_of(0x1005);
    EXPECT_EQ(std::string(block.begin() + 10, block.begin() + 10 + first.size()), first);
    // The text starts at byte 10 and has 28 bytes, which puts the NUL at byte 38.
    EXPECT_EQ(block[10 + first.size()], 0);
}

}  // namespace
}  // namespace molpe
