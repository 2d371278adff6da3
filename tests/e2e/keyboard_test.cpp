// The keys that end molpe, and those that don't, typed on a pseudo-terminal;
// and standard input redirected from files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <string_view>

#include "pty_terminal.h"
#include "scratch_file.h"

namespace molpe::e2e {
namespace {

using namespace std::chrono_literals;

// Pumps until the stream has put something on the screen.
void wait_for_stream(pty_terminal& t) {
    ASSERT_TRUE(t.pump_until([&] { return t.cell(1, 1).ch != 0; })) << t.report();
}

struct ending_key {
    const char* name;
    std::string_view bytes;
};
void PrintTo(const ending_key& c, std::ostream* out) { *out << c.name; }

class key_ends_molpe : public ::testing::TestWithParam<ending_key> {};

TEST_P(key_ends_molpe, with_exit_code_0_and_the_terminal_restored) {
    pty_terminal t;
    t.start();
    wait_for_stream(t);
    t.send(GetParam().bytes);
    EXPECT_EQ(t.wait_exit(), exited_with(0)) << t.report();
    EXPECT_TRUE(t.cursor_visible()) << t.report();
    EXPECT_EQ(termios_difference(t.start_termios(), t.termios_now()), "");
    EXPECT_EQ(t.probe_modes(), (terminal_modes{true, true, true}));
}

INSTANTIATE_TEST_SUITE_P(
    molpe, key_ends_molpe,
    ::testing::Values(ending_key{"letter_a", "a"}, ending_key{"ctrl_c", "\x03"},
                      ending_key{"f1", "\x1bOP"}, ending_key{"f11", "\x1b[23~"},
                      ending_key{"home", "\x1b[H"}, ending_key{"page_up", "\x1b[5~"},
                      ending_key{"page_down", "\x1b[6~"},
                      ending_key{"alt_a",
                                 "\x1b"
                                 "a"},
                      ending_key{"escape_alone", "\x1b"}, ending_key{"enter", "\r"},
                      ending_key{"umlaut_a", "\xc3\xa4"}),
    [](const auto& info) { return std::string(info.param.name); });

// A lone Esc is the Esc key only once nothing has followed it for the
// delay that ESCDELAY sets: until then it may still begin a longer key.
TEST(molpe_keys, a_lone_escape_ends_it_after_the_delay_of_escdelay) {
    constexpr int esc_delay_ms = 400;
    pty_options options;
    set_variable(options.environment, "ESCDELAY", std::to_string(esc_delay_ms));
    pty_terminal t(options);
    t.start();
    wait_for_stream(t);
    const auto sent = std::chrono::steady_clock::now();
    t.send("\x1b");
    // Well inside the delay, and far past the usual 50 ms.
    t.pump_for(std::chrono::milliseconds(esc_delay_ms / 2));
    EXPECT_EQ(t.status(), std::nullopt) << "ended before the delay was over";
    EXPECT_EQ(t.wait_exit(), exited_with(0)) << t.report();
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(esc_delay_ms));
}

struct discarded_key {
    const char* name;
    std::string_view bytes;
};
void PrintTo(const discarded_key& c, std::ostream* out) { *out << c.name; }

class key_is_discarded : public ::testing::TestWithParam<discarded_key> {};

TEST_P(key_is_discarded, and_the_stream_goes_on_until_a_letter) {
    pty_terminal t;
    t.start();
    wait_for_stream(t);
    t.send(GetParam().bytes);
    t.pump_for(300ms);
    EXPECT_EQ(t.status(), std::nullopt) << t.report();
    // The stream is still being written after the key.
    const std::size_t written = t.output().size();
    ASSERT_TRUE(t.pump_until([&] { return t.output().size() > written; })) << t.report();
    t.send("a");
    EXPECT_EQ(t.wait_exit(), exited_with(0)) << t.report();
}

INSTANTIATE_TEST_SUITE_P(molpe, key_is_discarded,
                         ::testing::Values(discarded_key{"ctrl_up", "\x1b[1;5A"},
                                           discarded_key{"alt_enter", "\x1b\r"},
                                           discarded_key{"alt_left", "\x1b[1;3D"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(molpe_keys, a_key_typed_before_the_start_ends_it_before_anything_is_written) {
    // Esc too: it came before the terminal's answer, so nothing can follow it.
    for (const std::string_view key : {"a", "\x1b"}) {
        pty_terminal t;
        t.move_cursor(5, 1);
        t.send(key);  // echoed at (5, 1) while the pty is still cooked
        t.start();
        EXPECT_EQ(t.wait_exit(), exited_with(0)) << t.report();
        for (int row = 1; row <= t.rows(); ++row) {
            std::string shown = t.row_text(row);
            shown.erase(shown.find_last_not_of(' ') + 1);
            if (row == 5) {
                EXPECT_LE(shown.size(), 2U) << "only the echo\n" << t.report();
            } else {
                EXPECT_EQ(shown, "") << "row " << row << "\n" << t.report();
            }
        }
        EXPECT_EQ(termios_difference(t.start_termios(), t.termios_now()), "");
    }
}

// A terminal that answers the cursor query too late: the answer reaches the
// keyboard, and must not end the program as the key it looks like.
TEST(molpe_keys, a_late_answer_to_the_cursor_query_does_not_end_it) {
    pty_options options;
    options.answers = false;
    pty_terminal t(options);
    t.start();
    ASSERT_TRUE(t.pump_until([&] { return t.cell(1, 1).ch != 0; })) << t.report();
    t.send("\x1b[1;5R");  // the answer for (1, 5), also Ctrl+F3
    t.pump_for(300ms);
    EXPECT_EQ(t.status(), std::nullopt) << t.report();
    t.send("\x1b[1;5R");  // now it is a key
    EXPECT_EQ(t.wait_exit(), exited_with(0)) << t.report();
}

struct redirected_input {
    const char* name;
    std::string contents;  // written to a file; "/dev/null" reads /dev/null itself
};
void PrintTo(const redirected_input& c, std::ostream* out) { *out << c.name; }

class redirected_input_ends_molpe : public ::testing::TestWithParam<redirected_input> {};

TEST_P(redirected_input_ends_molpe, at_the_first_poll_having_written_nothing) {
    scratch_file input;
    pty_options options;
    if (GetParam().contents == "/dev/null") {
        options.stdin_path = "/dev/null";
    } else {
        std::ofstream(input.path(), std::ios::binary) << GetParam().contents;
        options.stdin_path = input.path();
    }
    pty_terminal t(options);
    t.start();
    EXPECT_EQ(t.wait_exit(), exited_with(0)) << t.report();
    EXPECT_EQ(t.output(), "");
}

INSTANTIATE_TEST_SUITE_P(molpe, redirected_input_ends_molpe,
                         ::testing::Values(redirected_input{"empty_file", ""},
                                           redirected_input{"dev_null", "/dev/null"},
                                           redirected_input{"one_byte_1a", "\x1a"},
                                           redirected_input{"one_byte_0", std::string(1, '\0')}),
                         [](const auto& info) { return std::string(info.param.name); });

// Input that never comes: a pipe whose writer stays silent. The read waits,
// and an end signal must still end the program in order.
TEST(molpe_keys, an_end_signal_ends_a_wait_for_redirected_input) {
    scratch_file place;
    const std::string fifo = place.path() + ".fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int writer = ::open(fifo.c_str(), O_RDWR);  // a writer that never writes
    ASSERT_GE(writer, 0);
    pty_options options;
    options.stdin_path = fifo;
    pty_terminal t(options);
    t.start();
    t.pump_for(200ms);
    EXPECT_EQ(t.status(), std::nullopt) << t.report();
    t.send_signal(SIGTERM);
    EXPECT_EQ(t.wait_exit(2s), killed_by(SIGTERM)) << t.report();
    EXPECT_EQ(t.output(), "");
    ::close(writer);
    ::unlink(fifo.c_str());
}

}  // namespace
}  // namespace molpe::e2e
