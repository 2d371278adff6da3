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
    if (p_.os.signal_noted()) MOLPE_PASS_UP(act_on_signals(p_));
    if (quiet) return status::ok();
    for (;;) {
        const keyboard_answer polled = poll_key_in_full(p_.keys, p_.os, p_.os, p_.os);
        if (!polled.interrupted) return polled.result;
        // The read of redirected input goes on once the program has acted
        // on the signal.
        MOLPE_PASS_UP(act_on_signals(p_));
    }
}

status generator_adapter::play_tone(std::int16_t frequency_hz, float duration) {
    // The first tone opens the device, which may take a while: the text so
    // far is shown first.
    if (p_.sound.device_pending()) MOLPE_PASS_UP(p_.console.flush());
    return located(play_tone_when_room(frequency_hz, duration), __builtin_return_address(0));
}

status generator_adapter::play_tone_when_room(std::int16_t frequency_hz, float duration) {
    for (;;) {
        const tone_answer answer = p_.sound.play_tone(frequency_hz, duration);
        if (!answer.room_at_ns) return answer.result;
        MOLPE_PASS_UP(watched_wait(p_, *answer.room_at_ns));
    }
}

status generator_adapter::wait_until_ns(std::int64_t deadline_ns) {
    return watched_wait(p_, deadline_ns);
}

status generator_adapter::set_foreground(int colour) {
    const status set = p_.console.set_foreground(colour);
    if (set.is_ok()) return set;
    return located(set, __builtin_return_address(0));
}

status generator_adapter::write_text(std::span<const std::uint8_t> text) {
    // Most cycles draw no text; theirs has only an earlier failure to tell.
    if (text.empty() && p_.console.output_error() == 0) return status::ok();
    const status written = write_text_with_bells(text);
    if (written.is_ok()) return written;
    return located(written, __builtin_return_address(0));
}

status generator_adapter::write_text_with_bells(std::span<const std::uint8_t> text) {
    text_progress progress = p_.console.write_text(text);
    while (progress.result.is_ok() && !progress.rest.empty()) {
        MOLPE_PASS_UP(wait_for_silence());
        progress = p_.console.write_from_bell(progress.rest);
    }
    return progress.result;
}

// The bell sounds only once the tones queued so far have ended.
status generator_adapter::wait_for_silence() {
    while (const std::optional<std::int64_t> silent_at = p_.sound.silent_at_ns()) {
        MOLPE_PASS_UP(watched_wait(p_, *silent_at));
    }
    return status::ok();
}

}  // namespace molpe
