/*
 * Checks the screen model: where text lands, when lines wrap or scroll, and which calls reach the
 * display. Text and colour changes go through the screen, which updates its cells, cursor and
 * attribute in screen.state and passes the visible effect on to the display, whose calls are
 * recorded as strings. The last screen row lies outside the scrolling window, so on 25 rows the
 * text stays in rows 1 to 24. A start must come first, as it sets the size and cursor and leaves
 * work such as a scroll or a clear pending until the first output.
 */
#include "console/screen/screen.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "console_fixture.h"
#include "generator/generator.h"

namespace molpe {
namespace {

using testing::console_fixture;
using testing::program_exit;
using testing::screen_io;
using testing::unwritten_mark;

struct screen_test : ::testing::Test, console_fixture {};

TEST_F(screen_test, an_empty_text_changes_nothing_and_does_not_activate) {
    start_at(10, 17);
    // A copy from before the write, so that all cells can be compared afterwards.
    const console_state before = screen.state;
    EXPECT_TRUE(write("").is_ok());
    EXPECT_FALSE(screen.state.screen_active);
    EXPECT_EQ(cursor(), (screen_position{10, 17}));
    EXPECT_EQ(screen.state.cells, before.cells);
    EXPECT_TRUE(display.calls.empty());
}

TEST_F(screen_test, a_letter_in_the_last_column_leaves_a_pending_wrap) {
    start_at(5, 80);
    EXPECT_TRUE(write("q").is_ok());
    // Column 81 stands for a wrap that is due but not done. The row changes only when the next
    // character arrives, so a full row alone neither moves down nor scrolls.
    EXPECT_EQ(cursor(), (screen_position{5, 81}));
    EXPECT_TRUE(write("p").is_ok());
    EXPECT_EQ(screen.state.at(5, 80).character, 'q');
    EXPECT_EQ(row_text(6), row_of("p"));
    EXPECT_EQ(cursor(), (screen_position{6, 2}));
}

// The fit rule: each case starts from row 5 at the column, with the text.
struct fit_case {
    int column;
    std::string text;
    // Index 0 is row 5, hence the row - 5 in the comparison.
    std::vector<std::string> rows_5_to_8;
    screen_position cursor_after;
};

// A text that needs more columns than the row has left starts on a new line as a whole. The count
// is in bytes and includes control bytes, so the '.' of ".\r\n" needs three columns free although
// it shows as one.
TEST_F(screen_test, the_fit_rule) {
    // The marks fill the columns to the left of the start: 79 of them for a start at column 80.
    const std::string before_80(79, unwritten_mark);
    const std::string before_79(78, unwritten_mark);
    const std::string before_78(77, unwritten_mark);
    const std::string nothing(80, unwritten_mark);
    const std::vector<fit_case> cases = {
        // One column left, two bytes: both go to the next row.
        {80, ", ", {nothing, row_of(", "), nothing, nothing}, {6, 3}},
        // Two columns left, two bytes: they fit, with a pending wrap after.
        {79, ", ", {before_79 + ", ", nothing, nothing, nothing}, {5, 81}},
        // Two columns left, three bytes: a new line, '.', then two more.
        {79, ".\r\n", {nothing, row_of("."), nothing, nothing}, {8, 1}},
        // Three columns left: '.' in place, then two new lines.
        {78, ".\r\n", {before_78 + ".~~", nothing, nothing, nothing}, {7, 1}},
        {80, "x", {before_80 + "x", nothing, nothing, nothing}, {5, 81}},
    };
    for (const fit_case& test : cases) {
        // Every case needs a fresh screen, because the expected rows contain the marks of cells
        // that were not written.
        start_at(5, test.column);
        EXPECT_TRUE(write(test.text).is_ok());
        for (int row = 5; row <= 8; ++row) {
            EXPECT_EQ(row_text(row), test.rows_5_to_8[row - 5])
                << "column " << test.column << ", row " << row;
        }
        EXPECT_EQ(cursor(), test.cursor_after) << "column " << test.column;
    }
}

// The text is longer than any row, but at column 1 a new line in front would gain nothing and only
// leave row 5 empty. So 80 letters fill row 5, the wrap happens at the 81st, and the last five end
// with the cursor at column 6.
TEST_F(screen_test, at_column_1_a_long_text_wraps_by_the_pending_wrap_alone) {
    start_at(5, 1);
    const std::string text(85, 'a');
    EXPECT_TRUE(write(text).is_ok());
    EXPECT_EQ(row_text(5), std::string(80, 'a'));
    EXPECT_EQ(row_text(6), row_of("aaaaa"));
    EXPECT_EQ(cursor(), (screen_position{6, 6}));
}

// Both the carriage return and the line feed start a new line, and on row 24 each of them scrolls.
// What stood on row 24 therefore ends on row 22, with two blank rows below it.
TEST_F(screen_test, a_line_break_on_the_last_window_row_scrolls_twice) {
    start_at(24, 10);
    screen.state.at(24, 1) = {'o', light_grey_on_black, true};
    // A colour other than the start colour shows that the scrolled-in rows take the current
    // attribute.
    EXPECT_TRUE(set_foreground(screen, 8).is_ok());
    EXPECT_TRUE(write(".\r\n").is_ok());
    EXPECT_EQ(screen.state.at(22, 1).character, 'o');
    EXPECT_EQ(screen.state.at(22, 10).character, '.');
    for (const int row : {23, 24}) {
        for (int column = 1; column <= 80; ++column) {
            ASSERT_EQ(screen.state.at(row, column), (cell{' ', 0x08, true}))
                << row << "," << column;
        }
    }
    EXPECT_EQ(cursor(), (screen_position{24, 1}));
    // Row 25 is below the window and takes no part in the scrolling.
    EXPECT_EQ(row_text(25), row_of(""));
}

// Row 25 is outside the window, so the cursor is placed on row 24 and one scroll is owed. The
// scroll is made before the new colour takes effect: the blank row gets 0x07, and only the text
// after it gets 0x08.
TEST_F(screen_test, a_start_on_the_last_row_scrolls_once_at_the_first_colour_step) {
    start_at(25, 1);
    EXPECT_EQ(cursor(), (screen_position{24, 1}));
    EXPECT_TRUE(screen.state.scroll_pending);
    screen.state.at(2, 1) = {'o', light_grey_on_black, true};
    EXPECT_TRUE(set_foreground(screen, 8).is_ok());
    EXPECT_EQ(screen.state.at(1, 1).character, 'o');
    EXPECT_EQ(screen.state.at(24, 1), (cell{' ', 0x07, true}));
    EXPECT_EQ(display.calls, std::vector<std::string>{"scroll 7"});
    EXPECT_TRUE(write("ab").is_ok());
    EXPECT_EQ(screen.state.at(24, 1), (cell{'a', 0x08, true}));
    EXPECT_EQ(row_text(25), row_of(""));
}

TEST_F(screen_test, a_start_inside_the_window_writes_where_the_cursor_stood) {
    start_at(10, 17);
    EXPECT_TRUE(set_foreground(screen, 7).is_ok());
    EXPECT_TRUE(write("ab").is_ok());
    EXPECT_EQ(row_text(10),
              std::string(16, unwritten_mark) + "ab" + std::string(62, unwritten_mark));
    // Both letters go to the display in one call, with no scroll or clear before them.
    EXPECT_EQ(display.calls, std::vector<std::string>{"cells 10,17 ab 7"});
}

// Colours up to 15 are the attribute itself. In 23, which is 16 + 7, the 16 moves to the top bit:
// 0x80 + 0x07 gives 0x87.
TEST_F(screen_test, the_colours_of_the_generator) {
    start_at(1, 1);
    for (const auto& [colour, attribute] :
         std::vector<std::pair<int, int>>{{15, 0x0F}, {8, 0x08}, {7, 0x07}, {23, 0x87}}) {
        EXPECT_TRUE(set_foreground(screen, colour).is_ok());
        EXPECT_EQ(screen.state.current_attribute, attribute) << colour;
    }
    EXPECT_TRUE(set_foreground(screen, 8).is_ok());
    EXPECT_TRUE(write("! ").is_ok());
    // The blank carries the colour as well, although no foreground shows in it.
    EXPECT_EQ(screen.state.at(1, 2), (cell{' ', 0x08, true}));
}

TEST_F(screen_test, the_end_shows_the_cursor_one_past_the_last_column_with_a_wrap_pending) {
    start_at(7, 79);
    EXPECT_TRUE(write("xy").is_ok());
    end_screen(screen);
    // The pending wrap is not carried out at the end, so the display is given column 81 as it
    // stands.
    EXPECT_EQ(display.calls.back(), "show 7,81");
}

TEST_F(screen_test, the_end_does_nothing_when_the_screen_never_became_active) {
    start_at(7, 1);
    EXPECT_TRUE(write("").is_ok());
    end_screen(screen);
    EXPECT_TRUE(display.calls.empty());
}

// A screen of 24 rows is not accepted, so the reported cursor is ignored and the start is at (1,
// 1). The clear waits for the first output, and a colour change already counts as one.
TEST_F(screen_test, a_reset_clears_the_screen_at_the_first_output) {
    start_screen(screen.state, {80, 24, screen_position{10, 17}});
    EXPECT_TRUE(screen.state.mode_reset_pending);
    EXPECT_EQ(cursor(), (screen_position{1, 1}));
    EXPECT_TRUE(set_foreground(screen, 7).is_ok());
    EXPECT_EQ(display.calls, std::vector<std::string>{"clear"});
    // The clear reaches row 25 too, unlike a scroll.
    EXPECT_EQ(screen.state.at(25, 80), (cell{' ', 0x07, true}));
    EXPECT_TRUE(write("a").is_ok());
    EXPECT_EQ(screen.state.at(1, 1).character, 'a');
}

struct size_case {
    int columns;
    int rows;
    // Empty when the cursor position is not known, which forces a reset even at an accepted size.
    std::optional<screen_position> cursor;
    int width;
    int height;
    bool reset;
    screen_position start;
};

// An accepted size is kept along with its cursor, except that a cursor on the last row moves up
// into the window: (50, 3) becomes (49, 3). Any other size here falls back to 25 rows, with 40
// columns for the widths 60 and 79 and 80 columns for the rest.
TEST_F(screen_test, the_accepted_sizes_and_the_reset) {
    const std::optional<screen_position> at_10_17 = screen_position{10, 17};
    const std::vector<size_case> cases = {
        {80, 25, at_10_17, 80, 25, false, {10, 17}},
        {40, 25, at_10_17, 40, 25, false, {10, 17}},
        {80, 43, at_10_17, 80, 43, false, {10, 17}},
        {80, 50, screen_position{50, 3}, 80, 50, false, {49, 3}},
        {40, 50, at_10_17, 40, 50, false, {10, 17}},
        {80, 25, screen_position{3, 81}, 80, 25, false, {3, 81}},  // a wrap was pending
        {80, 25, std::nullopt, 80, 25, true, {1, 1}},              // no answer
        {80, 24, at_10_17, 80, 25, true, {1, 1}},
        {100, 30, at_10_17, 80, 25, true, {1, 1}},
        {60, 30, at_10_17, 40, 25, true, {1, 1}},
        {79, 25, at_10_17, 40, 25, true, {1, 1}},
        {39, 25, at_10_17, 80, 25, true, {1, 1}},
        {132, 50, at_10_17, 80, 25, true, {1, 1}},
        {0, 0, std::nullopt, 80, 25, true, {1, 1}},
    };
    for (const size_case& test : cases) {
        start_screen(screen.state, {test.columns, test.rows, test.cursor});
        const console_state& s = screen.state;
        const std::string name = std::to_string(test.columns) + "x" + std::to_string(test.rows);
        EXPECT_EQ(s.screen_width, test.width) << name;
        EXPECT_EQ(s.screen_height, test.height) << name;
        // The last row is always left out of the window.
        EXPECT_EQ(s.window_bottom, test.height - 1) << name;
        EXPECT_EQ(s.mode_reset_pending, test.reset) << name;
        EXPECT_EQ(cursor(), test.start) << name;
        EXPECT_EQ(s.current_attribute, 0x07) << name;
        EXPECT_FALSE(s.screen_active) << name;
    }
}

// Each control code from (10, 5), with what it leaves.
struct control_case {
    std::string text;
    screen_position start;
    screen_position cursor_after;
};

// Moves right and left run on across row ends, but stop at the window's first and last cell
// instead of scrolling. Up and down keep the column and stop at the edge rows. Tab stops are at
// columns 9, 17 and so on; from column 79 the tab fills the row and leaves a pending wrap at 81.
TEST_F(screen_test, the_cursor_moves_of_the_control_codes) {
    const std::vector<control_case> cases = {
        {"\x0A", {10, 5}, {11, 1}},   {"\x0D", {10, 5}, {11, 1}}, {"\x0D\x0A", {10, 5}, {12, 1}},
        {"\x0B", {10, 5}, {1, 1}},    {"\x1C", {10, 5}, {10, 6}}, {"\x1C", {10, 80}, {11, 1}},
        {"\x1C", {24, 80}, {24, 80}}, {"\x1D", {10, 5}, {10, 4}}, {"\x1D", {10, 1}, {9, 80}},
        {"\x1D", {1, 1}, {1, 1}},     {"\x1E", {10, 5}, {9, 5}},  {"\x1E", {1, 5}, {1, 5}},
        {"\x1F", {10, 5}, {11, 5}},   {"\x1F", {24, 5}, {24, 5}}, {"\x09", {10, 5}, {10, 9}},
        {"\x09", {10, 9}, {10, 17}},  {"\x09", {10, 1}, {10, 9}}, {"\x09", {10, 79}, {10, 81}},
        {"\x07", {10, 5}, {10, 5}},
    };
    for (const control_case& test : cases) {
        start_at(test.start.row, test.start.column);
        display.calls.clear();
        EXPECT_TRUE(write(test.text).is_ok());
        EXPECT_EQ(cursor(), test.cursor_after)
            << "code " << static_cast<int>(test.text[0]) << " from " << test.start.row << ","
            << test.start.column;
    }
}

TEST_F(screen_test, no_cursor_move_scrolls) {
    start_at(24, 80);
    // A scroll would push this mark off the top row, so finding it there afterwards proves that
    // none took place.
    screen.state.at(1, 1) = {'o', light_grey_on_black, true};
    // One at a time: as one text of two bytes the fit rule would start a
    // new line in front of them.
    EXPECT_TRUE(write("\x1C").is_ok());
    EXPECT_TRUE(write("\x1F").is_ok());
    EXPECT_EQ(screen.state.at(1, 1).character, 'o');
    EXPECT_EQ(cursor(), (screen_position{24, 80}));
}

TEST_F(screen_test, a_tab_writes_blanks_to_the_next_stop) {
    start_at(10, 5);
    EXPECT_TRUE(set_foreground(screen, 8).is_ok());
    EXPECT_TRUE(write("\x09").is_ok());
    // From column 5 the next stop is 9, so columns 5 to 8 become blanks in the current colour.
    EXPECT_EQ(row_text(10),
              std::string(4, unwritten_mark) + "    " + std::string(72, unwritten_mark));
    EXPECT_EQ(screen.state.at(10, 8).attribute, 0x08);
}

TEST_F(screen_test, the_bell_writes_nothing) {
    start_at(10, 5);
    EXPECT_TRUE(write("\x07").is_ok());
    EXPECT_EQ(display.calls, std::vector<std::string>{"bell"});
    // The bell goes to the display without making the screen active, so a program that only rings
    // it has no screen to end.
    EXPECT_FALSE(screen.state.screen_active);
}

TEST_F(screen_test, a_form_feed_blanks_every_row_and_homes_the_cursor) {
    start_at(10, 5);
    EXPECT_TRUE(set_foreground(screen, 8).is_ok());
    EXPECT_TRUE(write("\x0C").is_ok());
    EXPECT_EQ(cursor(), (screen_position{1, 1}));
    // Unlike a scroll, the form feed also blanks the row below the window, in the current colour.
    EXPECT_EQ(screen.state.at(25, 80), (cell{' ', 0x08, true}));
    EXPECT_EQ(screen.state.at(1, 1), (cell{' ', 0x08, true}));
    EXPECT_EQ(display.calls.back(), "blank 8");
}

// Backspace, escape and NUL have no control meaning here: each takes one cell and moves the cursor
// on by one. The explicit length of 4 keeps the final NUL in the string.
TEST_F(screen_test, other_control_bytes_are_glyphs) {
    start_at(10, 5);
    EXPECT_TRUE(write(std::string("\x01\x08\x1B\x00", 4)).is_ok());
    EXPECT_EQ(screen.state.at(10, 5).character, 0x01);
    EXPECT_EQ(screen.state.at(10, 6).character, 0x08);
    EXPECT_EQ(screen.state.at(10, 7).character, 0x1B);
    EXPECT_EQ(screen.state.at(10, 8).character, 0x00);
    EXPECT_EQ(cursor(), (screen_position{10, 9}));
}

// Error 5: each call is made on a fresh screen with colours 7 on 0.
TEST_F(screen_test, foregrounds_out_of_range_raise_error_5_and_change_nothing) {
    // 256 is included because it would pass as colour 0 if it were cut to eight bits before the
    // range check.
    for (const int colour : {32, -1, 256}) {
        start_at(1, 1);
        const status set = set_foreground(screen, colour);
        EXPECT_EQ(set.kind, outcome::error) << colour;
        EXPECT_EQ(set.message_id, 0x1005) << colour;
        EXPECT_EQ(screen.state.foreground_colour, 7) << colour;
        EXPECT_EQ(screen.state.current_attribute, 0x07) << colour;
    }
}

// Runs the generator from its default state until its first line ends. Words split at column 80,
// as in "Eukuxdgnv" and "pcj", because the fit rule sees only the text of one write and not the
// whole word.
TEST_F(screen_test, the_first_line_of_the_stream) {
    start_at(1, 1);
    screen_io io(screen);
    generator g{{}, {}, io, os};
    while (!io.line_ended) ASSERT_TRUE(run_cycle(g).is_ok());
    EXPECT_EQ(row_text(1),
              "ycib gmz. akor! ijsxcuiexrzpjsctogxtetva, . Odwcki dseivyujunudmudpyu, Eukuxdgnv");
    EXPECT_EQ(row_text(2),
              "pcj. Vmcfyzcgrpzexr, yazsxxcaefryxqkqaomvn, jygzekywplrmbiqrrxanwqnidff. Chezjfx");
    EXPECT_EQ(row_text(3), row_of("wffjsxajrtq."));
    EXPECT_EQ(row_text(4), row_of(""));
    // The final '.' on row 3 is followed by two new lines, so row 4 stays empty and the cursor is
    // on row 5.
    EXPECT_EQ(cursor(), (screen_position{5, 1}));
    EXPECT_EQ(screen.state.at(1, 1).attribute, 0x07);
    EXPECT_EQ(screen.state.at(1, 9).attribute, 0x08);   // '.'
    EXPECT_EQ(screen.state.at(1, 10).attribute, 0x08);  // its blank
    EXPECT_EQ(screen.state.at(1, 45).attribute, 0x0F);  // 'O'
}

}  // namespace
}  // namespace molpe
