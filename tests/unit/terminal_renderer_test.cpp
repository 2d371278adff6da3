#include "console/screen/terminal_renderer.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "console/cp437.h"
#include "console_fixture.h"

namespace molpe {
namespace {

using testing::bytes_of;

// The model drawing through the renderer onto the fake's standard output.
struct renderer_test : ::testing::Test {
    testing::fake_platform os;
    output_buffer output{os, os, std_handle::output};

    std::string run(terminal_settings terminal, screen_position start,
                    const std::vector<std::pair<int, std::string>>& steps, bool end_it = false) {
        terminal_renderer renderer(output, terminal);
        console screen{{}, renderer, output};
        start_screen(screen.state, {terminal.columns, terminal.rows, start});
        for (const auto& [colour, text] : steps) {
            if (colour >= 0) {
                EXPECT_TRUE(set_foreground(screen, colour).is_ok());
            }
            EXPECT_TRUE(write_text(screen, bytes_of(text)).result.is_ok());
        }
        if (end_it) end_screen(screen);
        output.flush();
        return os.written[1];
    }
};

constexpr terminal_settings standard{80, 25, true};
constexpr std::string_view opening = "\x1b[?25l\x1b[?7l";

TEST_F(renderer_test, the_first_cells_go_where_the_cursor_stood_in_light_grey_on_black) {
    EXPECT_EQ(run(standard, {10, 17}, {{7, "ab"}}),
              std::string(opening) + "\x1b[10;17H\x1b[0;37;40mab");
}

TEST_F(renderer_test, only_a_changed_foreground_is_sent) {
    EXPECT_EQ(run(standard, {1, 1}, {{7, "a"}, {8, ". "}, {15, "O"}, {7, "d"}, {7, "w"}}),
              std::string(opening) + "\x1b[1H\x1b[0;37;40ma\x1b[90m. \x1b[97mO\x1b[37mdw");
}

// The PC palette orders blue, green and red the other way round from the
// terminal's: PC 1 is blue, SGR 4 is blue.
TEST_F(renderer_test, each_palette_colour_shows_as_its_sgr_colour) {
    struct palette_case {
        int foreground;
        int background;
        std::string_view sgr;
    };
    const std::vector<palette_case> cases = {
        {1, 4, "\x1b[0;34;41m"},  {2, 1, "\x1b[0;32;44m"},  {3, 6, "\x1b[0;36;43m"},
        {4, 2, "\x1b[0;31;42m"},  {5, 3, "\x1b[0;35;46m"},  {6, 5, "\x1b[0;33;45m"},
        {9, 7, "\x1b[0;94;47m"},  {10, 4, "\x1b[0;92;41m"}, {11, 1, "\x1b[0;96;44m"},
        {12, 3, "\x1b[0;91;46m"}, {13, 2, "\x1b[0;95;42m"}, {14, 6, "\x1b[0;93;43m"},
    };
    for (const palette_case& test : cases) {
        os.written.clear();
        terminal_renderer renderer(output, standard);
        console screen{{}, renderer, output};
        start_screen(screen.state, {standard.columns, standard.rows, screen_position{1, 1}});
        screen.state.background_colour = static_cast<std::uint8_t>(test.background);
        EXPECT_TRUE(set_foreground(screen, test.foreground).is_ok());
        EXPECT_TRUE(write_text(screen, bytes_of("a")).result.is_ok());
        output.flush();
        EXPECT_EQ(os.written[1], std::string(opening) + "\x1b[1H" + std::string(test.sgr) + "a")
            << "foreground " << test.foreground << ", background " << test.background;
    }
}

TEST_F(renderer_test, no_color_sends_no_colour) {
    EXPECT_EQ(run({80, 25, false}, {1, 1}, {{7, "a"}, {8, ". "}, {15, "O"}}),
              std::string(opening) + "\x1b[1H\x1b[0ma. O");
}

TEST_F(renderer_test, nothing_wraps_by_itself_and_rows_are_reached_by_position) {
    // Until the margins are set, a line feed could scroll margins that an
    // earlier program left, so the next row is reached by its position.
    EXPECT_EQ(run(standard, {5, 79}, {{7, "ab"}, {7, "c"}, {8, ".\r\n"}, {7, "d"}}),
              std::string(opening) + "\x1b[5;79H\x1b[0;37;40mab\x1b[6Hc\x1b[90m.\x1b[8H\x1b[37md");
}

TEST_F(renderer_test, once_the_margins_are_set_the_next_row_is_cr_lf) {
    // Code 11 takes the cursor home, above the bottom margin.
    EXPECT_EQ(run(standard, {24, 80}, {{7, "a"}, {7, "b"}, {7, "\x0bx\r"}, {7, "y"}}),
              std::string(opening) + "\x1b[24;80H\x1b[0;37;40ma" + "\x1b[1;24r\x1b[24H\r\nb" +
                  "\x1b[1Hx\r\ny");
}

TEST_F(renderer_test, the_window_scrolls_inside_the_margins_above_the_last_row) {
    EXPECT_EQ(run(standard, {24, 80}, {{7, "a"}, {7, "b"}, {7, std::string(79, 'c')}, {7, "d"}}),
              std::string(opening) + "\x1b[24;80H\x1b[0;37;40ma" + "\x1b[1;24r\x1b[24H\r\nb" +
                  std::string(79, 'c') + "\r\nd");
}

TEST_F(renderer_test, a_start_on_the_last_row_scrolls_first) {
    EXPECT_EQ(run(standard, {25, 1}, {{8, "a"}}),
              std::string(opening) + "\x1b[1;24r\x1b[0;37;40m\x1b[24H\r\n\x1b[90ma");
}

TEST_F(renderer_test, the_reset_clears_the_terminal_and_starts_at_the_top) {
    EXPECT_EQ(run({80, 24, true}, {10, 17}, {{7, "a"}}),
              std::string(opening) + "\x1b[0;37;40m\x1b[2J\x1b[1Ha");
}

TEST_F(renderer_test, cells_beyond_the_terminal_are_not_drawn) {
    // A 40-column screen on a 60-column terminal 20 rows high: the reset
    // case, whose window runs below the terminal's last row.
    std::string sent = run({60, 20, true}, {1, 1}, {{7, std::string(40, 'a')}});
    EXPECT_EQ(sent, std::string(opening) + "\x1b[0;37;40m\x1b[2J\x1b[1H" + std::string(40, 'a'));
    os.written.clear();
    // The same screen on a terminal 30 columns wide: the rest of the row
    // falls off its edge.
    sent = run({30, 20, true}, {1, 1}, {{7, std::string(40, 'a')}});
    EXPECT_EQ(sent, std::string(opening) + "\x1b[0;37;40m\x1b[2J\x1b[1H" + std::string(30, 'a'));
}

TEST_F(renderer_test, a_row_that_scrolls_into_a_short_terminal_is_painted_from_the_model) {
    // 80 x 25 model on 20 rows, the reset case: every cell is known after
    // the clear, and rows 21..24 are off the terminal. Row 21 gets "xy",
    // then three scrolls bring it and two blank rows into row 20.
    terminal_renderer renderer(output, {80, 20, true});
    console screen{{}, renderer, output};
    start_screen(screen.state, {80, 20, screen_position{1, 1}});
    EXPECT_TRUE(set_foreground(screen, 7).is_ok());
    screen.state.cursor_row = 21;
    EXPECT_TRUE(write_text(screen, bytes_of("xy")).result.is_ok());
    screen.state.cursor_row = 24;
    screen.state.cursor_column = 1;
    output.flush();
    os.written.clear();
    new_line(screen);
    new_line(screen);
    new_line(screen);
    output.flush();
    const std::string blanks(80, ' ');
    EXPECT_EQ(os.written[1],
              "\x1b[1;20r\x1b[20H\r\nxy" + blanks.substr(2) + "\r\n" + blanks + "\r\n" + blanks);
}

TEST_F(renderer_test, the_end_gives_the_terminal_back_in_order) {
    EXPECT_EQ(run(standard, {7, 10}, {{7, "xy"}}, true),
              std::string(opening) +
                  "\x1b[7;10H\x1b[0;37;40mxy\x1b[r\x1b[?7h\x1b[0m\x1b[7;12H\r\n\x1b[?25h");
}

// The end leaves the cursor in column 1, on the row below the text unless
// the text's cursor already stood in column 1, so the shell's prompt gets a
// line of its own. A pending wrap is cancelled by the CR, and the LF takes
// the cursor where the wrap would have.
struct end_case {
    const char* name;
    terminal_settings terminal;
    screen_position start;
    std::string text;
    std::string_view sent_at_the_end;
};
void PrintTo(const end_case& c, std::ostream* out) { *out << c.name; }

class the_end_puts_the_cursor : public renderer_test,
                                public ::testing::WithParamInterface<end_case> {};

TEST_P(the_end_puts_the_cursor, in_column_1) {
    const end_case& c = GetParam();
    const std::string sent = run(c.terminal, c.start, {{7, c.text}}, true);
    EXPECT_TRUE(sent.ends_with(c.sent_at_the_end)) << sent;
}

INSTANTIATE_TEST_SUITE_P(
    molpe, the_end_puts_the_cursor,
    ::testing::Values(
        end_case{"below_the_text", standard, {7, 10}, "xy", "\x1b[7;12H\r\n\x1b[?25h"},
        end_case{"after_a_pending_wrap", standard, {7, 79}, "xy", "\x1b[7;80H\r\n\x1b[?25h"},
        end_case{"after_a_line_break_where_it_stands",
                 standard,
                 {7, 10},
                 "x.\r\n",
                 "\x1b[0m\x1b[9H\x1b[?25h"},
        end_case{"after_a_pending_wrap_on_the_last_text_row",
                 standard,
                 {24, 79},
                 "xy",
                 "\x1b[24;80H\r\n\x1b[?25h"},
        end_case{"after_a_wrap_pending_inside_a_wider_terminal",
                 {60, 30, true},
                 {1, 1},
                 std::string(40, 'a'),
                 "\x1b[1;41H\r\n\x1b[?25h"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(renderer_test, bytes_show_as_their_code_page_437_glyphs) {
    const std::string sent =
        run(standard, {1, 1}, {{7, "\x01\xB0\xE1\x7F"}, {7, std::string(1, '\0')}});
    EXPECT_EQ(sent, std::string(opening) + "\x1b[1H\x1b[0;37;40m\u263A\u2591\u00DF\u2302 ");
}

TEST(cp437, the_glyphs_of_the_upper_half_and_the_pictures) {
    struct glyph_case {
        std::uint8_t byte;
        char32_t code_point;
    };
    const std::vector<glyph_case> cases = {
        {0x00, 0x0020}, {0x01, 0x263A}, {0x0A, 0x25D9}, {0x1F, 0x25BC}, {0x20, 0x0020},
        {0x41, 0x0041}, {0x7E, 0x007E}, {0x7F, 0x2302}, {0x80, 0x00C7}, {0x9E, 0x20A7},
        {0xB3, 0x2502}, {0xC9, 0x2554}, {0xDB, 0x2588}, {0xE1, 0x00DF}, {0xE6, 0x00B5},
        {0xF9, 0x2219}, {0xFA, 0x00B7}, {0xFE, 0x25A0}, {0xFF, 0x00A0},
    };
    for (const glyph_case& test : cases) {
        EXPECT_EQ(cp437_code_point(test.byte), test.code_point) << static_cast<int>(test.byte);
    }
    // Every glyph decodes back to its code point.
    for (int byte = 0; byte < 256; ++byte) {
        const utf8_glyph& glyph = cp437_glyph(static_cast<std::uint8_t>(byte));
        char32_t decoded = 0;
        if (glyph.length == 1) {
            decoded = glyph.bytes[0];
        } else if (glyph.length == 2) {
            decoded =
                static_cast<char32_t>(((glyph.bytes[0] & 0x1F) << 6) | (glyph.bytes[1] & 0x3F));
        } else {
            decoded =
                static_cast<char32_t>(((glyph.bytes[0] & 0x0F) << 12) |
                                      ((glyph.bytes[1] & 0x3F) << 6) | (glyph.bytes[2] & 0x3F));
        }
        EXPECT_EQ(decoded, cp437_code_point(static_cast<std::uint8_t>(byte))) << byte;
    }
}

// The whole code page: 0x00 as a blank, the pictures of the PC's character
// generator for 0x01..0x1F and 0x7F, ASCII, and the PC's upper half.
// clang-format off
constexpr std::array<char32_t, 256> code_page_437 = {
        0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00..07
        0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08..0F
        0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10..17
        0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18..1F
        0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20..27
        0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28..2F
        0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30..37
        0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38..3F
        0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40..47
        0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48..4F
        0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50..57
        0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58..5F
        0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60..67
        0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68..6F
        0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70..77
        0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78..7F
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
// clang-format on

TEST(cp437, every_byte_shows_its_glyph_and_each_glyph_reads_back_as_its_byte) {
    for (int byte = 0; byte < 256; ++byte) {
        const auto b = static_cast<std::uint8_t>(byte);
        EXPECT_EQ(cp437_code_point(b), code_page_437[b]) << "byte " << byte;
        // 0x00 shares the blank with 0x20, and a typed blank is 0x20.
        const std::uint8_t typed = byte == 0 ? 0x20 : b;
        EXPECT_EQ(cp437_byte(code_page_437[b]), std::optional<std::uint8_t>(typed))
            << "byte " << byte;
    }
    // Characters the code page lacks have no byte, whatever they resemble.
    for (const char32_t missing : {0x00B3, 0x00B9, 0x00A4, 0x0080, 0x20AC, 0x263D, 0x2303}) {
        EXPECT_EQ(cp437_byte(missing), std::nullopt) << std::hex << static_cast<int>(missing);
    }
}

}  // namespace
}  // namespace molpe
