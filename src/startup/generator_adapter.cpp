#include "startup/program.h"

namespace molpe {

key_result generator_adapter::poll_key() {
    handle_signals();
    return molpe::poll_key(p_.keys, p_.os, p_.os, p_.os, p_.end);
}

void generator_adapter::play_tone(std::int16_t, float) {}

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
