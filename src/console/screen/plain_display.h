// The screen on a terminal that takes no control sequences (TERM=dumb or no
// TERM): the text flows as it would to a file, each new line as CR LF.
#pragma once

#include "console/screen/output_buffer.h"
#include "console/screen/screen_display.h"

namespace molpe {

class plain_display final : public screen_display {
public:
    explicit plain_display(output_buffer& output) : output_(output) {}

    // Nothing can be cleared, blanked or scrolled without control sequences;
    // the new line that comes with each scroll is all that shows of it.
    void clear_screen() override {}
    void put_cells(int row, int column, std::span<const std::uint8_t> bytes,
                   std::uint8_t attribute) override;
    void scroll_window(const console_state&) override {}
    void blank_screen(const console_state&) override {}
    void move_cursor(int row, int column) override;
    void put_cursor(int, int) override {}
    void show_cursor(const console_state& model) override;
    void repaint(const console_state&, terminal_size) override {}
    void bell() override;

private:
    output_buffer& output_;
};

}  // namespace molpe
