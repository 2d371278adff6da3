#include "console/screen/terminal_console.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "console_fixture.h"
#include "scripted_reply.h"

namespace molpe {
namespace {

using testing::bytes_of;
using testing::fake_platform;
using testing::scripted_reply;

struct terminal_console_test : ::testing::Test {
    fake_platform os;
    terminal_console console{os};
    // The terminal's answer to the cursor query.
    scripted_reply reply;

    terminal_console_test() {
        os.terminals = {{0, true}, {1, true}, {2, true}};
        reply.cursor = screen_position{10, 17};
    }
    // The take-over as the program runs it: the redirection test follows.
    void take_over(const display_settings& wanted = {}) {
        console.take_over(wanted, reply);
        console.set_output_redirected();
    }
    // The end as the program runs it: the screen, then the input mode.
    call_result give_back() {
        const call_result failed = console.end_screen();
        EXPECT_TRUE(console.give_back_input().ok());
        return failed;
    }
};

TEST_F(terminal_console_test, takes_over_where_the_cursor_stands) {
    take_over();
    EXPECT_EQ(console.model().state.cursor_row, 10);
    EXPECT_EQ(console.model().state.cursor_column, 17);
    EXPECT_FALSE(console.model().state.output_redirected);
    EXPECT_EQ(os.written[1], "\x1b[6n\x1b[c") << "nothing visible yet";
}

TEST_F(terminal_console_test, the_end_restores_the_terminal_and_then_the_input_mode) {
    take_over();
    EXPECT_TRUE(console.set_foreground(7).is_ok());
    EXPECT_TRUE(console.write_text(bytes_of("ab")).result.is_ok());
    os.written.clear();
    EXPECT_TRUE(os.raw_mode);
    EXPECT_TRUE(give_back().ok());
    EXPECT_FALSE(os.raw_mode);
    EXPECT_EQ(os.written[1],
              "\x1b[?25l\x1b[?7l\x1b[10;17H\x1b[0;37;40mab"
              "\x1b[r\x1b[?7h\x1b[0m\x1b[10;19H\r\n\x1b[?25h");
}

TEST_F(terminal_console_test, an_end_before_any_output_sends_nothing) {
    take_over();
    os.written.clear();
    EXPECT_TRUE(give_back().ok());
    EXPECT_TRUE(os.written[1].empty());
    EXPECT_FALSE(os.raw_mode);
}

TEST_F(terminal_console_test, a_dumb_terminal_gets_the_text_as_a_file_would) {
    take_over({.takes_control_sequences = false});
    for (const std::string_view text : {"ab", ".\r\n", "c"}) {
        EXPECT_TRUE(console.write_text(bytes_of(text)).result.is_ok());
    }
    EXPECT_TRUE(console.set_foreground(8).is_ok());
    EXPECT_TRUE(give_back().ok());
    EXPECT_EQ(os.written[1], "ab.\r\n\r\nc\r\n") << "the prompt on a line of its own";
}

TEST_F(terminal_console_test, redirected_output_draws_nothing_on_the_terminal) {
    os.terminals[1] = false;
    take_over();
    EXPECT_TRUE(console.set_foreground(7).is_ok());
    EXPECT_TRUE(console.write_text(bytes_of("ab")).result.is_ok());
    EXPECT_TRUE(give_back().ok());
    EXPECT_TRUE(console.model().state.output_redirected);
    EXPECT_EQ(os.written[1], "ab");
}

TEST_F(terminal_console_test, a_failed_write_at_the_end_is_reported) {
    os.terminals[1] = false;
    take_over();
    EXPECT_TRUE(console.write_text(bytes_of("ab")).result.is_ok());
    os.write_errors[1] = EIO;
    const call_result failed = give_back();
    EXPECT_EQ(failed.call, failed_call::write);
    EXPECT_EQ(failed.error, EIO);
}

// A new size that the terminal will not give leaves the old one: nothing
// is drawn again, and the program goes on.
TEST_F(terminal_console_test, a_resize_to_a_size_that_cannot_be_asked_for_keeps_the_old_one) {
    take_over();
    EXPECT_TRUE(console.write_text(bytes_of("ab")).result.is_ok());
    EXPECT_TRUE(console.flush().is_ok());
    os.written.clear();
    os.window = {40, 12};
    os.size_errors[1] = EIO;
    EXPECT_TRUE(console.resize().is_ok());
    EXPECT_EQ(os.written[1], "");
    os.size_errors.clear();
    EXPECT_TRUE(console.resize().is_ok());
    EXPECT_NE(os.written[1], "") << "the new size, once known, is drawn in";
}

// A redirected write that fails while the job is suspended is the text's
// to report, where the generator wrote it: the suspend goes on.
TEST_F(terminal_console_test, a_failed_redirected_write_at_a_suspend_waits_for_the_next_text) {
    os.terminals[1] = false;
    take_over();
    EXPECT_TRUE(console.write_text(bytes_of("ab")).result.is_ok());
    os.write_errors[1] = EIO;
    EXPECT_TRUE(console.suspend().is_ok());
    EXPECT_EQ(console.output_error(), EIO);
    EXPECT_EQ(console.write_text(bytes_of("c")).result.kind, outcome::error);
}

}  // namespace
}  // namespace molpe
