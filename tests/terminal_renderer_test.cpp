#include "console/screen/terminal_renderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/cp437.h"
#include "console_fixture.h"

namespace molpe {
namespace {

using testing::bytes_of;
using testing::throwing_end;

// The model drawing through the renderer onto the fake's standard output.
struct renderer_test : ::testing::Test {
    testing::fake_platform os;
    output_buffer output{os, os, std_handle::output};
    throwing_end end;

    std::string run(terminal_settings terminal, screen_position start,
                    const std::vector<std::pair<int, std::string>>& steps, bool end_it = false) {
        terminal_renderer renderer(output, terminal);
        console screen{{}, renderer, output, end};
        start_screen(screen.state, {terminal.columns, terminal.rows, start});
        for (const auto& [colour, text] : steps) {
            if (colour >= 0) set_foreground(screen, colour);
            write_text(screen, bytes_of(text));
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
    console screen{{}, renderer, output, end};
    start_screen(screen.state, {80, 20, screen_position{1, 1}});
    set_foreground(screen, 7);
    screen.state.cursor_row = 21;
    write_text(screen, bytes_of("xy"));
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
    EXPECT_EQ(
        run(standard, {7, 10}, {{7, "xy"}}, true),
        std::string(opening) + "\x1b[7;10H\x1b[0;37;40mxy\x1b[r\x1b[?7h\x1b[0m\x1b[7;12H\x1b[?25h");
}

// The cursor cannot be put past the last column, so the last cell is drawn
// again with autowrap on: the terminal's own wrap is then pending, and the
// shell's next output starts on the next row.
TEST_F(renderer_test, the_end_leaves_the_terminal_a_pending_wrap_in_the_last_column) {
    EXPECT_EQ(
        run(standard, {7, 79}, {{7, "xy"}}, true),
        std::string(opening) + "\x1b[7;79H\x1b[0;37;40mxy\x1b[r\x1b[?7h\x1b[7;80Hy\x1b[0m\x1b[?25h");
}

TEST_F(renderer_test, the_end_shows_a_pending_wrap_one_past_the_last_column_where_there_is_one) {
    const std::string sent = run({60, 30, true}, {1, 1}, {{7, std::string(40, 'a')}}, true);
    EXPECT_TRUE(sent.ends_with("\x1b[r\x1b[?7h\x1b[0m\x1b[1;41H\x1b[?25h")) << sent;
}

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

}  // namespace
}  // namespace molpe
