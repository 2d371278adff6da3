// molpe in a real xterm under Xvfb, keys typed through the X server: the
// key ends it, a discarded key does not, and the terminal is handed back
// with its settings, autowrap on, no scroll margins and the bottom row as it
// was.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "xterm_window.h"
#include "xvfb_display.h"

namespace molpe::e2e {
namespace {

constexpr std::string_view stream_characters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!,. ";
constexpr int window_rows = xterm_rows - 1;

std::string row_of(const printed_screen& screen, int row) {
    return static_cast<std::size_t>(row) <= screen.size() ? screen[row - 1] : std::string();
}

// What the shell filled the screen with: row numbers and '='.
constexpr std::string_view old_characters = "0123456789=";

// Each cell of the row holds old text or what the stream writes: the window
// scrolls old rows up, and a stretch of the stream that ends before its row
// does leaves the old text after it. What must not be there is an echo of a
// key or a stray control sequence.
bool old_text_or_stream(const std::string& shown) {
    return std::all_of(shown.begin(), shown.end(), [](char c) {
        return stream_characters.find(c) != std::string_view::npos ||
               old_characters.find(c) != std::string_view::npos;
    });
}

bool drawn_over(const printed_screen& screen) {
    for (int row = 1; row <= window_rows; ++row) {
        if (row_of(screen, row) != old_row_text(row)) return true;
    }
    return false;
}

class xterm : public testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"Xvfb", "xterm", "xdotool"}) {
            if (!installed_program(program)) {
                GTEST_SKIP() << program << " is not installed (make deps installs it)";
            }
        }
        display_ = std::make_unique<xvfb_display>();
        window_ = std::make_unique<xterm_window>(*display_);
    }

    // Asks for prints of the screen until one shows molpe's text.
    void wait_until_drawn() {
        const auto deadline = std::chrono::steady_clock::now() + default_timeout;
        while (!drawn_over(window_->print_screen())) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "molpe drew nothing\n"
                                                                  << window_->report();
        }
    }

    // After the end: the exit code, the settings, the screen molpe left and
    // the pattern that the shell printed after it.
    void expect_handed_back(std::size_t prints_before_end) {
        ASSERT_TRUE(window_->wait_for_prints(prints_before_end + 2)) << window_->report();
        EXPECT_EQ(window_->exit_code(), 0) << window_->report();
        EXPECT_EQ(window_->settings_after(), window_->settings_before());

        const std::vector<printed_screen> prints = window_->prints();
        const printed_screen& left = prints[prints_before_end];
        EXPECT_EQ(row_of(left, xterm_rows), old_row_text(xterm_rows)) << "the bottom row changed\n"
                                                                      << window_->report();
        EXPECT_TRUE(drawn_over(left)) << window_->report();
        std::vector<int> foreign_rows;
        for (int row = 1; row <= window_rows; ++row) {
            if (!old_text_or_stream(row_of(left, row))) {
                foreign_rows.push_back(row);
            }
        }
        EXPECT_EQ(foreign_rows, std::vector<int>{})
            << "rows with text that is neither the old text nor the stream\n"
            << window_->report();

        printed_screen expected_pattern;
        for (int row = 1; row <= xterm_rows; ++row)
            expected_pattern.push_back(pattern_row_text(row));
        EXPECT_EQ(prints[prints_before_end + 1], expected_pattern)
            << "the pattern did not wrap at column 80 or did not scroll the whole screen\n"
            << window_->report();
    }

    std::unique_ptr<xvfb_display> display_;
    std::unique_ptr<xterm_window> window_;
};

TEST_F(xterm, a_letter_ends_molpe_and_the_terminal_is_as_before) {
    wait_until_drawn();
    const std::size_t prints = window_->prints().size();
    window_->send_key("a");
    expect_handed_back(prints);
}

TEST_F(xterm, esc_ends_molpe_after_its_wait) {
    wait_until_drawn();
    const std::size_t prints = window_->prints().size();
    window_->send_key("Escape");
    expect_handed_back(prints);
}

TEST_F(xterm, ctrl_up_is_discarded_and_the_stream_goes_on_until_a_letter) {
    wait_until_drawn();
    window_->send_key("ctrl+Up");
    // xterm takes the click after the key, so once that print is there the
    // key's bytes are in the terminal; once they are read, molpe has seen
    // the key, and a screen that still changes after that shows it went on.
    printed_screen seen = window_->print_screen();
    const auto deadline = std::chrono::steady_clock::now() + default_timeout;
    while (window_->unread_input() != 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "molpe read no key";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    seen = window_->print_screen();
    for (printed_screen next = window_->print_screen(); next == seen;
         next = window_->print_screen()) {
        ASSERT_EQ(window_->exit_code(), std::nullopt) << "Ctrl+Up ended molpe";
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "the stream stopped after Ctrl+Up\n"
            << window_->report();
    }
    ASSERT_EQ(window_->exit_code(), std::nullopt) << "Ctrl+Up ended molpe";

    const std::size_t prints = window_->prints().size();
    window_->send_key("q");
    expect_handed_back(prints);
}

}  // namespace
}  // namespace molpe::e2e
