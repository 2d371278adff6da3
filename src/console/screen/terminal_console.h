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

namespace molpe {

class terminal_console {
public:
    explicit terminal_console(platform& os);

    // The take-over: raw input, the display found (`reply` reads the
    // answer to the cursor query), then start_screen. Nothing visible
    // changes yet.
    void take_over(const display_settings& wanted, cursor_reply_reader& reply);
    // Sets output_redirected from what the take-over found; the start-up
    // runs it after the take-over.
    void set_output_redirected();
    // end_screen, then what waits sent. Returns the first write of
    // standard output that failed, with its errno, if one did.
    call_result end_screen();
    // The terminal's input settings back, as they were before the take-over;
    // the call that failed, if one did.
    call_result give_back_input();

    // A suspended job gives the terminal back as at the end, and takes it
    // again when it runs on; the cells the model knows are drawn again.
    // Each returns what ends the program at once: a terminal that has gone
    // (its output fails, or it refuses its settings) is the end of the
    // input, and an end signal that cut a write short ends by that signal.
    // A failed write of redirected output is left to the next text, which
    // reports it where the generator wrote it.
    status suspend();
    status resume();
    // The terminal has a new size: the model keeps its own, and what fits
    // is drawn again. Returns as suspend and resume do.
    status resize();

    status set_foreground(int colour) { return molpe::set_foreground(*console_, colour); }
    // A failed write of standard output is the numbered error of its errno
    // when it is redirected; on the terminal itself it ends the program
    // without a report, since there is nowhere to show one. A bell stops
    // the text: the caller waits for the tones, then writes on from it.
    text_progress write_text(std::span<const std::uint8_t> text) {
        return checked(molpe::write_text(*console_, text));
    }
    text_progress write_from_bell(std::span<const std::uint8_t> rest) {
        return checked(molpe::write_from_bell(*console_, rest));
    }
    // Sends what is waiting; the sound's waits run it before they wait.
    status flush() { return output_checked(write_failure(output_.flush())); }

    // A report goes to standard output beside the model: on a terminal that
    // the model draws on, it starts at the logical cursor, and each of its
    // line ends moves that cursor.
    void report_starts();
    void report_line_end();
    // Whether a report's line end is written as the bytes CR LF; on a
    // drawn screen the cursor is moved instead.
    bool report_writes_line_ends() const;

    console& model() { return *console_; }
    bool taken_over() const { return taken_over_; }
    // 0 while every write of standard output has succeeded, else the errno
    // of the first that failed.
    int output_error() const { return output_.error(); }

private:
    screen_display& choose_display();
    bool draws() const;
    text_progress checked(text_progress written) {
        written.result = output_checked(written.result);
        if (renderer_) note_cursor_column();
        return written;
    }
    status output_checked(status written) {
        return written.kind != outcome::error ? written : failed_output(written);
    }
    status failed_output(status written);
    status flushed_at_job_change();
    // Keeps the emergency restore's line end in step with the cursor,
    // telling the platform only when it changes.
    void note_cursor_column() {
        const bool needed = !renderer_->cursor_in_column_one();
        if (needed == restore_line_end_) return;
        restore_line_end_ = needed;
        os_.restore_with_line_end(needed);
    }

    platform& os_;
    output_buffer output_;
    terminal_found found_;
    no_display no_display_;
    std::optional<plain_display> plain_;
    std::optional<terminal_renderer> renderer_;
    std::optional<console> console_;
    bool taken_over_ = false;
    bool restore_line_end_ = false;
};

}  // namespace molpe
