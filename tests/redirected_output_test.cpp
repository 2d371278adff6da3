/*
 * Checks the path text takes when output is redirected: the fixture places the cursor at row 10,
 * column 17, turns redirection on, and the tests compare the bytes that arrive in os.written[1].
 * Text may wait in a buffer, so sent() flushes before it reads. Line breaking follows a redirect
 * column of its own, while the cursor, the cells and the display stay untouched.
 */
#include "console/screen/redirected_output.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "console_fixture.h"
#include "generator/generator.h"

namespace molpe {
namespace {

using testing::console_fixture;
using testing::program_exit;
using testing::screen_io;

struct redirected_test : ::testing::Test, console_fixture {
    redirected_test() {
        start_at(10, 17);
        test_redirection(screen.state, false);
    }
    std::string sent() {
        output.flush();
        return os.written[1];
    }
};

TEST_F(redirected_test, line_ends_are_cr_lf_and_nul_is_not_written) {
    write("ab");
    write("\r");
    write("\n");
    // The explicit length keeps the NUL and the d in the string. Columns count from 1, so "cd" on
    // a fresh line leaves 3.
    write(std::string("c\0d", 3));
    EXPECT_EQ(sent(), "ab\r\n\r\ncd");
    EXPECT_EQ(screen.state.redirect_column, 3);
}

TEST_F(redirected_test, the_fit_rule_counts_the_redirect_column) {
    const std::string row(79, 'x');
    write(row);
    write(", ");  // one column left for two bytes
    write(".\r\n");
    EXPECT_EQ(sent(), row + "\r\n, .\r\n\r\n");
}

TEST_F(redirected_test, the_screen_is_left_alone) {
    set_foreground(screen, 8);
    write("ab\r\n");
    EXPECT_EQ(cursor(), (screen_position{10, 17}));
    EXPECT_EQ(row_text(10), row_of(""));
    EXPECT_TRUE(display.calls.empty());
    EXPECT_EQ(screen.state.current_attribute, 0x08);
}

TEST_F(redirected_test, a_failed_write_is_reported) {
    os.write_errors[1] = ENOSPC;
    write("ab");
    EXPECT_EQ(output.flush(), ENOSPC);
    // The error stays: this write reports it with no further flush by the test.
    EXPECT_EQ(write("c"), ENOSPC);
}

TEST_F(redirected_test, a_failed_write_is_reported_by_the_write_that_made_it) {
    os.write_errors[1] = EPIPE;
    const std::string row(40, 'x');
    int failed = 0;
    // Nothing here flushes, so the error has to surface from a write once enough text has piled
    // up; 200 rows bound the loop at 8000 bytes.
    for (int i = 0; i < 200 && failed == 0; ++i) failed = write(row);
    EXPECT_EQ(failed, EPIPE);
}

TEST_F(redirected_test, the_first_line_of_the_stream) {
    start_at(1, 1);
    test_redirection(screen.state, false);
    screen_io io(screen);
    generator g{{}, {}, io, os};
    while (!io.line_ended) run_cycle(g);
    // Rows break after exactly 80 bytes, even inside a word.
    EXPECT_EQ(sent(),
              "ycib gmz. akor! ijsxcuiexrzpjsctogxtetva, . Odwcki dseivyujunudmudpyu, Eukuxdgnv"
              "\r\n"
              "pcj. Vmcfyzcgrpzexr, yazsxxcaefryxqkqaomvn, jygzekywplrmbiqrrxanwqnidff. Chezjfx"
              "\r\n"
              "wffjsxajrtq.\r\n\r\n");
}

}  // namespace
}  // namespace molpe
