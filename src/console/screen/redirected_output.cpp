#include "console/screen/redirected_output.h"

#include <algorithm>
#include <string_view>

#include "console/screen/fit_rule.h"

namespace molpe {

namespace {

constexpr std::string_view line_end = "\r\n";
constexpr std::uint8_t nul_byte = 0;

void end_line(console_state& s, output_buffer& output) {
    output.append(line_end);
    s.redirect_column = 1;
}

}  // namespace

void write_redirected(console_state& s, output_buffer& output, std::span<const std::uint8_t> text) {
    if (needs_new_line_first(s.redirect_column, s.screen_width, text.size())) end_line(s, output);
    // Past W + 1 the count would tell the fit rule nothing new, and an
    // 8-bit count must not wrap round to a column that seems to have room.
    const int last_count = s.screen_width + 1;
    // Every other byte, control codes included, goes out as it is.
    for (const std::uint8_t byte : text) {
        if (byte == carriage_return_byte || byte == line_feed_byte) {
            end_line(s, output);
        } else if (byte != nul_byte) {
            output.append(byte);
            s.redirect_column =
                static_cast<std::uint8_t>(std::min(s.redirect_column + 1, last_count));
        }
    }
    output.piece_done();
}

}  // namespace molpe
