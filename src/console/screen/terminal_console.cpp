#include "console/screen/terminal_console.h"

namespace molpe {

terminal_console::terminal_console(platform& os, program_end& end)
    : os_(os), end_(end), output_(os, os, std_handle::output) {}

screen_display& terminal_console::choose_display() {
    if (!found_.output_is_terminal) return no_display_;
    if (!found_.takes_control_sequences) return plain_.emplace(output_);
    return renderer_.emplace(output_, terminal_settings{found_.output_size.columns,
                                                        found_.output_size.rows, found_.colour});
}

void terminal_console::take_over() {
    found_ = find_display(os_);
    taken_over_ = true;
    console_.emplace(console{console_state{}, choose_display(), output_, end_});
    start_screen(console_->state, found_.display);
    test_redirection(console_->state, found_.output_is_terminal);
}

int terminal_console::give_back() {
    if (!taken_over_) return 0;
    taken_over_ = false;
    end_screen(*console_);
    const int failed = output_.flush();
    if (found_.input_raw) os_.leave_raw_mode();
    return failed;
}

}  // namespace molpe
