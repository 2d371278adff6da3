#include "console/keyboard/key_decoder.h"

#include <algorithm>
#include <array>

#include "console/control_sequence.h"
#include "console/cp437.h"
#include "console/cursor_report.h"

namespace molpe {

namespace {

constexpr std::uint8_t ss3_byte = 'O';
constexpr std::uint8_t linux_console_byte = '[';

constexpr std::uint8_t parameter_separator = ';';

// rxvt marks modifiers on its numbered keys with a final byte of its own;
// '$' lies among the intermediates, where a strict parser would go on
// waiting for a final byte.
constexpr std::uint8_t rxvt_shift_final = '$';
constexpr std::uint8_t rxvt_ctrl_final = '^';
constexpr std::uint8_t rxvt_ctrl_shift_final = '@';
constexpr std::uint8_t numbered_final = '~';
constexpr std::uint8_t code_final = 'u';
constexpr std::uint8_t modified_tab_final = 'I';
// xterm's modifyOtherKeys form: CSI 27 ; modifier ; code ~.
constexpr int other_key_number = 27;

constexpr std::size_t max_parameters = 3;
constexpr int max_parameter_value = 0xFFFF;
constexpr int max_modifier_parameter = 16;  // 1 + Shift 1 | Alt 2 | Ctrl 4 | Meta 8
constexpr int meta_bit = 8;
constexpr int decimal_base = 10;

constexpr std::uint8_t continuation_low = 0x80;
constexpr std::uint8_t continuation_high = 0xBF;
constexpr std::uint8_t continuation_payload = 0x3F;
constexpr int continuation_bits = 6;

// What the terminal named, before the PC tables turn it into a word.
struct key_event {
    enum class kind : std::uint8_t { press, word, unknown };
    kind what = kind::unknown;
    key_press press{};
    key_word word = 0;
};

key_event pressed(key_press press) { return {key_event::kind::press, press, 0}; }
key_event character_word(key_word word) { return {key_event::kind::word, {}, word}; }
key_event unknown_event() { return {}; }

// A character has no key to hold Alt with, so an Alt prefix leaves it as it is.
key_event with_alt(key_event event) {
    if (event.what == key_event::kind::press) event.press.modifiers |= alt_modifier;
    return event;
}

struct scan {
    std::size_t length = 0;  // 0: the key may go on
    key_event event;
};

constexpr scan incomplete{};

key_word word_of(key_press press) {
    const key_row& row = key_rows[static_cast<std::size_t>(press.key)];
    // The BIOS looks at Alt first, then Ctrl, then Shift.
    if ((press.modifiers & alt_modifier) != 0) return row.with_alt;
    if ((press.modifiers & ctrl_modifier) != 0) return row.with_ctrl;
    if ((press.modifiers & shift_modifier) != 0) return row.with_shift;
    return row.alone;
}

decoded_key decoded(const key_event& event) {
    switch (event.what) {
        case key_event::kind::press: {
            const key_word word = word_of(event.press);
            if (word == no_word) return unknown_key;
            return word;
        }
        case key_event::kind::word:
            return event.word;
        case key_event::kind::unknown:
            break;
    }
    return unknown_key;
}

// ---- Parameters of a control sequence ------------------------------------

struct parameters {
    std::array<int, max_parameters> values{};  // an empty field counts as 0
    std::size_t count = 0;                     // fields seen
    bool unusable = false;  // a private marker, a sub-parameter, too many or too large

