/*
 * Checks console output when it is redirected: bytes go through a buffer to the stream, while the
 * screen model and the display stay untouched. Line width is still respected, through a column
 * count that is separate from the cursor. Because of the buffer, a failing stream shows up only
 * when the buffer is flushed or fills.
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
        // The cursor starts away from column 1, so a test would notice if the redirect column were
        // taken from it.
        start_at(10, 17);
        set_output_redirected(screen.state, true);
    }
    // Flushes first, since written text may still be waiting in the buffer.
    std::string sent() {
        output.flush();
        return os.written[1];
    }
};

TEST_F(redirected_test, line_ends_are_cr_lf_and_nul_is_not_written) {
    EXPECT_TRUE(write("ab").is_ok());
    EXPECT_TRUE(write("\r").is_ok());
    EXPECT_TRUE(write("\n").is_ok());
    // The explicit length keeps the NUL in the string. It is dropped from the output and takes no
    // column: c and d move the count from 1 to 3.
    EXPECT_TRUE(write(std::string("c\0d", 3)).is_ok());
    EXPECT_EQ(sent(), "ab\r\n\r\ncd");
    EXPECT_EQ(screen.state.redirect_column, 3);
}

TEST_F(redirected_test, the_fit_rule_counts_the_redirect_column) {
    const std::string row(79, 'x');
    EXPECT_TRUE(write(row).is_ok());
    EXPECT_TRUE(write(", ").is_ok());  // one column left for two bytes
    EXPECT_TRUE(write(".\r\n").is_ok());
    EXPECT_EQ(sent(), row + "\r\n, .\r\n\r\n");
}

TEST_F(redirected_test, the_screen_is_left_alone) {
    EXPECT_TRUE(set_foreground(screen, 8).is_ok());
    EXPECT_TRUE(write("ab\r\n").is_ok());
    EXPECT_EQ(cursor(), (screen_position{10, 17}));
    EXPECT_EQ(row_text(10), row_of(""));
    EXPECT_TRUE(display.calls.empty());
    // The colour is still recorded, although nothing is displayed.
    EXPECT_EQ(screen.state.current_attribute, 0x08);
}

TEST_F(redirected_test, a_failed_write_is_reported) {
    os.write_errors[1] = ENOSPC;
    // This succeeds because the bytes only reach the buffer; the flush meets the error, and the
    // next write reports it.
    EXPECT_TRUE(write("ab").is_ok());
    EXPECT_EQ(output.flush(), ENOSPC);
    EXPECT_EQ(write("c").message_id, numbered_error(57));
}

TEST_F(redirected_test, a_failed_write_is_reported_by_the_write_that_made_it) {
    os.write_errors[1] = EPIPE;
    const std::string row(40, 'x');
    status failed = status::ok();
    int writes = 0;
    // The limit of 200 writes ends the loop even if no failure is ever reported.
    while (writes < 200 && failed.is_ok()) {
        failed = write(row);
        ++writes;
    }
    EXPECT_EQ(failed.kind, outcome::error);
    EXPECT_EQ(failed.message_id, numbered_error(57));
    EXPECT_EQ(os.written[1], "") << "nothing got through";
    EXPECT_GT(writes, 1) << "the buffer gathers before it writes";
}

TEST_F(redirected_test, the_first_line_of_the_stream) {
    start_at(1, 1);
    set_output_redirected(screen.state, true);
    screen_io io(screen);
    generator g{{}, {}, io, os};
    while (!io.line_ended) ASSERT_TRUE(run_cycle(g).is_ok());
    EXPECT_EQ(sent(),
              "ycib gmz. akor! ijsxcuiexrzpjsctogxtetva, . Odwcki dseivyujunudmudpyu, Eukuxdgnv"
              "\r\n"
              "pcj. Vmcfyzcgrpzexr, yazsxxcaefryxqkqaomvn, jygzekywplrmbiqrrxanwqnidff. Chezjfx"
              "\r\n"
              "wffjsxajrtq.\r\n\r\n");
}

}  // namespace
}  // namespace molpe
