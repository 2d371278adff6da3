#include "startup/program.h"

#include <algorithm>
#include <optional>

namespace molpe {

key_result generator_adapter::poll_key() {
    handle_signals();
    return molpe::poll_key(p_.keys, p_.os, p_.os, p_.os, p_.end);
}

void generator_adapter::play_tone(std::int16_t frequency_hz, float duration) {
    p_.sound.play_tone(frequency_hz, duration);
}

void generator_adapter::wait_until_ns(std::int64_t deadline_ns) {
    if (const int error = p_.console.flush(); error != 0) {
        p_.end.output_failed(error, __builtin_return_address(0));
    }
    bool watch_input = !p_.keys.input_redirected;
    for (;;) {
        // A lone ESC becomes the Esc key while the wait goes on.
        const std::optional<std::int64_t> escape = watch_input ? escape_due_ns(p_.keys) : std::nullopt;
        const std::int64_t until = escape ? std::min(*escape, deadline_ns) : deadline_ns;
        const wait_outcome outcome = p_.os.wait_until_ns(until, std_handle::input, watch_input);
        if (outcome == wait_outcome::signal) {
            handle_signals();
            continue;
        }
        if (outcome == wait_outcome::deadline && until == deadline_ns) break;
        if (key_came_during_wait(p_.keys, p_.os, p_.os)) p_.end.end_program();
        // Readable with nothing to read: the terminal has hung up, and the
        // rest of the wait need not look at it.
        if (outcome == wait_outcome::input && p_.keys.read_buffer.empty()) watch_input = false;
    }
    // The wait left nothing to send; without this, the next piece of text
    // would find the last flush a frame old and go out on its own.
    p_.console.flush();
    check_terminal_at_next_poll(p_.keys);
}

void generator_adapter::set_foreground(int colour) { p_.console.set_foreground(colour); }

void generator_adapter::write_text(std::span<const std::uint8_t> text) {
    if (const int error = p_.console.write_text(text); error != 0) {
        p_.end.output_failed(error, __builtin_return_address(0));
    }
}

void generator_adapter::end_program() { p_.end.end_program(); }

void generator_adapter::handle_signals() {
    if (p_.os.end_signal() != 0) p_.end.end_program();
    unsigned events = p_.os.take_signal_events();
    if (events == 0) return;
    if ((events & suspend_requested) != 0) {
        p_.sound.silence();
        p_.console.suspend();
        p_.os.stop_process();
        p_.console.resume();
        // The continue that woke the job is answered already.
        events = (events | p_.os.take_signal_events()) & ~static_cast<unsigned>(resumed);
        if (p_.os.end_signal() != 0) p_.end.end_program();
    }
    if ((events & resumed) != 0) p_.console.resume();
    if ((events & resized) != 0) p_.console.resize();
}

}  // namespace molpe
