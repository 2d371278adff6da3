#include "console/screen/terminal_console.h"

#include <string_view>

namespace molpe {

terminal_console::terminal_console(platform& os) : os_(os), output_(os, os, std_handle::output) {}

status terminal_console::failed_output(status written) {
    // With no write error recorded, the failure did not come from standard output and passes
    // through unchanged.
    if (output_.error() == 0) return written;
    // An end signal cut the write short, or the terminal itself failed
    // (EIO once it is gone): the end in order, with no report.
    if (os_.end_signal() != 0) return status::end_signal();
    if (os_.is_terminal(std_handle::output)) return status::end_of_input();
    return written;
}

screen_display& terminal_console::choose_display() {
    if (!found_.output_is_terminal) return no_display_;
    if (!found_.takes_control_sequences) return plain_.emplace(output_);
    const std::string restore = emergency_restore_bytes();
    os_.restore_terminal_with(
        std::span(reinterpret_cast<const std::uint8_t*>(restore.data()), restore.size()));
    // An unknown column counts as mid-line: a cursor found in column 5, or not found, gives true,
    // and column 1 gives false.
    restore_line_end_ = !found_.display.cursor || found_.display.cursor->column != 1;
    os_.restore_with_line_end(restore_line_end_);
    return renderer_.emplace(output_, terminal_settings{found_.output_size.columns,
                                                        found_.output_size.rows, found_.colour});
}

void terminal_console::take_over(const display_settings& wanted, cursor_reply_reader& reply) {
    found_ = find_display(os_, wanted, reply);
    taken_over_ = true;
    console_.emplace(console{console_state{}, choose_display(), output_});
    start_screen(console_->state, found_.display);
}

void terminal_console::set_output_redirected() {
    molpe::set_output_redirected(console_->state, !found_.output_is_terminal);
}

call_result terminal_console::end_screen() {
    if (!taken_over_) return {};
    molpe::end_screen(*console_);
    const int error = output_.flush();
    if (error == 0) return {};
    return {failed_call::write, error};
}

status terminal_console::flushed_at_job_change() {
    const status flushed = flush();
    return flushed.kind == outcome::error ? status::ok() : flushed;
}

call_result terminal_console::give_back_input() {
    if (!found_.input_raw) return {};
    return os_.leave_raw_mode();
}

status terminal_console::suspend() {
    molpe::end_screen(*console_);
    const status flushed = flushed_at_job_change();
    // Settings that the terminal will not take back are a terminal that
    // has gone; stopping would leave the job waiting for none.
    const bool given_back = give_back_input().ok();
    if (!flushed.is_ok()) return flushed;
    return given_back ? status::ok() : status::end_of_input();
}

status terminal_console::resume() {
    // A terminal that will not be raw again has gone: its keys can no
    // longer be read as the program reads them.
    if (found_.input_raw && !os_.enter_raw_mode(std_handle::input).ok()) {
        return status::end_of_input();
    }
    if (renderer_) renderer_->repaint(console_->state, found_.output_size);
    return flushed_at_job_change();
}

status terminal_console::resize() {
    if (!renderer_) return status::ok();
    // A new size that cannot be had is no size to draw in: the old one
    // stays, and a terminal that has gone shows at the next read or write.
    const call_answer<terminal_size> size = os_.size(std_handle::output);
    if (!size.ok() || size.answer.columns <= 0 || size.answer.rows <= 0) return status::ok();
    found_.output_size = size.answer;
    renderer_->repaint(console_->state, size.answer);
    return flushed_at_job_change();
}

bool terminal_console::draws() const {
    return renderer_.has_value() && console_->state.screen_active;
}

void terminal_console::report_starts() {
    if (draws()) {
        const console_state& s = console_->state;
        renderer_->put_cursor(s.cursor_row, s.cursor_column);
    }
    output_.flush();
}

void terminal_console::report_line_end() {
    // The model's cursor moves first, because report_starts then places the terminal's cursor from
    // it.
    molpe::report_line_end(console_->state);
    if (draws()) report_starts();
}

bool terminal_console::report_writes_line_ends() const { return !draws(); }

}  // namespace molpe
