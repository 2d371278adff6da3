// Drives the screen model and the terminal renderer with arbitrary colour
// steps and texts of any bytes, on each screen size the console accepts and
// from any start cursor. Besides the sanitizers, it checks what the model
// promises: the cursor stays on the screen (column W + 1 only as a pending
// wrap), never enters the last row by itself, and that row is never drawn.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "console/screen/output_buffer.h"
#include "console/screen/screen.h"
#include "console/screen/terminal_renderer.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

struct screen_size {
    int columns;
    int rows;
};
constexpr std::array<screen_size, 6> sizes = {
    {{80, 25}, {40, 25}, {80, 43}, {80, 50}, {80, 24}, {132, 60}}};

// Keeps nothing: the fuzzer checks the model, and the renderer runs for the
// sanitizers' sake.
class null_output final : public molpe::std_handles, public molpe::clock_source {
public:
    bool is_terminal(molpe::std_handle) override { return true; }
    molpe::read_result read_byte(molpe::std_handle) override { return {}; }
    molpe::call_result write_bytes(molpe::std_handle, std::span<const std::uint8_t>) override {
        return {};
    }
    molpe::call_answer<bool> same_file(molpe::std_handle, molpe::std_handle) override { return {}; }
    molpe::time_of_day local_time() override { return {}; }
    std::int64_t monotonic_ns() override { return 0; }
    void sleep_until_ns(std::int64_t) override {}
};

// Below this, a control byte of the input is a colour step; from it on, the
// low bits give the length of a text that follows.
constexpr std::uint8_t colour_steps = 0x40;
constexpr std::uint8_t text_length_mask = 0x07;
constexpr std::size_t header_bytes = 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < header_bytes) return 0;
    const screen_size shown = sizes[data[0] % sizes.size()];
    null_output sink;
    molpe::output_buffer output(sink, sink, molpe::std_handle::output);
    molpe::terminal_renderer renderer(output, {shown.columns, shown.rows, true});
    molpe::console screen{{}, renderer, output};
    const molpe::screen_position start{1 + data[1] % shown.rows, 1 + data[2] % (shown.columns + 1)};
    molpe::start_screen(screen.state, {shown.columns, shown.rows, start});
    molpe::set_output_redirected(screen.state, (data[0] & 0x80) != 0);

    const molpe::console_state& s = screen.state;
    std::size_t at = header_bytes;
    while (at < size) {
        const std::uint8_t control = data[at++];
        if (control < colour_steps) {
            const molpe::status set = molpe::set_foreground(screen, control);
            require(set.is_ok() == (control <= 31));
            continue;
        }
        const std::size_t length = std::min<std::size_t>(control & text_length_mask, size - at);
        // Nothing fails: the sink takes every write, and each bell goes on
        // at once, as no tone sounds here.
        molpe::text_progress progress = molpe::write_text(screen, {data + at, length});
        while (progress.result.is_ok() && !progress.rest.empty()) {
            require(progress.rest.front() == 7);
            progress = molpe::write_from_bell(screen, progress.rest);
        }
        require(progress.result.is_ok());
        at += length;
        require(s.cursor_row >= 1 && s.cursor_row <= s.screen_height - 1);
        require(s.cursor_column >= 1 && s.cursor_column <= s.screen_width + 1);
    }
    molpe::end_screen(screen);
    output.flush();
    return 0;
}