    // Takes one parameter byte, 30h to 3Fh.
    void take(std::uint8_t byte) {
        if (byte == parameter_separator) {
            if (count == 0) count = 1;
            if (count == max_parameters) {
                unusable = true;
                return;
            }
            ++count;
            return;
        }
        // The parameter bytes above the digits are ':' (a sub-parameter) and
        // the private markers.
        if (byte > '9') {
            unusable = true;
            return;
        }
        if (count == 0) count = 1;
        int& value = values[count - 1];
        value = value * decimal_base + (byte - '0');
        if (value > max_parameter_value) {
            unusable = true;
            value = 0;
        }
    }
};

std::optional<std::uint8_t> modifiers_of(int parameter) {
    if (parameter < 1 || parameter > max_modifier_parameter) return std::nullopt;
    const int bits = parameter - 1;
    std::uint8_t modifiers = 0;
    if ((bits & shift_modifier) != 0) modifiers |= shift_modifier;
    if ((bits & (alt_modifier | meta_bit)) != 0) modifiers |= alt_modifier;
    if ((bits & ctrl_modifier) != 0) modifiers |= ctrl_modifier;
    return modifiers;
}

// The modifiers of a key that ends in a letter: none, "1 ; m", or the older
// "m" alone.
std::optional<std::uint8_t> letter_key_modifiers(const parameters& p) {
    if (p.count == 0) return std::uint8_t{0};
    if (p.count == 1)
        return p.values[0] <= 1 ? std::optional<std::uint8_t>{0} : modifiers_of(p.values[0]);
    if (p.count == 2 && p.values[0] <= 1) return modifiers_of(p.values[1]);
    return std::nullopt;
}

template <std::size_t n>
std::optional<key_press> final_key_of(const std::array<final_key, n>& table, std::uint8_t byte) {
    for (const final_key& entry : table) {
        if (entry.final_byte == byte) return entry.press;
    }
    return std::nullopt;
}

key_event with_modifiers(std::optional<key_press> press, std::optional<std::uint8_t> modifiers) {
    if (!press || !modifiers) return unknown_event();
    press->modifiers |= *modifiers;
    return pressed(*press);
}

key_event letter_key(const parameters& p, std::optional<key_press> press) {
    if (p.unusable) return unknown_event();
    return with_modifiers(press, letter_key_modifiers(p));
}

// A key named by its character code, as xterm's modifyOtherKeys and the
// CSI u form name them.
key_event code_key(int code, int modifier_parameter) {
    if (static_cast<std::size_t>(code) >= ascii_size) return unknown_event();
    return with_modifiers(ascii_keys[static_cast<std::size_t>(code)],
                          modifiers_of(modifier_parameter));
}

std::optional<key_press> numbered_key_of(int number) {
    for (const numbered_key& entry : numbered_keys) {
        if (entry.number == number) return entry.press;
    }
    return std::nullopt;
}

key_event numbered_key_event(const parameters& p, std::uint8_t final_byte) {
    if (p.unusable || p.count == 0) return unknown_event();
    const int number = p.values[0];
    if (final_byte == numbered_final) {
        if (number == other_key_number) {
            return p.count == 3 ? code_key(p.values[2], p.values[1]) : unknown_event();
        }
        if (p.count == 1) return with_modifiers(numbered_key_of(number), std::uint8_t{0});
        if (p.count == 2) return with_modifiers(numbered_key_of(number), modifiers_of(p.values[1]));
        return unknown_event();
    }
    if (p.count != 1) return unknown_event();
    std::uint8_t modifiers = shift_modifier;
    if (final_byte == rxvt_ctrl_final) modifiers = ctrl_modifier;
    if (final_byte == rxvt_ctrl_shift_final) modifiers = ctrl_modifier | shift_modifier;
    return with_modifiers(numbered_key_of(number), modifiers);
}

key_event csi_event(const parameters& p, bool intermediates, std::uint8_t final_byte) {
    if (intermediates) return unknown_event();
    switch (final_byte) {
        case numbered_final:
        case rxvt_shift_final:
        case rxvt_ctrl_final:
        case rxvt_ctrl_shift_final:
            return numbered_key_event(p, final_byte);
        case code_final:
            if (p.unusable || p.count == 0 || p.count > 2) return unknown_event();
            return code_key(p.values[0], p.count == 2 ? p.values[1] : 1);
        case modified_tab_final:
            // Without a modifier CSI I reports that the window took the focus.
            if (p.count < 2) return unknown_event();
            break;
        default:
            break;
    }
    return letter_key(p, final_key_of(csi_final_keys, final_byte));
}

// ---- Byte level -----------------------------------------------------------

scan unknown_of(std::size_t length) { return {length, unknown_event()}; }

// ESC followed by a byte that begins no sequence: Alt with that byte's key.
scan alt_with(std::uint8_t byte) { return {2, with_alt(pressed(ascii_keys[byte]))}; }

// The Linux console's F1 to F5, ESC [ [ A to ESC [ [ E.
scan parse_linux_console(std::span<const std::uint8_t> bytes, bool input_complete) {
    constexpr std::size_t length = 4;
    if (bytes.size() < length) return input_complete ? unknown_of(bytes.size()) : incomplete;
    const std::uint8_t final_byte = bytes[length - 1];
    if (!is_final_byte(final_byte)) return unknown_of(length - 1);
    const std::optional<key_press> press = final_key_of(linux_console_keys, final_byte);
    return {length, press ? pressed(*press) : unknown_event()};
}

// ESC [ or ESC O, then parameters, intermediates (CSI only) and the final
// byte. A byte that belongs to no sequence ends it, unknown and unread.
scan parse_sequence(std::span<const std::uint8_t> bytes, bool input_complete) {
    const bool csi = bytes[1] == csi_byte;
    constexpr std::size_t start = 2;
    if (bytes.size() == start) {
        return input_complete ? alt_with(bytes[1]) : incomplete;
    }
    if (csi && bytes[start] == linux_console_byte) {
        return parse_linux_console(bytes, input_complete);
    }
    if (!is_parameter_byte(bytes[start]) && !is_final_byte(bytes[start]) &&
        !(csi && is_intermediate_byte(bytes[start]))) {
        return alt_with(bytes[1]);
    }
    parameters p;
    bool intermediates = false;
    for (std::size_t at = start; at < bytes.size(); ++at) {
        if (at == max_sequence_bytes) return unknown_of(at);
        const std::uint8_t byte = bytes[at];
        if (is_parameter_byte(byte) && !intermediates) {
            p.take(byte);
        } else if (csi && byte == rxvt_shift_final && !intermediates) {
            return {at + 1, csi_event(p, false, byte)};
        } else if (csi && is_intermediate_byte(byte)) {
            intermediates = true;
        } else if (is_final_byte(byte)) {
            const key_event event = csi ? csi_event(p, intermediates, byte)
                                        : letter_key(p, final_key_of(ss3_final_keys, byte));
            return {at + 1, event};
        } else {
            return unknown_of(at);
        }
    }
    return input_complete ? unknown_of(bytes.size()) : incomplete;
}

// The second byte's range depends on the lead byte, which rules out
// overlong forms, surrogates and code points above U+10FFFF.
struct utf8_lead {
    std::size_t continuations;
    std::uint8_t second_low;
    std::uint8_t second_high;
    std::uint8_t payload_mask;
};

std::optional<utf8_lead> utf8_lead_of(std::uint8_t byte) {
    if (byte >= 0xC2 && byte <= 0xDF) return utf8_lead{1, 0x80, 0xBF, 0x1F};
    if (byte == 0xE0) return utf8_lead{2, 0xA0, 0xBF, 0x0F};
    if (byte == 0xED) return utf8_lead{2, 0x80, 0x9F, 0x0F};
    if (byte >= 0xE1 && byte <= 0xEF) return utf8_lead{2, 0x80, 0xBF, 0x0F};
    if (byte == 0xF0) return utf8_lead{3, 0x90, 0xBF, 0x07};
    if (byte == 0xF4) return utf8_lead{3, 0x80, 0x8F, 0x07};
    if (byte >= 0xF1 && byte <= 0xF3) return utf8_lead{3, 0x80, 0xBF, 0x07};
    return std::nullopt;
}

key_word cp437_word(char32_t code_point) {
    return cp437_byte(code_point).value_or(substitute_word);
}

// A character outside ASCII. Input that is not UTF-8 stands for a character
// that cannot be told, one for each longest broken piece.
scan parse_utf8(std::span<const std::uint8_t> bytes, bool input_complete) {
    const std::optional<utf8_lead> lead = utf8_lead_of(bytes[0]);
    if (!lead) return {1, character_word(substitute_word)};
    char32_t code_point = bytes[0] & lead->payload_mask;
    for (std::size_t at = 1; at <= lead->continuations; ++at) {
        if (at == bytes.size()) {
            return input_complete ? scan{at, character_word(substitute_word)} : incomplete;
        }
        const std::uint8_t low = at == 1 ? lead->second_low : continuation_low;
        const std::uint8_t high = at == 1 ? lead->second_high : continuation_high;
        if (bytes[at] < low || bytes[at] > high) return {at, character_word(substitute_word)};
        code_point = (code_point << continuation_bits) | (bytes[at] & continuation_payload);
    }
    return {lead->continuations + 1, character_word(cp437_word(code_point))};
}

scan parse_event(std::span<const std::uint8_t> bytes, bool input_complete, bool alt_prefix);

// ESC begins a sequence, or is Alt for the key that follows, or is the Esc
// key when nothing follows. Alt is taken once: ESC ESC is Alt+Esc.
scan parse_escape(std::span<const std::uint8_t> bytes, bool input_complete, bool alt_prefix) {
    if (bytes.size() == 1) {
        return input_complete ? scan{1, pressed({pc_key::escape})} : incomplete;
    }
    if (bytes[1] == csi_byte || bytes[1] == ss3_byte) return parse_sequence(bytes, input_complete);
    if (!alt_prefix) return {1, pressed({pc_key::escape})};
    const scan rest = parse_event(bytes.subspan(1), input_complete, false);
    if (rest.length == 0) return incomplete;
    return {rest.length + 1, with_alt(rest.event)};
}

scan parse_event(std::span<const std::uint8_t> bytes, bool input_complete, bool alt_prefix) {
    const std::uint8_t first = bytes[0];
    if (first == escape_byte) return parse_escape(bytes, input_complete, alt_prefix);
    if (first < ascii_size) return {1, pressed(ascii_keys[first])};
    return parse_utf8(bytes, input_complete);
}

void decode_pending(key_decoder& decoder, bool input_complete, std::deque<decoded_key>& keys) {
    const std::span<const std::uint8_t> pending(decoder.pending);
    std::size_t at = 0;
    while (at < pending.size()) {
        const parsed_key next = parse_key(pending.subspan(at), input_complete);
        if (next.length == 0) break;
        if (decoder.answer_may_follow && is_position_report(pending.subspan(at, next.length))) {
            decoder.answer_may_follow = false;
            keys.push_back(unknown_key);
        } else {
            keys.push_back(next.key);
        }
        at += next.length;
    }
    decoder.pending.erase(decoder.pending.begin(),
                          decoder.pending.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

parsed_key parse_key(std::span<const std::uint8_t> bytes, bool input_complete) {
    if (bytes.empty()) return {};
    const scan found = parse_event(bytes, input_complete, true);
    return {found.length, decoded(found.event)};
}

void decode_input(key_decoder& decoder, std::span<const std::uint8_t> bytes, std::int64_t now_ms,
                  std::deque<decoded_key>& keys) {
    if (bytes.empty()) {
        if (!decoder.pending.empty() && now_ms - decoder.last_byte_ms >= decoder.esc_delay_ms) {
            decode_pending(decoder, true, keys);
        }
        return;
    }
    decoder.pending.insert(decoder.pending.end(), bytes.begin(), bytes.end());
    decoder.last_byte_ms = now_ms;
    decode_pending(decoder, false, keys);
}

void settle_input(key_decoder& decoder, std::deque<decoded_key>& keys) {
    decode_pending(decoder, true, keys);
}

}  // namespace molpe
