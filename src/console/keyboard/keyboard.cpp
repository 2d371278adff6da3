#include "console/keyboard/keyboard.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <system_error>

#include "base/time_units.h"

namespace molpe {

namespace {

// The scan codes of the extended keys that are delivered; every other
// extended key is discarded.
struct scan_range {
    std::uint8_t first;
    std::uint8_t last;
};

// clang-format off
constexpr std::array extended_key_set = {
    scan_range{0x03, 0x03},  // Ctrl+2 (the NUL key)
    scan_range{0x0F, 0x0F},  // Shift+Tab
    scan_range{0x10, 0x19},  // Alt+Q, W, E, R, T, Y, U, I, O, P
    scan_range{0x1E, 0x26},  // Alt+A, S, D, F, G, H, J, K, L
    scan_range{0x2C, 0x32},  // Alt+Z, X, C, V, B, N, M
    scan_range{0x3B, 0x44},  // F1 to F10
    scan_range{0x47, 0x49},  // Home, Up, PgUp
    scan_range{0x4B, 0x4B},  // Left
    scan_range{0x4D, 0x4D},  // Right
    scan_range{0x4F, 0x51},  // End, Down, PgDn
    scan_range{0x52, 0x53},  // Ins, Del
    scan_range{0x54, 0x5D},  // Shift+F1 to Shift+F10
    scan_range{0x5E, 0x67},  // Ctrl+F1 to Ctrl+F10
    scan_range{0x68, 0x71},  // Alt+F1 to Alt+F10
    scan_range{0x72, 0x72},  // Ctrl+PrtSc
    scan_range{0x73, 0x74},  // Ctrl+Left, Ctrl+Right
    scan_range{0x75, 0x77},  // Ctrl+End, Ctrl+PgDn, Ctrl+Home
    scan_range{0x78, 0x83},  // Alt+1 to Alt+9, Alt+0, Alt+-, Alt+=
    scan_range{0x84, 0x84},  // Ctrl+PgUp
    scan_range{0x85, 0x86},  // F11, F12
    scan_range{0x87, 0x88},  // Shift+F11, Shift+F12
    scan_range{0x89, 0x8A},  // Ctrl+F11, Ctrl+F12
    scan_range{0x8B, 0x8C},  // Alt+F11, Alt+F12
};
// clang-format on

bool delivered_extended_key(std::uint8_t scan_code) {
    return std::any_of(extended_key_set.begin(), extended_key_set.end(),
                       [scan_code](const scan_range& range) {
                           return scan_code >= range.first && scan_code <= range.last;
                       });
}

constexpr std::uint8_t enhanced_grey_character = 0xE0;
constexpr std::uint8_t enhanced_other_character = 0xF0;
// A character that the poll always throws away.
constexpr std::uint8_t discarded_character = 253;

std::uint8_t scan_code_of(key_word word) { return static_cast<std::uint8_t>(word >> 8); }
std::uint8_t character_of(key_word word) { return static_cast<std::uint8_t>(word & 0xFF); }

enum class verdict { skip, deliver, discard };

struct classified {
    verdict action;
    key_result result;
};

classified extended(std::uint8_t scan_code) {
    if (delivered_extended_key(scan_code)) {
        return {verdict::deliver, key_result::extended(scan_code)};
    }
    return {verdict::discard, {}};
}

// First match wins.
classified classify(bool enhanced_keyboard, key_word word) {
    const std::uint8_t scan_code = scan_code_of(word);
    const std::uint8_t character = character_of(word);
    // The word that the keyboard service stores for Ctrl+Break.
    if (character == 0 && scan_code == 0) return {verdict::skip, {}};
    if (enhanced_keyboard &&
        (character == enhanced_grey_character || character == enhanced_other_character)) {
        return extended(scan_code);
    }
    if (character == 0) return extended(scan_code);
    if (character == discarded_character) return {verdict::discard, {}};
    return {verdict::deliver, key_result::character(character)};
}

// Ctrl+Break words go by within the one poll; any other key ends it, and a
// discarded one leaves the keys behind it for the next poll.
key_result take_key(keyboard& k) {
    while (!k.type_ahead.empty()) {
        const decoded_key next = k.type_ahead.front();
        k.type_ahead.pop_front();
        if (!next) return {};
        const classified c = classify(k.enhanced_keyboard, *next);
        if (c.action != verdict::skip) return c.result;
    }
    return {};
}

// A read of the terminal, or a wait that watched it up to now: the next
// read comes a read interval later.
void note_terminal_read(keyboard& k, std::int64_t now_ns) {
    terminal_schedule& s = k.schedule;
    s.polls_until_clock_check = polls_per_clock_check;
    s.read_yet = true;
    s.last_read_ns = now_ns;
}

void look_at_terminal(keyboard& k, terminal_control& terminal, clock_source& clock) {
    terminal_schedule& s = k.schedule;
    s.polls_until_clock_check = polls_per_clock_check;
    const std::int64_t now_ns = clock.monotonic_ns();
    k.read_buffer.clear();
    if (!s.read_yet || now_ns - s.last_read_ns >= read_interval_ns) {
        terminal.read_waiting(std_handle::input, k.read_buffer, 0);
        note_terminal_read(k, now_ns);
    }
    // Even without new bytes, this settles a lone ESC whose delay has run out.
    decode_input(k.decoder, k.read_buffer, now_ns / ns_per_ms, k.type_ahead);
}

keyboard_answer poll_redirected(std_handles& handles) {
    const read_result read = handles.read_byte(std_handle::input);
    if (read.status == read_status::interrupted) return keyboard_answer::signal_came();
    if (read.status == read_status::end_of_input) {
        return keyboard_answer::of(status::end_of_input());
    }
    // A failed read counts as a read of the byte 0.
    return keyboard_answer::of(
        status::pressed(key_result::character(read.status == read_status::byte ? read.byte : 0)));
}

// Reads what the terminal has sent, and takes every key that has come: the
// first that the poll would deliver, or none; the keys it would discard are
// gone.
key_result key_came_during_wait(keyboard& k, terminal_control& terminal, clock_source& clock) {
    k.read_buffer.clear();
    terminal.read_waiting(std_handle::input, k.read_buffer, 0);
    decode_input(k.decoder, k.read_buffer, clock.monotonic_ns() / ns_per_ms, k.type_ahead);
    while (!k.type_ahead.empty()) {
        if (const key_result key = take_key(k); !key.empty()) return key;
    }
    return {};
}

// When a lone ESC that waits becomes the Esc key, on the monotonic clock;
// none while nothing waits.
std::optional<std::int64_t> escape_due_ns(const keyboard& k) {
    if (k.decoder.pending.empty()) return std::nullopt;
    return (k.decoder.last_byte_ms + k.decoder.esc_delay_ms) * ns_per_ms;
}

}  // namespace

void start_keyboard(keyboard& k, int esc_delay_ms) {
    // A terminal has no BIOS to ask, so the choice follows what the key
    // decoder makes: the words of the enhanced services, the ones a
    // 101/102-key keyboard gives. Its grey cursor and editing keys carry the
    // character E0h, and F11, F12, Alt+Enter or Ctrl+Up exist only there.
    // With the flag set, those words are classified as on a PC with such a
    // keyboard: grey Up gives 0, 48h like keypad Up, F11 gives 0, 85h, and
    // Ctrl+Up is discarded. Without it, a grey key's E0h would be taken for
    // a character, a word the standard services never give.
    k.enhanced_keyboard = true;
    k.decoder.esc_delay_ms = esc_delay_ms;
}

std::optional<screen_position> keyboard_reply_reader::read_cursor_reply(std::int64_t deadline_ns) {
    std::vector<std::uint8_t> received;
    cursor_report report = read_cursor_report(received);
    while (!report.complete) {
        const std::int64_t left_ns = deadline_ns - clock_.monotonic_ns();
        if (left_ns <= 0) break;
        const int left_ms = static_cast<int>((left_ns + ns_per_ms - 1) / ns_per_ms);
        // Nothing within the time left: the terminal does not answer.
        if (terminal_.read_waiting(std_handle::input, received, left_ms) == 0) break;
        report = read_cursor_report(received);
    }
    const std::int64_t now_ms = clock_.monotonic_ns() / ns_per_ms;
    const std::span<const std::uint8_t> typed(report.type_ahead);
    const std::size_t whole = std::min(report.before_reply, typed.size());
    decode_input(k_.decoder, typed.first(whole), now_ms, k_.type_ahead);
    settle_input(k_.decoder, k_.type_ahead);
    decode_input(k_.decoder, typed.subspan(whole), now_ms, k_.type_ahead);
    k_.decoder.answer_may_follow = !report.complete;
    return report.cursor;
}

keyboard_answer wait_until(keyboard& k, platform& os, std::int64_t deadline_ns) {
    bool watch_input = !k.input_redirected;
    for (;;) {
        const std::optional<std::int64_t> escape = watch_input ? escape_due_ns(k) : std::nullopt;
        const std::int64_t until = escape ? std::min(*escape, deadline_ns) : deadline_ns;
        const wait_outcome outcome = os.wait_until_ns(until, std_handle::input, watch_input);
        if (outcome == wait_outcome::signal) return keyboard_answer::signal_came();
        if (outcome == wait_outcome::deadline && until == deadline_ns) break;
        if (!k.input_redirected) {
            if (const key_result key = key_came_during_wait(k, os, os); !key.empty()) {
                return keyboard_answer::of(status::pressed(key));
            }
        }
        // Readable with nothing to read: the terminal has hung up, and the
        // rest of the wait need not look at it.
        if (outcome == wait_outcome::input && k.read_buffer.empty()) watch_input = false;
    }
    if (watch_input) note_terminal_read(k, os.monotonic_ns());
    return keyboard_answer::of(status::ok());
}

void discard_typed(keyboard& k, terminal_control& terminal) {
    k.read_buffer.clear();
    terminal.read_waiting(std_handle::input, k.read_buffer, 0);
    k.read_buffer.clear();
    k.type_ahead.clear();
    k.decoder.pending.clear();
}

keyboard_answer wait_for_any_key(keyboard& k, platform& os) {
    if (os.wait_until_ns(-1, std_handle::input, true) != wait_outcome::input) {
        return keyboard_answer::signal_came();
    }
    discard_typed(k, os);
    return keyboard_answer::of(status::ok());
}

keyboard_answer poll_key_in_full(keyboard& k, std_handles& handles, terminal_control& terminal,
                                 clock_source& clock) {
    if (k.input_redirected) return poll_redirected(handles);
    if (k.schedule.polls_until_clock_check <= 0) look_at_terminal(k, terminal, clock);
    if (k.type_ahead.empty()) return keyboard_answer::of(status::ok());
    const key_result key = take_key(k);
    return keyboard_answer::of(key.empty() ? status::ok() : status::pressed(key));
}

}  // namespace molpe
