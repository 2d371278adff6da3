/*
 * Checks how the answer to a cursor query is parsed and how a display is described from what the
 * terminals report. The first test hands raw bytes to read_cursor_report. The others call
 * find_display with a fake platform and a scripted reply, then look at the bytes sent to standard
 * output, the deadlines given to the reply, and the size and cursor found. The fakes keep what
 * they record, so a test that loops over cases builds fresh ones for each case.
 */
#include "console/screen/find_display.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "base/time_units.h"
#include "console/cursor_report.h"
#include "console_fixture.h"
#include "scripted_reply.h"

namespace molpe {
namespace {

using testing::fake_platform;
using testing::scripted_reply;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The closing answer ending in c sets complete and a position report ending in R sets cursor, and
// either can come without the other. Bytes that belong to neither must come back in type_ahead in
// the order they arrived, or keys typed during the query would be lost.
struct report_case {
    std::string received;
    bool complete;
    std::optional<screen_position> cursor;
    std::string type_ahead;
};

TEST(cursor_report, the_answer_and_the_keys_around_it) {
    // Input can stop at any byte. Without the closing answer, ESC[10;17R still gives the cursor
    // with complete false, while the unfinished ESC[10;1 stays whole in type_ahead. A report needs
    // both numbers, so ESC[;5R and ESC[5R are kept as typed bytes.
    const std::vector<report_case> cases = {
        {"\x1b[10;17R\x1b[?1;2c", true, screen_position{10, 17}, ""},
        {"xy\x1b[A\x1bOP\x1b[1;4R\x1b[?62;22c", true, screen_position{1, 4}, "xy\x1b[A\x1bOP"},
        {"\x1b[3;81R\x1b[?1;2cq\x1b[1;2R", true, screen_position{3, 81}, "q\x1b[1;2R"},
        // Shift+F3 typed before the start looks like a report; ours is last.
        {"\x1b[1;2R\x1b[12;5R\x1b[?6c", true, screen_position{12, 5}, "\x1b[1;2R"},
        {"\x1b[?1;2c", true, std::nullopt, ""},
        {"\x1b[10;17R", false, screen_position{10, 17}, ""},
        {"\x1b[10;1", false, std::nullopt, "\x1b[10;1"},
        {"\x1b[c\x1b[;5R\x1b[5R", false, std::nullopt, "\x1b[c\x1b[;5R\x1b[5R"},
        {"", false, std::nullopt, ""},
    };
    for (const report_case& test : cases) {
        const cursor_report report = read_cursor_report(bytes(test.received));
        EXPECT_EQ(report.complete, test.complete) << test.received.substr(1);
        EXPECT_EQ(report.cursor, test.cursor) << test.received.substr(1);
        EXPECT_EQ(report.type_ahead, bytes(test.type_ahead)) << test.received.substr(1);
    }
}

struct find_display_test : ::testing::Test {
    fake_platform os;
    scripted_reply reply;

