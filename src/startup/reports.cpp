/*
 * Builds the error and fault reports from catalogue texts and sends them piece by piece to the
 * output handles, without buffering. Both report functions go through the writer's write, which
 * cuts the text into plain runs, converted glyphs and line ends; the pieces meet again in send,
 * which alone touches the handles. Line ends take their own path because a console that has been
 * taken over must be told of them.
 */
#include "startup/reports.h"

#include <array>

#include "base/bytes.h"
#include "console/cp437.h"
#include "startup/messages.h"

namespace molpe {

namespace {

constexpr std::uint8_t first_non_ascii = 0x80;
constexpr std::string_view hex_digits = "0123456789ABCDEF";

// Fills the digits from the last place backwards, so leading zeros stay: 0x1A2 gives "01A2".
void write_hex(report_writer& out, std::uint16_t value) {
    std::array<char, 4> digits{};
    for (int i = 3; i >= 0; --i) {
        digits[static_cast<std::size_t>(i)] = hex_digits[value & 0xF];
        value = static_cast<std::uint16_t>(value >> 4);
    }
    out.write(std::string_view(digits.data(), digits.size()));
}

}  // namespace

report_writer::report_writer(std_handles& handles, terminal_console& console, bool copy_to_error)
    : handles_(handles), console_(console), copy_to_error_(copy_to_error) {
    if (console_.taken_over()) console_.report_starts();
}

void report_writer::send(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    // The two flags are independent: once output has failed, later bytes still reach standard
    // error.
    if (!given_up_) given_up_ = !handles_.write_bytes(std_handle::output, bytes).ok();
    if (copy_to_error_ && !copy_given_up_) {
        copy_given_up_ = !handles_.write_bytes(std_handle::error, bytes).ok();
    }
}

void report_writer::line_end() {
    if (!console_.taken_over() || console_.report_writes_line_ends()) {
        constexpr std::array<std::uint8_t, 2> crlf = {carriage_return_byte, line_feed_byte};
        send(crlf);
    }
    if (console_.taken_over()) console_.report_line_end();
}

void report_writer::write(std::span<const std::uint8_t> text) {
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool crlf =
            text[i] == carriage_return_byte && i + 1 < text.size() && text[i + 1] == line_feed_byte;
        // A CR or LF on its own stays in the plain run. For "A", CR, LF, "B", the "A" goes out
        // first, then the line end, and "B" after the loop.
        if (!crlf && text[i] < first_non_ascii) continue;
        send(text.subspan(plain_from, i - plain_from));
        if (crlf) {
            line_end();
            ++i;
        } else {
            send(cp437_glyph(text[i]).text());
        }
        plain_from = i + 1;
    }
    send(text.subspan(plain_from));
}

void report_writer::write(std::string_view text) {
    write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void report_writer::show_message(std::uint16_t id) { write(message_text(id)); }

void write_error_report(report_writer& out, std::uint16_t id, report_location where) {
    out.line_end();
    out.show_message(id);
    if (id < first_startup_failure) {
        // Ids from 9400h to 97FFh get the location without the " in " text.
        if (id < first_unlocated_piece) out.show_message(in_message);
        out.show_message(module_message);
        out.write(module_name);
        out.show_message(address_message);
        write_hex(out, where.segment);
        out.write(std::string_view(":"));
        write_hex(out, where.offset);
    }
    out.line_end();
}

void write_fault_report(report_writer& out, int fault_number) {
    out.show_message(fault_heading);
    // Fault 2 takes the text of id 9A02h.
    out.show_message(static_cast<std::uint16_t>(fault_base + fault_number));
}

}  // namespace molpe
