// A screen model over the fake platform, with helpers to write text and to
// read rows back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen/screen.h"
#include "fake_platform.h"
#include "generator/generator.h"

namespace molpe::testing {

// Notes every call the model makes of its display.
class recording_display final : public screen_display {
public:
    std::vector<std::string> calls;

    void clear_screen() override { calls.push_back("clear"); }
    void put_cells(int row, int column, std::span<const std::uint8_t> bytes,
                   std::uint8_t attribute) override {
        calls.push_back("cells " + std::to_string(row) + "," + std::to_string(column) + " " +
                        std::string(bytes.begin(), bytes.end()) + " " + std::to_string(attribute));
    }
    void scroll_window(const console_state& model) override {
        calls.push_back("scroll " + std::to_string(model.current_attribute));
    }
    void blank_screen(const console_state& model) override {
        calls.push_back("blank " + std::to_string(model.current_attribute));
    }
    void move_cursor(int row, int column) override {
        calls.push_back("move " + std::to_string(row) + "," + std::to_string(column));
    }
    void put_cursor(int row, int column) override {
        calls.push_back("put " + std::to_string(row) + "," + std::to_string(column));
    }
    void show_cursor(const console_state& model) override {
        calls.push_back("show " + std::to_string(model.cursor_row) + "," +
                        std::to_string(model.cursor_column));
    }
    void repaint(const console_state&, terminal_size size) override {
        calls.push_back("repaint " + std::to_string(size.columns) + "x" +
                        std::to_string(size.rows));
    }
    void bell() override { calls.push_back("bell"); }
};

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The whole text, each bell at once: no tones sound here to wait for.
inline status write_through_bells(console& screen, std::span<const std::uint8_t> text) {
    text_progress progress = write_text(screen, text);
    while (progress.result.is_ok() && !progress.rest.empty()) {
        progress = write_from_bell(screen, progress.rest);
    }
    return progress.result;
}

// The generator drawing straight onto the model, noting when a line ends.
class screen_io final : public generator_io {
public:
    explicit screen_io(console& screen) : screen_(screen) {}
    status poll_key() override { return status::ok(); }
    status play_tone(std::int16_t, float) override { return status::ok(); }
    status wait_until_ns(std::int64_t) override { return status::ok(); }
    status set_foreground(int colour) override { return molpe::set_foreground(screen_, colour); }
    status write_text(std::span<const std::uint8_t> text) override {
        line_ended = !text.empty() && text.back() == '\n';
        return write_through_bells(screen_, text);
    }
    bool line_ended = false;

private:
    console& screen_;
};

// A cell the model never wrote shows as this.
constexpr char unwritten_mark = '~';

struct console_fixture {
    fake_platform os;
    output_buffer output{os, os, std_handle::output};
    recording_display display;
    console screen{{}, display, output};

    // An 80 x 25 screen with its cursor at the position, nothing written.
    void start_at(int row, int column, int columns = 80, int rows = 25) {
        start_screen(screen.state, {columns, rows, screen_position{row, column}});
    }
    void put_cursor(int row, int column) {
        screen.state.cursor_row = static_cast<std::uint8_t>(row);
        screen.state.cursor_column = static_cast<std::uint8_t>(column);
    }
    status write(std::string_view text) { return write_through_bells(screen, bytes_of(text)); }
    screen_position cursor() const { return {screen.state.cursor_row, screen.state.cursor_column}; }
    // The row's characters, unwritten cells as unwritten_mark.
    std::string row_text(int row) const {
        std::string text;
        for (int column = 1; column <= screen.state.screen_width; ++column) {
            const cell& shown = screen.state.at(row, column);
            text += shown.written ? static_cast<char>(shown.character) : unwritten_mark;
        }
        return text;
    }
    // The row as the text followed by unwritten cells to the end.
    std::string row_of(std::string_view text) const {
        std::string row(text);
        row.resize(static_cast<std::size_t>(screen.state.screen_width), unwritten_mark);
        return row;
    }
};

}  // namespace molpe::testing