    find_display_test() {
        os.terminals = {{0, true}, {1, true}, {2, true}};
        // The clock starts away from zero, so a deadline made from the limit alone, without the
        // current time, would not match.
        os.monotonic_now_ns = 7'000'000;
    }
    std::string sent() { return os.written[1]; }
};

// The first sequence asks for the cursor position, the second for the device attributes. The reply
// to the second marks the answer complete even when no position came before it.
constexpr std::string_view query = "\x1b[6n\x1b[c";
constexpr std::int64_t limit_ns = std::int64_t{cursor_reply_limit_ms} * ns_per_ms;

TEST_F(find_display_test, the_cursor_comes_from_the_answer_read_within_the_limit) {
    reply.cursor = screen_position{10, 17};
    const terminal_found found = find_display(os, {}, reply);
    EXPECT_TRUE(os.raw_mode);
    EXPECT_EQ(sent(), query);
    EXPECT_EQ(reply.deadlines_ns, std::vector<std::int64_t>{7'000'000 + limit_ns});
    EXPECT_EQ(found.display.cursor, (screen_position{10, 17}));
    EXPECT_EQ(found.display.columns, 80);
    EXPECT_EQ(found.display.rows, 25);
    EXPECT_TRUE(found.takes_control_sequences);
    EXPECT_TRUE(found.colour);
    EXPECT_TRUE(os.waiting_timeouts_ms.empty()) << "the screen reads no input of its own";
}

TEST_F(find_display_test, no_answer_within_the_limit_leaves_the_cursor_unknown) {
    const terminal_found found = find_display(os, {}, reply);
    EXPECT_EQ(reply.deadlines_ns.size(), 1U);
    EXPECT_EQ(found.display.cursor, std::nullopt);
}

TEST_F(find_display_test, a_query_that_cannot_be_sent_waits_for_no_answer) {
    os.write_errors[1] = EIO;
    // The scripted answer is ready, so waiting in spite of the failed write would show in the
    // cursor as well as in the deadlines.
    reply.cursor = screen_position{10, 17};
    const terminal_found found = find_display(os, {}, reply);
    EXPECT_TRUE(reply.deadlines_ns.empty());
    EXPECT_EQ(found.display.cursor, std::nullopt);
}

TEST_F(find_display_test, no_query_where_no_answer_can_come_or_none_is_needed) {
    struct quiet_case {
        std::string name;
        display_settings wanted;
        terminal_size window;
        bool input_terminal;
    };
    // Each case changes one thing in a setup that would otherwise send the query: the setting, the
    // row count (24 instead of 25), or the input handle.
    const std::vector<quiet_case> cases = {
        {"no control sequences", {.takes_control_sequences = false}, {80, 25}, true},
        {"80x24", {}, {80, 24}, true},
        {"input redirected", {}, {80, 25}, false},
    };
    for (const quiet_case& test : cases) {
        fake_platform quiet;
        quiet.terminals = {{0, test.input_terminal}, {1, true}};
        quiet.window = test.window;
        scripted_reply unasked;
        const terminal_found found = find_display(quiet, test.wanted, unasked);
        EXPECT_TRUE(quiet.written[1].empty()) << test.name;
        EXPECT_TRUE(unasked.deadlines_ns.empty()) << test.name;
        EXPECT_EQ(found.display.cursor, std::nullopt) << test.name;
        // Raw mode does not hang on the query: it is entered in the first two cases, where nothing
        // is sent, and left alone only where the input is no terminal.
        EXPECT_EQ(quiet.raw_mode, test.input_terminal) << test.name;
    }
}

TEST_F(find_display_test, a_terminal_of_unknown_size_is_drawn_on_as_the_reset_screen) {
    os.window = {0, 0};
    const terminal_found found = find_display(os, {}, reply);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(found.display.columns, 0);  // start_screen takes this as the reset case
    EXPECT_EQ(found.output_size.columns, 80);
    EXPECT_EQ(found.output_size.rows, 25);
}

TEST_F(find_display_test, redirected_output_takes_the_width_of_the_terminal_at_hand) {
    struct width_case {
        std::map<int, bool> terminals;
        std::map<int, terminal_size> sizes;
        int width;
    };
    // Standard input is tried before standard error, and handles that are no terminal are passed
    // over even when they have a size. A width of 100 or 132 is not taken: with 100 on input and
    // 40 on error the result is 40, and with 132 on both it falls back to 80.
    const std::vector<width_case> cases = {
        {{{0, true}, {1, false}, {2, true}}, {{0, {40, 25}}, {2, {80, 25}}}, 40},
        {{{0, true}, {1, false}, {2, true}}, {{0, {100, 25}}, {2, {40, 30}}}, 40},
        {{{0, false}, {1, false}, {2, true}}, {{0, {40, 25}}, {2, {80, 25}}}, 80},
        {{{0, true}, {1, false}, {2, true}}, {{0, {132, 25}}, {2, {132, 30}}}, 80},
        {{{0, false}, {1, false}, {2, false}}, {}, 80},
    };
    for (const width_case& test : cases) {
        fake_platform run;
        run.terminals = test.terminals;
        run.handle_windows = test.sizes;
        scripted_reply unasked;
        const terminal_found found = find_display(run, {}, unasked);
        EXPECT_FALSE(found.output_is_terminal);
        EXPECT_EQ(found.display.columns, test.width);
        EXPECT_TRUE(run.written[1].empty());
    }
}

// A size that the terminal will not give is no size at all, whatever the
// call left in its answer: the reset screen, and no cursor query.
TEST_F(find_display_test, a_size_that_cannot_be_asked_for_is_unknown) {
    // The fake still returns 80x25 beside the error, a size for which the query is sent in the
    // first display test, so a caller that ignored the error would be caught by the bytes written.
    os.size_errors[1] = EIO;
    const terminal_found found = find_display(os, {}, reply);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(found.display.columns, 0);
    EXPECT_EQ(found.display.cursor, std::nullopt);
    EXPECT_EQ(found.output_size.columns, 80);
    EXPECT_EQ(found.output_size.rows, 25);
}

TEST_F(find_display_test, redirected_output_takes_no_width_from_a_terminal_that_will_not_say) {
    fake_platform run;
    run.terminals = {{0, true}, {1, false}, {2, true}};
    // Input's 80 comes with an error and 80 is also the fallback, so only 40 proves that the
    // search went on to standard error.
    run.handle_windows = {{0, {80, 25}}, {2, {40, 25}}};
    run.size_errors[0] = EIO;
    scripted_reply unasked;
    EXPECT_EQ(find_display(run, {}, unasked).display.columns, 40) << "standard error's width";
}

}  // namespace
}  // namespace molpe
