/*
 * Translates code page 437 bytes into Unicode code points and UTF-8, and code points back into
 * bytes. Both lookup tables are computed at compile time from the same byte-to-code-point
 * function, so the two directions cannot drift apart. Going out, the byte itself is the index;
 * coming back, printable ASCII is answered directly and the rest by binary search in a table
 * sorted by code point. Nothing here changes at run time, so the calls need no setup or order.
 */
#include "console/cp437.h"

#include <algorithm>

namespace molpe {

namespace {

// 0x00 shows as a blank, 0x01..0x1F and 0x7F as the pictures of the PC's
// character generator, 0x20..0x7E as ASCII.
constexpr std::array<char32_t, 32> control_pictures = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00..07
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08..0F
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10..17
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18..1F
};
constexpr char32_t house = 0x2302;  // 0x7F

// Indexed by the byte less 0x80: 0xE1 is entry 0x61, which holds 0x00DF.
constexpr std::array<char32_t, 128> upper_half = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80..87
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88..8F
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90..97
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98..9F
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0..A7
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8..AF
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0..B7
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8..BF
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0..C7
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8..CF
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0..D7
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8..DF
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0..E7
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8..EF
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0..F7
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8..FF
};

constexpr std::uint8_t first_printable = 0x20;
constexpr std::uint8_t delete_byte = 0x7F;
constexpr std::uint8_t first_upper = 0x80;

// The tests keep both array indexes in range, and what falls through to the last line is 0x20 to
// 0x7E, where the byte is its own code point.
constexpr char32_t code_point_of(std::uint8_t byte) {
    if (byte < first_printable) return control_pictures[byte];
    if (byte == delete_byte) return house;
    if (byte >= first_upper) return upper_half[byte - first_upper];
    return byte;
}

// Three bytes are enough because no code point in the tables is above 0x266B; a point past 0xFFFF
// would need a fourth. For example, 0xE9 becomes C3 A9, and 0x2588 becomes E2 96 88: 2 from the
// top bits, then 0x16 and 0x08 from the two groups of six.
constexpr utf8_glyph encode(char32_t point) {
    constexpr char32_t one_byte_limit = 0x80;
    constexpr char32_t two_byte_limit = 0x800;
    constexpr std::uint8_t lead_of_two = 0xC0;
    constexpr std::uint8_t lead_of_three = 0xE0;
    constexpr std::uint8_t continuation = 0x80;
    constexpr char32_t six_bits = 0x3F;
    utf8_glyph glyph;
    if (point < one_byte_limit) {
        glyph.bytes[0] = static_cast<std::uint8_t>(point);
        glyph.length = 1;
    } else if (point < two_byte_limit) {
        glyph.bytes[0] = static_cast<std::uint8_t>(lead_of_two | (point >> 6));
        glyph.bytes[1] = static_cast<std::uint8_t>(continuation | (point & six_bits));
        glyph.length = 2;
    } else {
        glyph.bytes[0] = static_cast<std::uint8_t>(lead_of_three | (point >> 12));
        glyph.bytes[1] = static_cast<std::uint8_t>(continuation | ((point >> 6) & six_bits));
        glyph.bytes[2] = static_cast<std::uint8_t>(continuation | (point & six_bits));
        glyph.length = 3;
    }
    return glyph;
}

constexpr std::array<utf8_glyph, 256> make_glyphs() {
    std::array<utf8_glyph, 256> glyphs{};
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the
    // loop.
    for (int byte = 0; byte < 256; ++byte) {
        glyphs[byte] = encode(code_point_of(static_cast<std::uint8_t>(byte)));
    }
    return glyphs;
}

constexpr std::array<utf8_glyph, 256> glyphs = make_glyphs();

struct code_point_entry {
    char32_t code_point;
    std::uint8_t byte;
};

// Every byte whose glyph is not its own ASCII character, sorted by code
// point. The blank that 0x00 shows is left out: a typed blank is 0x20.
constexpr std::size_t picture_count = 256 - (delete_byte - first_printable) - 1;

// The loop must yield exactly picture_count entries: 31 for 0x01 to 0x1F, one for 0x7F and 128 for
// the upper half make 160, the same as 256 - 95 - 1. Change the skipped range and the count
// together.
constexpr std::array<code_point_entry, picture_count> make_bytes_by_code_point() {
    std::array<code_point_entry, picture_count> entries{};
    std::size_t next = 0;
    for (int byte = 1; byte < 256; ++byte) {
        if (byte >= first_printable && byte < delete_byte) continue;
        entries[next++] = {code_point_of(static_cast<std::uint8_t>(byte)),
                           static_cast<std::uint8_t>(byte)};
    }
    // The entries were made in byte order, which is not code point order: byte 0x01 gives 0x263A
    // but 0x80 gives 0x00C7. The binary search in cp437_byte needs them sorted.
    std::sort(entries.begin(), entries.end(),
              [](const code_point_entry& a, const code_point_entry& b) {
                  return a.code_point < b.code_point;
              });
    return entries;
}

constexpr std::array<code_point_entry, picture_count> bytes_by_code_point =
    make_bytes_by_code_point();

}  // namespace

char32_t cp437_code_point(std::uint8_t byte) { return code_point_of(byte); }

// The reference is to a constant table that lasts as long as the program, and each possible byte
// has an entry, so no range check is needed.
const utf8_glyph& cp437_glyph(std::uint8_t byte) { return glyphs[byte]; }

// Gives no value for a code point the page cannot show. Control characters are refused too: 0x0D
// is not taken as the byte whose picture is 0x266A.
std::optional<std::uint8_t> cp437_byte(char32_t code_point) {
    if (code_point >= first_printable && code_point < delete_byte) {
        return static_cast<std::uint8_t>(code_point);
    }
    // Finds the first entry not below the wanted point, which need not be a match: 0x20AC lands on
    // 0x2190. Hence the comparison that follows, with the end tested first because a point above
    // 0x266B leaves no entry to look at.
    const auto* found = std::lower_bound(
        bytes_by_code_point.begin(), bytes_by_code_point.end(), code_point,
        [](const code_point_entry& entry, char32_t wanted) { return entry.code_point < wanted; });
    if (found == bytes_by_code_point.end() || found->code_point != code_point) return std::nullopt;
    return found->byte;
}

}  // namespace molpe
