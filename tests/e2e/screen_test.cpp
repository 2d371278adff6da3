// The screen as molpe draws it on a pseudo-terminal with libvterm as the
// terminal, checked against molpe's own screen model fed the same first
// line of the stream.
#include "console/screen/screen.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "generator/generator.h"
#include "pty_terminal.h"
#include "scratch_file.h"

namespace molpe::e2e {
namespace {

// The standard handles and clock that the model needs here: what is
// written is kept, and the clocks stand still.
class kept_output final : public std_handles, public clock_source {
public:
    std::string bytes;
    bool is_terminal(std_handle) override { return false; }
    read_result read_byte(std_handle) override { return {}; }
    call_result write_bytes(std_handle, std::span<const std::uint8_t> written) override {
        bytes.append(written.begin(), written.end());
        return {};
    }
    call_answer<bool> same_file(std_handle, std_handle) override { return {}; }
    time_of_day local_time() override { return {}; }
    std::int64_t monotonic_ns() override { return 0; }
    void sleep_until_ns(std::int64_t) override {}
};

// The generator up to its first line break, drawn on the model.
class first_line final : public generator_io {
public:
    first_line(int columns, int rows, screen_position start, bool redirected) {
        start_screen(screen.state, {columns, rows, start});
        set_output_redirected(screen.state, redirected);
        generator g{{}, {}, *this, kept};
        bool running = true;
        while (running && !line_ended_) {
            running = run_cycle(g).is_ok();
            EXPECT_TRUE(running);
        }
        output.flush();
    }

    kept_output kept;
    output_buffer output{kept, kept, std_handle::output};
    no_display nothing_shown;
    console screen{{}, nothing_shown, output};

    status poll_key() override { return status::ok(); }
    status play_tone(std::int16_t, float) override { return status::ok(); }
    status wait_until_ns(std::int64_t) override { return status::ok(); }
    status set_foreground(int colour) override { return molpe::set_foreground(screen, colour); }
    status write_text(std::span<const std::uint8_t> text) override {
        line_ended_ = !text.empty() && text.back() == '\n';
        return molpe::write_text(screen, text).result;
    }

