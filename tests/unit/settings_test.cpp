/*
 * Hands read_settings small environments, each a list of NAME=value strings, and compares what it
 * makes of them with the expected values. The tests walk tables in which a row holds one
 * environment and its outcome, so a new case is a new row. Two of the fields are numbers with a
 * default for unusable text, and the display settings are derived from the result by a further
 * call to display().
 */
#include "startup/settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace molpe {
namespace {

TEST(settings, the_no87_entry_is_the_first_that_begins_with_exactly_its_name) {
    struct no87_case {
        std::vector<std::string> environment;
        // nullopt means that no entry matched, which differs from the empty string that "NO87="
        // gives.
        std::optional<std::string> value;
    };
    const std::vector<no87_case> cases = {
        {{"NO87=   word"}, "   word"},
        {{"NO87="}, ""},
        {{"no87=x"}, std::nullopt},
        {{"NO87X=1", "NO88=1", "NO87"}, std::nullopt},
        {{"HOME=/", "NO87=first", "NO87=second"}, "first"},
        {{}, std::nullopt},
    };
    for (const no87_case& c : cases) {
        // The last row has no entries, and back() on an empty vector is undefined, hence the
        // guard.
        EXPECT_EQ(read_settings(c.environment).no87, c.value)
            << (c.environment.empty() ? "" : c.environment.back());
    }
}

// Text other than plain digits gives the default of 50, while a number that is too large is cut to
// 10'000. The first of two entries counts.
TEST(settings, the_escape_delay_is_whole_milliseconds) {
    struct delay_case {
        std::vector<std::string> environment;
        int delay_ms;
    };
    const std::vector<delay_case> cases = {
        {{}, 50},
        {{"ESCDELAY=120"}, 120},
        {{"ESCDELAY=0"}, 0},
        {{"ESCDELAY="}, 50},
        {{"ESCDELAY=abc"}, 50},
        {{"ESCDELAY=12ms"}, 50},
        {{"ESCDELAY=-5"}, 50},
        {{"ESCDELAY= 5"}, 50},
        {{"escdelay=5"}, 50},
        {{"XESCDELAY=5"}, 50},
        {{"ESCDELAY=99999999999"}, 10'000},
        {{"TERM=xterm", "ESCDELAY=5", "ESCDELAY=900"}, 5},
    };
    for (const delay_case& c : cases) {
        EXPECT_EQ(read_settings(c.environment).esc_delay_ms, c.delay_ms)
            << (c.environment.empty() ? "" : c.environment.back());
    }
}

// An absent, empty or "dumb" TERM stops control sequences but leaves colour on; NO_COLOR turns
// colour off only with a non-empty value.
TEST(settings, term_and_no_color_decide_what_the_terminal_is_sent) {
    struct display_case {
        std::vector<std::string> environment;
        bool takes_control_sequences;
        bool colour;
    };
    const std::vector<display_case> cases = {
        {{"TERM=xterm-256color"}, true, true},
        {{"TERM=dumb"}, false, true},
        {{"TERM="}, false, true},
        {{"HOME=/"}, false, true},
        {{"TERM=xterm", "NO_COLOR=1"}, true, false},
        {{"TERM=xterm", "NO_COLOR="}, true, true},
        {{"TERM=xterm", "NO_COLORS=1"}, true, true},
    };
    for (const display_case& c : cases) {
        const display_settings display = read_settings(c.environment).display();
        EXPECT_EQ(display.takes_control_sequences, c.takes_control_sequences)
            << c.environment.back();
        EXPECT_EQ(display.colour, c.colour) << c.environment.back();
    }
}

// Unlike the escape delay, a number above the limit is not cut to it: 401 gives 100, not 400.
TEST(settings, the_volume_is_a_whole_percent_up_to_400_else_the_default) {
    struct volume_case {
        const char* entry;
        int percent;
    };
    const std::vector<volume_case> cases = {
        {"MOLPE_VOLUME=0", 0},     {"MOLPE_VOLUME=50", 50},
        {"MOLPE_VOLUME=400", 400}, {"MOLPE_VOLUME=401", 100},
        {"MOLPE_VOLUME=-1", 100},  {"MOLPE_VOLUME=", 100},
        {"MOLPE_VOLUME=5x", 100},  {"MOLPE_VOLUME= 5", 100},
        {"MOLPE_VOLUME=1e2", 100}, {"MOLPE_VOLUME=99999999999", 100},
        {"molpe_volume=5", 100},   {"HOME=/", 100},
    };
    for (const volume_case& c : cases) {
        EXPECT_EQ(read_settings({c.entry}).volume_percent, c.percent) << c.entry;
    }
}

}  // namespace
}  // namespace molpe
