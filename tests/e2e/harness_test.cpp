// The harness itself, driven by small shell scripts whose behaviour is known,
// so that the molpe tests built on it cannot pass by the harness's fault.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "pty_terminal.h"
#include "scratch_file.h"

namespace molpe::e2e {
namespace {

// After -c and the script, sh takes the first extra argument as $0, not $1.
pty_options shell(std::string script, std::vector<std::string> arguments = {}) {
    pty_options options;
    options.command = {"/bin/sh", "-c", std::move(script)};
    options.command.insert(options.command.end(), arguments.begin(), arguments.end());
    return options;
}

struct reply_case {
    const char* name;
    bool answers;
    const char* first_input;  // the first six bytes the script reads
};
// GoogleTest finds this by its signature and prints a failing case by name instead of by its
// fields.
void PrintTo(const reply_case& c, std::ostream* out) { *out << c.name; }

class terminal_replies : public ::testing::TestWithParam<reply_case> {};

// The script asks for the cursor and reads six bytes; the keys are typed
// only after the terminal has seen the query, so a reply comes first.
TEST_P(terminal_replies, the_child_reads_the_cursor_report_or_only_the_keys) {
    scratch_file got;
    // $0 is the path of the scratch file, so what the script reads ends up there. Raw mode lets
    // head get the bytes without waiting for a newline.
    pty_options options =
        shell("stty raw -echo; printf '\\033[6n'; head -c 6 > \"$0\"", {got.path()});
    options.answers = GetParam().answers;
    pty_terminal t(options);
    // Single digits matter: the report for row 5, column 9 is ESC [ 5 ; 9 R, exactly the six bytes
    // that head reads. The keys then stay unread.
    t.move_cursor(5, 9);
    t.start();
    // The script sets raw mode before it prints the query, so once the query is seen the keys can
    // no longer arrive in cooked mode.
    ASSERT_TRUE(t.pump_until([&] { return t.output().find("\x1b[6n") != std::string::npos; }))
        << t.report();
    t.send("abcdef");
    ASSERT_EQ(t.wait_exit(), exited_with(0)) << t.report();
    EXPECT_EQ(got.contents(), GetParam().first_input);
}

INSTANTIATE_TEST_SUITE_P(shell, terminal_replies,
                         ::testing::Values(reply_case{"answering", true, "\x1b[5;9R"},
                                           reply_case{"silent", false, "abcdef"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct left_state_case {
    const char* name;
    const char* script;
    const char* termios_change;  // a word the difference must hold; "" for none
    // In the cases below the first flag turns false when autowrap is off, the second when margins
    // are set, the third when colours or blink are left on.
    terminal_modes modes;
};
void PrintTo(const left_state_case& c, std::ostream* out) { *out << c.name; }

class left_state : public ::testing::TestWithParam<left_state_case> {};

// What a program leaves behind is read after it has gone: the pty's settings
// on the master, the terminal's modes by probing.
TEST_P(left_state, is_seen_after_the_child_has_gone) {
    const left_state_case& c = GetParam();
    pty_terminal t(shell(c.script));
    t.start();
    ASSERT_EQ(t.wait_exit(), exited_with(0)) << t.report();
    const std::string difference = termios_difference(t.start_termios(), t.termios_now());
    // An empty word demands no difference at all: a script that only prints escape sequences must
    // leave the pty's settings alone. Otherwise one word is enough, as stty raw changes many
    // settings at once.
    if (*c.termios_change == '\0') {
        EXPECT_EQ(difference, "");
    } else {
        EXPECT_NE(difference.find(c.termios_change), std::string::npos) << difference;
    }
    EXPECT_EQ(t.probe_modes(), c.modes);
}

// The margin cases count on a screen of 25 rows, so that 1;24 moves only the bottom margin and
// 2;25 only the top one. In margins_reset, the bare ESC [ r takes the margins back to the whole
// screen.
INSTANTIATE_TEST_SUITE_P(
    shell, left_state,
    ::testing::Values(
        left_state_case{"nothing_changed", "true", "", {true, true, true}},
        left_state_case{"raw_mode", "stty raw -echo", "-ICANON", {true, true, true}},
        left_state_case{"no_read_wait", "stty min 0 time 0", "VMIN 1 → 0", {true, true, true}},
        left_state_case{"autowrap_off", "printf '\\033[?7l'", "", {false, true, true}},
        left_state_case{"margins", "printf '\\033[2;24r'", "", {true, false, true}},
        left_state_case{"bottom_margin", "printf '\\033[1;24r'", "", {true, false, true}},
        left_state_case{"top_margin", "printf '\\033[2;25r'", "", {true, false, true}},
        left_state_case{"margins_reset", "printf '\\033[2;24r\\033[r'", "", {true, true, true}},
        left_state_case{"colours_left", "printf '\\033[37;40m'", "", {true, true, false}},
        left_state_case{"blink_left", "printf '\\033[5m'", "", {true, true, false}}),
    [](const auto& info) { return std::string(info.param.name); });

struct environment_case {
    const char* name;
    // A plain function pointer, so the lambdas in the cases must not capture anything.
    void (*change)(std::vector<std::string>&);
    const char* term;  // what the child sees; "unset" when it has none
};
void PrintTo(const environment_case& c, std::ostream* out) { *out << c.name; }

class child_environment : public ::testing::TestWithParam<environment_case> {};

TEST_P(child_environment, sets_term_as_asked) {
    // ${TERM-unset}, without a colon, gives "unset" only when TERM is missing. An empty TERM would
    // show as [], which the brackets make visible.
    pty_options options = shell("printf '[%s]' \"${TERM-unset}\"");
    // The change must be made before the terminal is built from the options.
    GetParam().change(options.environment);
    pty_terminal t(options);
    t.start();
    ASSERT_EQ(t.wait_exit(), exited_with(0)) << t.report();
    EXPECT_EQ(t.output(), std::string("[") + GetParam().term + "]");
}

INSTANTIATE_TEST_SUITE_P(
    shell, child_environment,
    ::testing::Values(
        environment_case{"clean", [](std::vector<std::string>&) {}, "xterm-256color"},
        environment_case{
            "dumb", [](std::vector<std::string>& e) { set_variable(e, "TERM", "dumb"); }, "dumb"},
        environment_case{"no_term", [](std::vector<std::string>& e) { unset_variable(e, "TERM"); },
                         "unset"}),
    [](const auto& info) { return std::string(info.param.name); });

// Codes 30 to 37 and 40 to 47 give indexes 0 to 7, and 90 to 97 give 8 to 15: 37 is 7, 90 is 8, 97
// is 15. The background 0 set for A lasts until ESC [0m, which also ends the blink before D. The
// octal bytes are U+263A in UTF-8, and ?25l hides the cursor.
TEST(pty_terminal, cells_give_palette_indexes_attributes_and_the_cursor_flag) {
    pty_terminal t(
        shell("printf '\\033[37;40mA\\033[90mB\\033[97;5mC\\033[0mD\\342\\230\\272\\033[?25l'"));
    t.start();
    ASSERT_EQ(t.wait_exit(), exited_with(0)) << t.report();

    struct expected_cell {
        char32_t ch;
        cell_colour fg;
        cell_colour bg;
        bool blink;
    };
    // What a cell holds when no colour was chosen, as after the reset; it differs from every
    // palette index.
    constexpr cell_colour unset{true, -1};
    const expected_cell expected[] = {
        {U'A', {false, 7}, {false, 0}, false}, {U'B', {false, 8}, {false, 0}, false},
        {U'C', {false, 15}, {false, 0}, true}, {U'D', unset, unset, false},
        {U'\u263A', unset, unset, false},
    };
    // Screen columns count from 1. The column moves on only when the cell is read, so the trace
    // above it names the right one.
    for (int column = 1; const expected_cell& e : expected) {
        SCOPED_TRACE("column " + std::to_string(column));
        const screen_cell got = t.cell(1, column++);
        EXPECT_EQ(got.ch, e.ch);
        EXPECT_EQ(got.fg, e.fg);
        EXPECT_EQ(got.bg, e.bg);
        EXPECT_EQ(got.blink, e.blink);
    }
    // The sixth cell was never written and reads as a space. Five characters of one column each
    // leave the cursor at column 6.
    EXPECT_EQ(t.text(1, 1, 6), "ABCD\u263A ");
    EXPECT_EQ(t.cursor(), (cursor_position{1, 6}));
    EXPECT_FALSE(t.cursor_visible());
}

TEST(pty_terminal, stop_kills_a_child_that_ignores_sigterm) {
    // An ignored signal stays ignored across exec, so sleep inherits the trap and keeps the
    // shell's pid. "ready" is printed after the trap is set, so waiting for it keeps SIGTERM from
    // coming too early.
    pty_terminal t(shell("trap '' TERM; echo ready; exec sleep 60"));
    t.start();
    ASSERT_TRUE(t.pump_until([&] { return t.text(1, 1, 5) == "ready"; })) << t.report();
    // The sleep of 60 s far outlasts the 200 ms of grace, so only SIGKILL can have ended it.
    EXPECT_EQ(t.stop(std::chrono::milliseconds{200}), killed_by(SIGKILL));
}

}  // namespace
}  // namespace molpe::e2e
