// The console on Linux: the screen model wired to what shows it, the
// terminal renderer, a plain stream for a terminal without control
// sequences, or nothing when standard output is redirected.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "console/screen/find_display.h"
#include "console/screen/output_buffer.h"
#include "console/screen/plain_display.h"
#include "console/screen/screen.h"
#include "console/screen/terminal_renderer.h"
#include "platform/platform.h"
#include "startup/program_end.h"

namespace molpe {

class terminal_console {
public:
    terminal_console(platform& os, program_end& end);

    // The take-over: raw input, the display found, start_screen and the
    // redirection test. Nothing visible changes yet.
    void take_over();
    // The end: end_screen, then the terminal's own state given back, raw
    // mode last. Returns 0, or the errno of a write that failed.
    int give_back();

    void set_foreground(int colour) { molpe::set_foreground(*console_, colour); }
    // Returns 0, or the errno of a failed write of standard output.
    int write_text(std::span<const std::uint8_t> text) {
        return molpe::write_text(*console_, text);
    }
    // Sends what is waiting; the sound calls it before it waits for a tone.
    int flush() { return output_.flush(); }

    console& model() { return *console_; }
    // What the take-over found, the keys typed ahead among it.
    const terminal_found& found() const { return found_; }

private:
    screen_display& choose_display();

    platform& os_;
    program_end& end_;
    output_buffer output_;
    terminal_found found_;
    no_display no_display_;
    std::optional<plain_display> plain_;
    std::optional<terminal_renderer> renderer_;
    std::optional<console> console_;
    bool taken_over_ = false;
};

}  // namespace molpe
