// The failure reports and the prompt after them. They go to standard output
// beside the screen, as UTF-8, and a report that cannot be written is given
// up after its first failed write.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "console/screen/terminal_console.h"
#include "platform/platform.h"

namespace molpe {

// Where a numbered error or a start-up failure arose: the offset of the
// failing call's return point in the program's image. Zero before the
// generator runs.
struct report_location {
    std::uint16_t segment = 0;  // the high 16 bits
    std::uint16_t offset = 0;   // the low 16 bits
};

class report_writer {
public:
    // With copy_to_error, every byte also goes to standard error, which
    // gives up on its own failure alone.
    report_writer(std_handles& handles, terminal_console& console, bool copy_to_error = false);

    // The text of the catalogue record.
    void show_message(std::uint16_t id);
    // Code page 437 bytes; CR LF moves the logical cursor.
    void write(std::span<const std::uint8_t> text);
    void write(std::string_view text);
    void line_end();

private:
    void send(std::span<const std::uint8_t> bytes);

    std_handles& handles_;
    terminal_console& console_;
    bool given_up_ = false;
    bool copy_to_error_ = false;
    bool copy_given_up_ = false;
};

// CR LF, the text, for ids below 9800h where it arose, CR LF.
void write_error_report(report_writer& out, std::uint16_t id, report_location where);
// The heading, then the text of fault R60nn.
void write_fault_report(report_writer& out, int fault_number);

}  // namespace molpe
