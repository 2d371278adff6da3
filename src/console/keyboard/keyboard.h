// The keyboard poll: once per generator cycle, has a key been pressed?
//
// With standard input a terminal, the terminal's bytes go through the key
// decoder into the type-ahead buffer, and each poll takes at most one key
// out of it and classifies it as a PC keyboard's key word. With standard
// input redirected, each poll reads one byte of it instead.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/key.h"
#include "base/status.h"
#include "console/cursor_report.h"
#include "console/keyboard/key_decoder.h"
#include "platform/platform.h"

namespace molpe {

// The terminal is read only every so often: a read is a system call, and
// the poll runs once per generator cycle. The clock is looked at every
// polls_per_clock_check polls, and the terminal read when read_interval_ns
// has passed since the last read. The first poll always reads. A wait that
// watched the terminal counts as a read at its end: whatever came during
// it, it has taken already.
constexpr int polls_per_clock_check = 32;
constexpr std::int64_t read_interval_ns = 1'000'000;

// When the poll last looked at the terminal.
struct terminal_schedule {
    int polls_until_clock_check = 0;
    bool read_yet = false;
    std::int64_t last_read_ns = 0;
};

// What a read or a wait of the keyboard ended with: its status, or a signal
// that cut it short. The keyboard does not act on signals: its caller does,
// and then asks again.
struct [[nodiscard]] keyboard_answer {
    status result;
    bool interrupted = false;

    static keyboard_answer of(status result) { return {result, false}; }
    static keyboard_answer signal_came() { return {status::ok(), true}; }
};

struct keyboard {
    // Set at start-up and never changed afterwards.
    bool enhanced_keyboard = false;  // set by start_keyboard
    bool input_redirected = false;   // set by the start-up's redirection test

    // What stands in for the PC's type-ahead buffer and the keyboard service
    // that fills it.
    key_decoder decoder;
    std::deque<decoded_key> type_ahead;
    std::vector<std::uint8_t> read_buffer;
    terminal_schedule schedule;
};

// Chooses the keyboard services and sets how long a lone ESC waits to be
// the Esc key.
void start_keyboard(keyboard& k, int esc_delay_ms);

// The keyboard reads the terminal's answer to the screen's cursor query.
// The bytes around the answer are keys typed ahead, decoded ahead of
// anything the terminal sends later; the ones that came before the answer
// came whole, since the terminal sent them first. Without the whole answer
// in time, the rest of it may still come, and is then no key.
class keyboard_reply_reader final : public cursor_reply_reader {
public:
    keyboard_reply_reader(keyboard& k, terminal_control& terminal, clock_source& clock)
        : k_(k), terminal_(terminal), clock_(clock) {}
    std::optional<screen_position> read_cursor_reply(std::int64_t deadline_ns) override;

private:
    keyboard& k_;
    terminal_control& terminal_;
    clock_source& clock_;
};

// Waits until the monotonic clock reaches the deadline, reading the
// terminal meanwhile: ok at the deadline, or the key when one comes that
// the poll would deliver (the keys it would discard are gone); interrupted
// when a signal comes first. A lone ESC becomes the Esc key while the wait
// goes on. Redirected input is not read.
keyboard_answer wait_until(keyboard& k, platform& os, std::int64_t deadline_ns);
// Throws away every key typed so far, those still on their way included.
void discard_typed(keyboard& k, terminal_control& terminal);
// Returns once a key comes (read and dropped), or interrupted when a
// signal comes first.
keyboard_answer wait_for_any_key(keyboard& k, platform& os);

// Counts a poll, and tells whether it can pass without a look: a terminal
// that is not due for one, and no key typed ahead. Most polls are such.
inline bool poll_passes_quietly(keyboard& k) {
    return !k.input_redirected && --k.schedule.polls_until_clock_check > 0 && k.type_ahead.empty();
}

// The poll beyond its quiet case, once poll_passes_quietly has counted it:
// a read of redirected input, a look at the clock, or a key to take. A
// signal that cuts the read of redirected input short interrupts it: a
// poll without its byte would add a cycle to the stream.
keyboard_answer poll_key_in_full(keyboard& k, std_handles& handles, terminal_control& terminal,
                                 clock_source& clock);

// Ok when no key is there to deliver, else the key. Never waits at a
// terminal. With redirected input it reads one byte, waiting for it; at the
// end of the input it gives the end of input. Most polls find nothing due
// and no key typed ahead, and cost no more than a count.
inline keyboard_answer poll_key(keyboard& k, std_handles& handles, terminal_control& terminal,
                                clock_source& clock) {
    if (poll_passes_quietly(k)) return keyboard_answer::of(status::ok());
    return poll_key_in_full(k, handles, terminal, clock);
}

}  // namespace molpe
