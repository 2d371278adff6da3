// Signals sent to a running molpe on a pseudo-terminal: the ones that end
// it, the crash signals, suspend and resume, a resize, and an end signal
// while the terminal has stopped reading.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "process_info.h"
#include "pty_terminal.h"
#include "taken_over.h"

namespace molpe::e2e {
namespace {

using namespace std::chrono_literals;

struct signal_case {
    const char* name;
    int signal;
};
void PrintTo(const signal_case& c, std::ostream* out) { *out << c.name; }
std::string case_name(const ::testing::TestParamInfo<signal_case>& info) { return info.param.name; }

// The signals that ask for an end: the program ends in order, then by the
// same signal, so that the shell sees the usual status.
class end_signal : public ::testing::TestWithParam<signal_case> {};

TEST_P(end_signal, gives_the_terminal_back_and_ends_by_that_signal) {
    pty_terminal t;
    ASSERT_TRUE(start_and_take_over(t)) << t.report();
    t.send_signal(GetParam().signal);
    EXPECT_EQ(t.wait_exit(), killed_by(GetParam().signal)) << t.report();
    EXPECT_EQ(given_back_difference(t), "");
}

INSTANTIATE_TEST_SUITE_P(molpe, end_signal,
                         ::testing::Values(signal_case{"sigterm", SIGTERM},
                                           signal_case{"sighup", SIGHUP},
                                           signal_case{"sigint", SIGINT},
                                           signal_case{"sigquit", SIGQUIT}),
                         case_name);

// Signals whose default action ends the process without asking: the
// terminal is restored from the handler before the signal takes effect.
class crash_signal : public ::testing::TestWithParam<signal_case> {};

TEST_P(crash_signal, gives_the_terminal_back_and_ends_by_that_signal) {
    pty_terminal t;
    ASSERT_TRUE(start_and_take_over(t)) << t.report();
    t.send_signal(GetParam().signal);
    EXPECT_EQ(t.wait_exit(), killed_by(GetParam().signal)) << t.report();
    EXPECT_EQ(given_back_difference(t), "");
}

INSTANTIATE_TEST_SUITE_P(molpe, crash_signal,
                         ::testing::Values(signal_case{"sigsegv", SIGSEGV},
                                           signal_case{"sigabrt", SIGABRT},
                                           signal_case{"sigusr1", SIGUSR1}),
                         case_name);

// molpe run by a shell with job control, as from an interactive shell: in
// a process group of its own that has the terminal. (A session leader's
// group is orphaned, and the kernel drops a SIGTSTP sent to it.) The shell
// stops waiting when molpe stops, waits for a line, then resumes it with fg,
// twice, and ends with its exit code.
pty_options under_job_control() {
    pty_options options;
    options.command = {"/bin/bash", "-c", R"(set -m; "$0"; read -r line; fg; read -r line; fg)",
                       molpe_binary()};
    return options;
}

TEST(suspend, gives_the_terminal_back_while_stopped_and_takes_it_again_after) {
    pty_terminal t(under_job_control());
    t.move_cursor(start_row_near_bottom, 1);
    t.start();
    ASSERT_TRUE(t.pump_until([&] {
        return t.foreground_group() != t.pid() && terminal_taken_over(t);
    })) << t.report();
    const pid_t molpe = t.foreground_group();

    // Twice: the second Ctrl+Z must find the handler that the first one
    // used, put back when the job ran on.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("suspend " + std::to_string(round));
        t.signal_foreground(SIGTSTP);
        ASSERT_TRUE(t.pump_until([&] { return process_state(molpe) == 'T'; })) << t.report();
        // The settings were given back before the stop, so they hold now;
        // what it wrote before the stop is pumped until the cursor shows.
        EXPECT_EQ(termios_difference(t.start_termios(), t.termios_now()), "");
        EXPECT_TRUE(t.pump_until([&] { return t.cursor_visible(); })) << t.report();

        t.send("\r");  // the shell's fg
        ASSERT_TRUE(t.pump_until([&] { return process_state(molpe) != 'T'; })) << t.report();
        EXPECT_TRUE(t.pump_until([&] {
            return termios_difference(t.start_termios(), t.termios_now()).find("-ICANON") !=
                   std::string::npos;
        })) << "raw mode is back";
        const std::size_t written = t.output().size();
        EXPECT_TRUE(t.pump_until([&] { return t.output().size() > written + 4096; }))
            << "the stream goes on\n"
            << t.report();
        EXPECT_EQ(t.status(), std::nullopt);
    }

