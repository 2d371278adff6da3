#include "startup/program.h"

namespace molpe {

namespace {

// The report's location is the generator's call that failed; the call
// below that raised the error does not know it.
status located(status result, const void* return_point) {
    if (result.kind == outcome::error && result.where == nullptr) result.where = return_point;
    return result;
}

}  // namespace

status generator_adapter::poll_key() {
    // Once a cycle: the common case returns at once, without a frame.
    const bool quiet = poll_passes_quietly(p_.keys);
    if (quiet && !p_.os.signal_noted()) return status::ok();
    return poll_beyond_quiet(quiet);
}

status generator_adapter::poll_beyond_quiet(bool quiet) {
    if (p_.os.signal_noted()) MOLPE_PASS_UP(handle_signals());
    if (quiet) return status::ok();
    return poll_key_in_full(p_.keys, p_.os, p_.os, p_.os);
}

status generator_adapter::play_tone(std::int16_t frequency_hz, float duration) {
    // The first tone opens the device, which may take a while: the text so
    // far is shown first.
    if (p_.sound.device_pending()) MOLPE_PASS_UP(p_.console.flush());
    return located(p_.sound.play_tone(frequency_hz, duration), __builtin_return_address(0));
}

status generator_adapter::wait_until_ns(std::int64_t deadline_ns) {
    MOLPE_PASS_UP(p_.console.flush());
    MOLPE_PASS_UP(wait_until(p_.keys, p_.os, deadline_ns));
    // The wait left nothing to send; without this, the next piece of text
    // would find the last flush a frame old and go out on its own. A write
    // that fails here is kept by the console, and the next text reports it.
    static_cast<void>(p_.console.flush());
    return status::ok();
}

status generator_adapter::set_foreground(int colour) {
    const status set = p_.console.set_foreground(colour);
    if (set.is_ok()) return set;
    return located(set, __builtin_return_address(0));
}

status generator_adapter::write_text(std::span<const std::uint8_t> text) {
    // Most cycles draw no text; theirs has only an earlier failure to tell.
    if (text.empty() && p_.console.output_error() == 0) return status::ok();
    const status written = p_.console.write_text(text);
    if (written.is_ok()) return written;
    return located(written, __builtin_return_address(0));
}

status generator_adapter::handle_signals() {
    if (p_.os.end_signal() != 0) return status::end_signal();
    unsigned events = p_.os.take_signal_events();
    if (events == 0) return status::ok();
    // A terminal that hung up sends no more keys: its input has ended.
    if ((events & input_hung_up) != 0) return status::end_of_input();
    if ((events & suspend_requested) != 0) {
        p_.sound.silence();
        MOLPE_PASS_UP(p_.console.suspend());
        p_.os.stop_process();
        MOLPE_PASS_UP(p_.console.resume());
        // The continue that woke the job is answered already.
        events = (events | p_.os.take_signal_events()) & ~static_cast<unsigned>(resumed);
        if (p_.os.end_signal() != 0) return status::end_signal();
    }
    if ((events & resumed) != 0) MOLPE_PASS_UP(p_.console.resume());
    if ((events & resized) != 0) MOLPE_PASS_UP(p_.console.resize());
    return status::ok();
}

}  // namespace molpe
