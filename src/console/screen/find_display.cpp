#include "console/screen/find_display.h"

#include <optional>
#include <span>
#include <string_view>

#include "base/time_units.h"

namespace molpe {

namespace {

constexpr std::string_view cursor_query = "\x1b[6n\x1b[c";

bool is_accepted_size(terminal_size size) {
    return is_accepted_width(size.columns) && is_accepted_height(size.rows);
}

// With standard output redirected the text is laid out for the terminal the
// user sits at, when its width is one the screen can have.
int redirected_width(platform& os) {
    for (const std_handle handle : {std_handle::input, std_handle::error}) {
        if (!os.is_terminal(handle)) continue;
        // A terminal that will not tell its size gives no width to go by.
        const call_answer<terminal_size> size = os.size(handle);
        if (size.ok() && is_accepted_width(size.answer.columns)) return size.answer.columns;
    }
    return standard_screen_width;
}

std::optional<screen_position> ask_cursor(platform& os, cursor_reply_reader& reply) {
    const auto query =
        std::span(reinterpret_cast<const std::uint8_t*>(cursor_query.data()), cursor_query.size());
    if (!os.write_bytes(std_handle::output, query).ok()) return std::nullopt;
    return reply.read_cursor_reply(os.monotonic_ns() + cursor_reply_limit_ms * ns_per_ms);
}

}  // namespace

terminal_found find_display(platform& os, const display_settings& wanted,
                            cursor_reply_reader& reply) {
    terminal_found found;
    found.takes_control_sequences = wanted.takes_control_sequences;
    found.colour = wanted.colour;

    // Input that cannot be made raw is read as it comes, as from a file.
    found.input_raw =
        os.is_terminal(std_handle::input) && os.enter_raw_mode(std_handle::input).ok();
    found.output_is_terminal = os.is_terminal(std_handle::output);
    if (!found.output_is_terminal) {
        found.display = {redirected_width(os), standard_screen_height, screen_position{1, 1}};
        return found;
    }
    // A size that cannot be asked for is as unknown as one the terminal
    // does not know.
    const call_answer<terminal_size> size = os.size(std_handle::output);
    found.output_size = size.ok() ? size.answer : terminal_size{};
    found.display.columns = found.output_size.columns;
    found.display.rows = found.output_size.rows;
    // The answer comes back on standard input, so only a raw terminal there
    // can carry it; without an answer the screen is taken as reset.
    if (found.takes_control_sequences && found.input_raw && is_accepted_size(found.output_size)) {
        found.display.cursor = ask_cursor(os, reply);
    }
    // A terminal that does not tell its size (a serial line, a pty nobody
    // sized) gets the reset screen, and is drawn on as if it were that size.
    if (found.output_size.columns <= 0 || found.output_size.rows <= 0) {
        found.output_size = {standard_screen_width, standard_screen_height};
    }
    return found;
}

}  // namespace molpe
