#include "console/screen/find_display.h"

#include <optional>
#include <string>
#include <string_view>

#include "console/cursor_report.h"

namespace molpe {

namespace {

constexpr std::string_view cursor_query = "\x1b[6n\x1b[c";
constexpr std::int64_t ns_per_ms = 1'000'000;

bool is_accepted_size(terminal_size size) {
    return is_accepted_width(size.columns) && is_accepted_height(size.rows);
}

// With standard output redirected the text is laid out for the terminal the
// user sits at, when its width is one the screen can have.
int redirected_width(platform& os) {
    for (const std_handle handle : {std_handle::input, std_handle::error}) {
        if (!os.is_terminal(handle)) continue;
        const int columns = os.size(handle).columns;
        if (is_accepted_width(columns)) return columns;
    }
    return standard_screen_width;
}

void ask_cursor(platform& os, terminal_found& found) {
    const auto query =
        std::span(reinterpret_cast<const std::uint8_t*>(cursor_query.data()), cursor_query.size());
    if (os.write_bytes(std_handle::output, query) != 0) return;
    const std::int64_t deadline_ns = os.monotonic_ns() + cursor_reply_limit_ms * ns_per_ms;
    std::vector<std::uint8_t> received;
    cursor_report report;
    for (;;) {
        report = read_cursor_report(received);
        if (report.complete) break;
        const std::int64_t left_ns = deadline_ns - os.monotonic_ns();
        if (left_ns <= 0) break;
        const int left_ms = static_cast<int>((left_ns + ns_per_ms - 1) / ns_per_ms);
        // Nothing within the time left: the terminal does not answer.
        if (os.read_waiting(std_handle::input, received, left_ms) == 0) break;
    }
    found.display.cursor = report.cursor;
    found.type_ahead = std::move(report.type_ahead);
    found.type_ahead_before_reply = report.before_reply;
    found.answer_may_follow = !report.complete;
}

}  // namespace

terminal_found find_display(platform& os, const display_settings& wanted) {
    terminal_found found;
    found.takes_control_sequences = wanted.takes_control_sequences;
    found.colour = wanted.colour;

    found.input_raw = os.is_terminal(std_handle::input) && os.enter_raw_mode(std_handle::input);
    found.output_is_terminal = os.is_terminal(std_handle::output);
    if (!found.output_is_terminal) {
        found.display = {redirected_width(os), standard_screen_height, screen_position{1, 1}};
        return found;
    }
    found.output_size = os.size(std_handle::output);
    found.display.columns = found.output_size.columns;
    found.display.rows = found.output_size.rows;
    // The answer comes back on standard input, so only a raw terminal there
    // can carry it; without an answer the screen is taken as reset.
    if (found.takes_control_sequences && found.input_raw && is_accepted_size(found.output_size)) {
        ask_cursor(os, found);
    }
    // A terminal that does not tell its size (a serial line, a pty nobody
    // sized) gets the reset screen, and is drawn on as if it were that size.
    if (found.output_size.columns <= 0 || found.output_size.rows <= 0) {
        found.output_size = {standard_screen_width, standard_screen_height};
    }
    return found;
}

}  // namespace molpe