    t.send("a");
    EXPECT_EQ(t.wait_exit(), exited_with(0)) << t.report();
    EXPECT_EQ(given_back_difference(t), "");
}

// An old screen: every row full of a text the stream never writes.
std::string old_row(int row) {
    std::string text = "OLD" + std::to_string(row) + "=";
    while (text.size() < 80) text += "0123456789";
    return text.substr(0, 80);
}

// A cell of the stream, or a blank of the row that a scroll brought in.
bool stream_cell(const screen_cell& c) {
    const bool letter = c.ch == 0 || (c.ch >= 'a' && c.ch <= 'z') || (c.ch >= 'A' && c.ch <= 'Z') ||
                        c.ch == '.' || c.ch == ',' || c.ch == '!' || c.ch == ' ';
    const bool foreground =
        !c.fg.is_default && (c.fg.index == 7 || c.fg.index == 8 || c.fg.index == 15);
    return letter && foreground && !c.bg.is_default && c.bg.index == 0;
}

// Enough of the paced stream to scroll the whole window a few times.
constexpr std::size_t scrolled_bytes = 12'000;

TEST(resize, keeps_the_program_running_and_its_screen_80_by_25) {
    pty_terminal t;
    for (int row = 1; row <= t.rows(); ++row) t.put_text(row, 1, old_row(row));
    ASSERT_TRUE(start_and_take_over(t)) << t.report();

    t.resize(100, 30);
    std::size_t written = t.output().size();
    ASSERT_TRUE(t.pump_until([&] { return t.output().size() > written + scrolled_bytes; }))
        << t.report();
    EXPECT_EQ(t.status(), std::nullopt) << "a resize is no key";
    // The model keeps its size: nothing is drawn right of column 80 or below
    // row 25, and the row below the window stays.
    for (int row = 1; row <= 30; ++row) {
        for (int column = row <= 25 ? 81 : 1; column <= 100; ++column) {
            ASSERT_EQ(t.cell(row, column).ch, 0U) << "(" << row << ", " << column << ")\n"
                                                  << t.report();
        }
    }
    EXPECT_EQ(t.text(25, 1, 80), old_row(25)) << t.report();

    t.resize(80, 25);
    written = t.output().size();
    ASSERT_TRUE(t.pump_until([&] { return t.output().size() > written + scrolled_bytes; }))
        << t.report();
    EXPECT_EQ(t.status(), std::nullopt);
    t.send("a");
    ASSERT_EQ(t.wait_exit(), exited_with(0)) << t.report();
    for (int row = 1; row <= 24; ++row) {
        for (int column = 1; column <= 80; ++column) {
            ASSERT_TRUE(stream_cell(t.cell(row, column)))
                << "(" << row << ", " << column << ") '" << t.text(row, column, 1) << "' fg "
                << t.cell(row, column).fg << " bg " << t.cell(row, column).bg << "\n"
                << t.report();
        }
    }
    EXPECT_EQ(t.row_text(25), old_row(25));
    EXPECT_EQ(t.cursor().column, 1) << "the shell's prompt goes on a line of its own";
    EXPECT_EQ(given_back_difference(t), "");
}

// The terminal stops reading: the kernel's buffer fills and molpe's write
// waits. An end signal must still end it, in bounded time, although the
// give-back cannot be written either. A resize first has the held-up write
// go on with nothing written yet, so that the end signal finds a write that
// a restarted call would go on waiting in for good.
struct stall_case {
    const char* name;
    bool resized_first;
};
void PrintTo(const stall_case& c, std::ostream* out) { *out << c.name; }

class end_signal_on_a_stalled_terminal : public ::testing::TestWithParam<stall_case> {};

TEST_P(end_signal_on_a_stalled_terminal, ends_it_within_a_second) {
    pty_terminal t;
    t.start();
    ASSERT_TRUE(t.pump_until([&] { return !t.output().empty() && t.cell(1, 1).ch != 0; }))
        << t.report();
    // From here on nothing reads the pty. The stream never stops for longer
    // than a tone, so a long quiet sleep is a write that waits.
    constexpr auto longer_than_a_tone = 300ms;
    ASSERT_TRUE(sleeps_without_writing(t.pid(), longer_than_a_tone))
        << "molpe never blocked on its output";
    if (GetParam().resized_first) {
        t.send_signal(SIGWINCH);
        const std::uint64_t winch = std::uint64_t{1} << (SIGWINCH - 1);
        // Taken, and asleep again after it: in the write once more.
        ASSERT_TRUE(wait_for([&] {
            return (pending_signals(t.pid()) & winch) == 0 && process_state(t.pid()) == 'S';
        })) << "the SIGWINCH was never taken";
    }
    t.send_signal(SIGTERM);
    constexpr auto end_limit = 1s;
    EXPECT_TRUE(wait_for([&] { return process_state(t.pid()) == 'Z'; }, end_limit))
        << "still " << process_state(t.pid());
    EXPECT_EQ(t.wait_exit(), killed_by(SIGTERM));
}

INSTANTIATE_TEST_SUITE_P(molpe, end_signal_on_a_stalled_terminal,
                         ::testing::Values(stall_case{"at_once", false},
                                           stall_case{"after_a_resize", true}),
                         [](const ::testing::TestParamInfo<stall_case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace molpe::e2e
