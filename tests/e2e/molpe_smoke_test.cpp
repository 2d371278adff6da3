// The molpe binary as it is built, on a pty and in tmux.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <string_view>
#include <vector>

#include "pty_terminal.h"
#include "scratch_file.h"
#include "tmux_session.h"

namespace molpe::e2e {
namespace {

// The stream's first line starts with these bytes.
constexpr std::string_view first_bytes = "ycib gmz. akor! ";
constexpr int first_length = static_cast<int>(first_bytes.size());

TEST(molpe, the_stream_begins_at_the_cursor_and_keeps_the_old_text) {
    pty_terminal t;
    t.put_text(9, 1, "row nine stays");
    t.put_text(10, 1, "sixteen columns:");
    t.move_cursor(10, 17);
    t.start();

    ASSERT_TRUE(t.pump_until([&] {
        const cursor_position now = t.cursor();
        return now.row > 10 || now.column >= 17 + first_length;
    })) << t.report();
    EXPECT_EQ(t.text(10, 17, first_length), first_bytes) << t.report();
    EXPECT_EQ(t.text(9, 1, 14), "row nine stays") << t.report();
    EXPECT_EQ(t.text(10, 1, 16), "sixteen columns:") << t.report();
}

TEST(molpe, redirected_output_starts_with_the_stream) {
    scratch_file out;
    pty_options options;
    options.stdout_path = out.path();
    pty_terminal t(options);
    t.start();
    ASSERT_TRUE(t.pump_until([&] {
        return out.contents(first_bytes.size()).size() == first_bytes.size();
    })) << t.report();
    EXPECT_EQ(out.contents(first_bytes.size()), first_bytes);
    EXPECT_EQ(t.output(), "");
}

TEST(molpe, an_end_signal_gives_the_terminal_back_and_then_ends_it) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        pty_terminal t;
        t.start();
        ASSERT_TRUE(t.pump_until([&] { return !t.output().empty(); })) << t.report();
        t.send_signal(signal);
        EXPECT_EQ(t.wait_exit(), killed_by(signal)) << t.report();
        EXPECT_TRUE(t.cursor_visible()) << "signal " << signal;
        EXPECT_EQ(termios_difference(t.start_termios(), t.termios_now()), "")
            << "signal " << signal;
        EXPECT_EQ(t.probe_modes(), (terminal_modes{true, true, true})) << "signal " << signal;
    }
}

// A pipe whose reader goes away: the failed write ends the program in order,
// with the terminal on standard input given back.
TEST(molpe, a_closed_pipe_on_standard_output_ends_it_in_order) {
    pty_options options;
    options.command = {"/bin/bash", "-c",
                       R"("$0" | head -c 100 > /dev/null; exit ${PIPESTATUS[0]})", molpe_binary()};
    pty_terminal t(options);
    t.start();
    EXPECT_EQ(t.wait_exit(), exited_with(0)) << t.report();
    EXPECT_EQ(termios_difference(t.start_termios(), t.termios_now()), "");
}

// The pane's rows, as capture-pane prints them: one line each.
std::vector<std::string> pane_rows(const std::string& capture) {
    std::vector<std::string> rows;
    std::size_t start = 0;
    for (std::size_t end; (end = capture.find('\n', start)) != std::string::npos; start = end + 1) {
        rows.push_back(capture.substr(start, end - start));
    }
    return rows;
}

bool only_stream_characters(const std::string& text) {
    constexpr std::string_view allowed =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.,! \n";
    return text.find_first_not_of(allowed) == std::string::npos;
}

TEST(molpe_in_tmux, fills_the_window_with_text_until_ctrl_c) {
    constexpr int rows = 25;
    tmux_session tmux({molpe_binary()}, 80, rows);
    std::string screen;
    ASSERT_TRUE(tmux.wait_until([&] {
        screen = tmux.capture_text();
        const std::vector<std::string> shown = pane_rows(screen);
        return shown.size() == rows && !shown[rows - 2].empty();
    })) << screen;
    EXPECT_TRUE(only_stream_characters(screen)) << screen;
    EXPECT_EQ(pane_rows(screen).back(), "") << "the row below the window stays as it was";

    // In raw mode Ctrl+C is a key like any other, and ends the program in order.
    tmux.send_keys("C-c");
    ASSERT_TRUE(tmux.wait_until([&] { return tmux.exit_code().has_value(); })) << tmux.capture();
    EXPECT_EQ(tmux.exit_code(), 0);
    const tmux_state state = tmux.state();
    EXPECT_TRUE(state.cursor_visible);
    // Once the window is full the stream goes on in its last row; tmux homes
    // the cursor when the margins are reset, so they must go first. The end
    // leaves the cursor in column 1, below the text unless a line break has
    // already put it there.
    EXPECT_EQ(state.cursor.column, 1);
    EXPECT_GE(state.cursor.row, rows - 1);
    EXPECT_TRUE(state.autowrap);
    EXPECT_EQ(state.scroll_top, 1);
    EXPECT_EQ(state.scroll_bottom, rows);
}

}  // namespace
}  // namespace molpe::e2e
