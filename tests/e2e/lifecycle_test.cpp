// How molpe ends when its standard handles fail or are missing, when a key
// comes during a tone, and where it leaves the cursor for the shell.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "process_info.h"
#include "pty_terminal.h"
#include "scratch_file.h"
#include "taken_over.h"
#include "tmux_session.h"

namespace molpe::e2e {
namespace {

using namespace std::chrono_literals;

// The stream's first bytes on redirected output, the same on every run.
constexpr std::string_view stream_start =
    "ycib gmz. akor! ijsxcuiexrzpjsctogxtetva, . Odwcki dseivyujunudmudpyu, Eukuxdgnv"
    "\r\n"
    "pcj. Vmcfyzcgrpzexr, yazsxxcaefryxqkqaomvn";

pty_options shell(std::string script) {
    pty_options options;
    options.command = {"/bin/sh", "-c", std::move(script), molpe_binary()};
    return options;
}

// Standard output on a device that takes nothing: the numbered error is
// reported into the same output, which fails too, so the report is given
// up, and the program ends with 0 and nothing on the terminal.
TEST(failing_output, dev_full_ends_it_with_0_and_gives_the_terminal_back) {
    pty_options options;
    options.stdout_path = "/dev/full";
    pty_terminal t(options);
    t.start();
    EXPECT_EQ(t.wait_exit(), exited_with(0)) << t.report();
    EXPECT_EQ(t.output(), "") << "neither the report nor the stream reaches the terminal";
    EXPECT_EQ(termios_difference(t.start_termios(), t.termios_now()), "");
}

TEST(failing_output, a_pipe_that_closes_ends_it_quietly_with_0) {
    scratch_file taken;
    pty_options options;
    options.command = {"/bin/bash", "-c", R"("$0" | head -c 100 > "$1"; exit ${PIPESTATUS[0]})",
                       molpe_binary(), taken.path()};
    pty_terminal t(options);
    t.start();
    EXPECT_EQ(t.wait_exit(), exited_with(0)) << t.report();
    EXPECT_EQ(t.output(), "") << "nothing on standard error or the terminal";
    EXPECT_EQ(taken.contents(), stream_start.substr(0, 100));
    EXPECT_EQ(termios_difference(t.start_termios(), t.termios_now()), "");
}

// A closed standard input is redirected input at its end: the first poll
// ends the program, before anything is written.
TEST(closed_handle, standard_input_closed_ends_it_at_once_with_0) {
    pty_terminal t(shell(R"(exec "$0" <&-)"));
    t.start();
    EXPECT_EQ(t.wait_exit(), exited_with(0)) << t.report();
    EXPECT_EQ(t.output(), "");
    EXPECT_EQ(termios_difference(t.start_termios(), t.termios_now()), "");
}

// A closed standard output is redirected output whose first write fails:
// the report cannot be written, and the terminal on standard input is
// given back.
TEST(closed_handle, standard_output_closed_ends_it_with_0_and_gives_the_terminal_back) {
    pty_terminal t(shell(R"(exec "$0" >&-)"));
    t.start();
    EXPECT_EQ(t.wait_exit(), exited_with(0)) << t.report();
    EXPECT_EQ(t.output(), "") << "nothing reaches the terminal";
    EXPECT_EQ(given_back_difference(t), "");
}

// Every character of the screen, to tell whether anything was drawn.
std::string whole_screen(const pty_terminal& t) {
    std::string shown;
    for (int row = 1; row <= t.rows(); ++row) shown += t.row_text(row) + "\n";
    return shown;
}

// While a tone sounds the generator waits for it, with all it wrote sent,
// so the output pauses: a pause much longer than a frame, with the program
// asleep in a timed wait (a sleep to a deadline, or a poll of the terminal
// with a timeout), is such a wait. A pause alone is not: the test's own
// reading can hold molpe up in a write.
constexpr auto tone_wait_pause = 25ms;

bool waits_for_a_tone(pid_t pid) {
    const std::string where = wait_channel(pid);
    return process_state(pid) == 'S' &&
           (where.starts_with("hrtimer_nanosleep") || where.starts_with("poll_schedule_timeout"));
}

TEST(key_during_tone, ends_it_with_0_and_nothing_more_is_drawn) {
    scratch_file samples;
    pty_options options;
    set_variable(options.environment, "SDL_AUDIODRIVER", "disk");
    set_variable(options.environment, "SDL_DISKAUDIOFILE", samples.path());
    pty_terminal t(options);
    ASSERT_TRUE(start_and_take_over(t)) << t.report();

    std::size_t seen = t.output().size();
    auto last_change = std::chrono::steady_clock::now();
    ASSERT_TRUE(t.pump_until([&] {
        const auto now = std::chrono::steady_clock::now();
        if (t.output().size() != seen) {
            seen = t.output().size();
            last_change = now;
        }
        return now - last_change >= tone_wait_pause && waits_for_a_tone(t.pid());
    })) << "the output never paused for a tone\n"
        << t.report();
    const std::string before_key = whole_screen(t);
    t.send("a");
    EXPECT_EQ(t.wait_exit(), exited_with(0)) << t.report();
    EXPECT_EQ(whole_screen(t), before_key) << "drawn after the key";
    // The samples of the disk audio driver in samples.path() (16-bit mono,
    // 48 kHz) are to show silence from the key on; that check joins here
    // once the tone device is built.
    EXPECT_EQ(given_back_difference(t), "");
}

// The shell's prompt ends in the last column, so tmux holds a pending wrap
// when molpe starts, and the key typed ahead ends molpe before it writes
// anything. The shell's next character must then start the next row, and
// the last character before it stay.
TEST(end_in_last_column, keeps_the_terminals_pending_wrap_for_the_shell) {
    const std::string prompt(79, '-');
    const std::string script = "stty -echo -icanon; printf '\\033[5;1H" + prompt +
                               "Z'; head -c 1 > /dev/null; \"$0\"; printf Q";
    tmux_session tmux({"/bin/sh", "-c", script, molpe_binary()}, 80, 25);
    ASSERT_TRUE(tmux.wait_until([&] { return tmux.state().cursor.column >= 80; }))
        << tmux.capture_text();
    tmux.send_bytes("xa");  // x lets the script go on; a is the key for molpe
    ASSERT_TRUE(tmux.wait_until([&] { return tmux.exit_code().has_value(); }))
        << tmux.capture_text();
    EXPECT_EQ(tmux.exit_code(), 0);
    const std::string screen = tmux.capture_text();
    EXPECT_NE(screen.find(prompt + "Z\nQ\n"), std::string::npos) << screen;
}

}  // namespace
}  // namespace molpe::e2e