    cursor_position cursor() const { return {screen.state.cursor_row, screen.state.cursor_column}; }

private:
    bool line_ended_ = false;
};

constexpr std::string_view first_bytes = "ycib gmz. akor! ";
constexpr std::string_view end_sequence = "\x1b[r\x1b[?7h";

// An old screen: every row full of a text the stream never writes.
std::string old_row(int row) {
    std::string text = "OLD" + std::to_string(row) + "=";
    while (text.size() < 80) text += "0123456789";
    return text.substr(0, 80);
}

void fill_old_screen(pty_terminal& t) {
    for (int row = 1; row <= t.rows(); ++row) t.put_text(row, 1, old_row(row));
}

bool stream_colour(const screen_cell& c) {
    const bool foreground =
        !c.fg.is_default && (c.fg.index == 7 || c.fg.index == 8 || c.fg.index == 15);
    return foreground && !c.bg.is_default && c.bg.index == 0;
}

TEST(screen, the_stream_starts_at_the_cursor_over_the_old_text) {
    pty_terminal t;
    fill_old_screen(t);
    t.move_cursor(10, 17);
    t.start();

    const first_line model(80, 25, {10, 17}, false);
    ASSERT_TRUE(t.pump_until([&] { return t.cursor().row > model.cursor().row; })) << t.report();
    // Rows above and below the line, and every cell the line left alone,
    // still show the old text.
    for (int row = 1; row < model.cursor().row; ++row) {
        for (int column = 1; column <= 80; ++column) {
            const cell& drawn = model.screen.state.at(row, column);
            const char expected =
                drawn.written ? static_cast<char>(drawn.character) : old_row(row)[column - 1];
            ASSERT_EQ(t.text(row, column, 1), std::string(1, expected))
                << "(" << row << ", " << column << ")\n"
                << t.report();
            if (drawn.written) {
                // The terminal's palette index is the PC's colour.
                constexpr int foreground_bits = 0x0F;
                const screen_cell shown = t.cell(row, column);
                ASSERT_TRUE(stream_colour(shown)) << row << "," << column;
                ASSERT_EQ(shown.fg.index, drawn.attribute & foreground_bits)
                    << "(" << row << ", " << column << ") '" << drawn.character << "'";
            }
        }
    }
    EXPECT_EQ(t.text(10, 17, static_cast<int>(first_bytes.size())), first_bytes);
    EXPECT_EQ(t.text(10, 1, 16), old_row(10).substr(0, 16));
    EXPECT_FALSE(t.cursor_visible());
}

TEST(screen, a_long_run_keeps_the_last_row_and_draws_only_in_the_stream_colours) {
    pty_terminal t;
    fill_old_screen(t);
    t.move_cursor(10, 17);
    t.start();
    // Long enough for the window to scroll its whole height many times (the
    // tones pace the stream to some 9 KB a second of terminal output).
    constexpr std::size_t scrolled_bytes = 40'000;
    ASSERT_TRUE(t.pump_until([&] { return t.output().size() > scrolled_bytes; })) << t.report();
    EXPECT_EQ(t.row_text(25), old_row(25));
    t.send_signal(SIGTERM);
    ASSERT_EQ(t.wait_exit(), killed_by(SIGTERM)) << t.report();

    EXPECT_EQ(t.row_text(25), old_row(25));
    for (int row = 1; row <= 24; ++row) {
        for (int column = 1; column <= 80; ++column) {
            ASSERT_TRUE(stream_colour(t.cell(row, column)))
                << "(" << row << ", " << column << ") fg " << t.cell(row, column).fg << " bg "
                << t.cell(row, column).bg << "\n"
                << t.report();
        }
    }

    // Where the stream would go on: replay what came before the end on a
    // second terminal, whose cursor then stands after the last cell drawn.
    const std::string& output = t.output();
    const std::size_t end_at = output.rfind(end_sequence);
    ASSERT_NE(end_at, std::string::npos);
    pty_terminal replay;
    fill_old_screen(replay);
    replay.move_cursor(10, 17);
    replay.feed(output.substr(0, end_at));
    const cursor_position last = replay.cursor();
    const cursor_position shown = t.cursor();
    // The end puts the cursor in column 1 below the text, so that the
    // shell's prompt gets a line of its own. A line break shows nothing of
    // its new lines until the next cell, or a scroll: the cursor then
    // already stands in column 1, two rows below the full stop.
    const bool after_line_break =
        last.column > 1 && replay.text(last.row, last.column - 1, 1) == ".";
    const cursor_position expected =
        last.column == 1 ? last : cursor_position{last.row + (after_line_break ? 2 : 1), 1};
    EXPECT_EQ(shown, expected) << "last " << last;
    EXPECT_TRUE(t.cursor_visible());
    EXPECT_EQ(termios_difference(t.start_termios(), t.termios_now()), "");
    EXPECT_EQ(t.probe_modes(), (terminal_modes{true, true, true}));
}

TEST(screen, an_80_by_24_terminal_is_cleared_at_the_first_output) {
    pty_options options;
    options.rows = 24;
    pty_terminal t(options);
    fill_old_screen(t);
    t.move_cursor(10, 17);
    t.start();
    const first_line model(80, 25, {1, 1}, false);
    // The cursor stood lower at the start, so wait for the line's end.
    ASSERT_TRUE(t.pump_until([&] { return t.text(3, 1, 12) == "wffjsxajrtq."; })) << t.report();
    for (int row = 1; row <= 3; ++row) {
        std::string expected;
        for (int column = 1; column <= 80; ++column) {
            const cell& drawn = model.screen.state.at(row, column);
            expected += drawn.written ? static_cast<char>(drawn.character) : ' ';
        }
        EXPECT_EQ(t.row_text(row), expected) << t.report();
    }
    // The clear took the old text; the rows below the line are blank.
    EXPECT_EQ(t.row_text(20), std::string(80, ' ')) << t.report();
}

TEST(screen, a_terminal_that_never_answers_gets_the_reset_within_the_limit) {
    pty_options options;
    options.answers = false;
    pty_terminal t(options);
    fill_old_screen(t);
    t.move_cursor(10, 17);
    const auto started = std::chrono::steady_clock::now();
    t.start();
    ASSERT_TRUE(t.pump_until([&] { return t.text(1, 1, 4) == first_bytes.substr(0, 4); }))
        << t.report();
    const auto waited = std::chrono::steady_clock::now() - started;
    // The limit is half a second; what matters is that the program does not
    // wait for an answer that never comes.
    EXPECT_LT(waited, std::chrono::seconds(3));
    EXPECT_EQ(t.text(1, 1, static_cast<int>(first_bytes.size())), first_bytes);
    EXPECT_EQ(t.row_text(20), std::string(80, ' ')) << t.report();
}

struct redirect_case {
    const char* name;
    int columns;
};
void PrintTo(const redirect_case& c, std::ostream* out) { *out << c.name; }

class redirected : public ::testing::TestWithParam<redirect_case> {};

TEST_P(redirected, the_file_begins_with_the_first_line) {
    const int columns = GetParam().columns;
    const first_line model(columns, 25, {1, 1}, true);
    const std::string& expected = model.kept.bytes;
    scratch_file out;
    pty_options options;
    options.columns = columns;
    options.stdout_path = out.path();
    pty_terminal t(options);
    t.start();
    ASSERT_TRUE(t.pump_until([&] {
        return out.contents(expected.size()).size() == expected.size();
    })) << out.contents();
    t.send_signal(SIGTERM);
    EXPECT_EQ(t.wait_exit(), killed_by(SIGTERM));
    EXPECT_EQ(out.contents(expected.size()), expected);
    EXPECT_EQ(t.output(), "") << "nothing on the terminal";
}

INSTANTIATE_TEST_SUITE_P(molpe, redirected,
                         ::testing::Values(redirect_case{"80_columns", 80},
                                           redirect_case{"40_columns", 40}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(redirected, the_first_line_has_the_bytes_of_its_three_rows) {
    const first_line model(80, 25, {1, 1}, true);
    EXPECT_EQ(model.kept.bytes,
              "ycib gmz. akor! ijsxcuiexrzpjsctogxtetva, . Odwcki dseivyujunudmudpyu, Eukuxdgnv"
              "\r\n"
              "pcj. Vmcfyzcgrpzexr, yazsxxcaefryxqkqaomvn, jygzekywplrmbiqrrxanwqnidff. Chezjfx"
              "\r\n"
              "wffjsxajrtq.\r\n\r\n");
}

struct plain_case {
    const char* name;
    void (*change)(std::vector<std::string>&);
};
void PrintTo(const plain_case& c, std::ostream* out) { *out << c.name; }

class plain_terminal : public ::testing::TestWithParam<plain_case> {};

TEST_P(plain_terminal, gets_no_control_sequence_at_all) {
    pty_options options;
    GetParam().change(options.environment);
    pty_terminal t(options);
    t.start();
    ASSERT_TRUE(t.pump_until([&] { return t.output().size() > 4000; })) << t.report();
    t.send_signal(SIGTERM);
    ASSERT_EQ(t.wait_exit(), killed_by(SIGTERM));
    EXPECT_EQ(t.output().find('\x1b'), std::string::npos);
    EXPECT_TRUE(t.output().starts_with(first_bytes));
}

INSTANTIATE_TEST_SUITE_P(
    molpe, plain_terminal,
    ::testing::Values(
        plain_case{"dumb", [](std::vector<std::string>& e) { set_variable(e, "TERM", "dumb"); }},
        plain_case{"no_term", [](std::vector<std::string>& e) { unset_variable(e, "TERM"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(screen, no_color_leaves_the_terminal_colours) {
    pty_options options;
    set_variable(options.environment, "NO_COLOR", "1");
    pty_terminal t(options);
    t.move_cursor(1, 1);
    t.start();
    ASSERT_TRUE(t.pump_until([&] { return t.cursor().row > 2; })) << t.report();
    for (int column = 1; column <= 80; ++column) {
        EXPECT_TRUE(t.cell(1, column).fg.is_default) << column;
        EXPECT_TRUE(t.cell(1, column).bg.is_default) << column;
    }
}

}  // namespace
}  // namespace molpe::e2e
