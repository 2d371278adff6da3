#include "console/keyboard/key_decoder.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <span>

#include "console/control_sequence.h"
#include "console/cp437.h"
#include "console/cursor_report.h"
#include "console/keyboard/key_tables.h"

namespace molpe {

namespace {

constexpr std::uint8_t ss3_byte = 'O';
constexpr std::uint8_t linux_console_byte = '[';

constexpr std::uint8_t parameter_separator = ';';

// rxvt marks modifiers on its numbered keys with a final byte of its own;
// '$' lies among the intermediates, where a strict parser would go on
// waiting for a final byte.
constexpr std::uint8_t rxvt_shift_final = '$';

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

key_event with_modifiers(std::optional<key_press> press, std::optional<std::uint8_t> modifiers) {
    if (!press || !modifiers) return unknown_event();
    press->modifiers |= *modifiers;
    return pressed(*press);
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

// ---- A control sequence, as the tokenizer reads it -----------------------

// ESC [, ESC O, or the Linux console's ESC [ [.
enum class introducer : std::uint8_t { csi, ss3, linux_console };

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

struct control_sequence {
    introducer intro = introducer::csi;
    parameters p;
    bool intermediates = false;
    std::uint8_t final_byte = 0;
};

// ---- The sequences that name a key ---------------------------------------
//
// The first row whose introducer, final byte and first parameter a sequence
// has says what its parameters hold and where its key is found. A sequence
// that no row takes, or whose parameters do not fit its row, names no key.

// What the parameters of a sequence hold.
enum class shape : std::uint8_t {
    letter,           // nothing, "m" or "1 ; m"; the final byte names the key
    modified_letter,  // the same with the modifier given: "1 ; m"
    numbered,         // "n" or "n ; m": the numbered key n
    rxvt_numbered,    // "n"; the final byte gives the modifiers
    other_key,        // "27 ; m ; code": the key that gives the character code
    code,             // "code" or "code ; m"
    plain,            // nothing; the final byte names the key
};

constexpr std::uint8_t any_final = 0;
constexpr int any_value = -1;
constexpr std::size_t other_key_fields = 3;

struct sequence_form {
    introducer intro;
    std::uint8_t final_byte;  // any_final: every final byte
    int first_parameter;      // any_value: whatever it is
    shape holds;
    std::uint8_t modifiers;             // what the final byte itself adds
    std::span<const final_key> keys{};  // by final byte, for a letter or a plain sequence
};

namespace forms {

using enum introducer;
using enum shape;
constexpr std::uint8_t ctrl_shift = ctrl_modifier | shift_modifier;

// clang-format off
constexpr sequence_form rows[] = {
    // introducer   final      first      holds            modifiers       keys
    // xterm's modifyOtherKeys, CSI 27 ; m ; code ~, which tells Ctrl+Tab apart.
    {csi,           '~',       27,        other_key,       0},
    // The numbered keys, CSI n ~, and rxvt's with Shift, Ctrl or both.
    {csi,           '~',       any_value, numbered,        0},
    {csi,           '$',       any_value, rxvt_numbered,   shift_modifier},
    {csi,           '^',       any_value, rxvt_numbered,   ctrl_modifier},
    {csi,           '@',       any_value, rxvt_numbered,   ctrl_shift},
    // A key by its character code.
    {csi,           'u',       any_value, code,            0},
    // mintty's modified Tab; CSI I alone reports that the window took the focus.
    {csi,           'I',       any_value, modified_letter, 0,              csi_final_keys},
    // The keys that end in a letter.
    {csi,           any_final, any_value, letter,          0,              csi_final_keys},
    {ss3,           any_final, any_value, letter,          0,              ss3_final_keys},
    // The Linux console's F1 to F5.
    {linux_console, any_final, any_value, plain,           0,              linux_console_keys},
};
// clang-format on

}  // namespace forms

bool takes(const sequence_form& form, const control_sequence& s) {
    return form.intro == s.intro &&
           (form.final_byte == any_final || form.final_byte == s.final_byte) &&
           (form.first_parameter == any_value ||
            (s.p.count > 0 && s.p.values[0] == form.first_parameter));
}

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

std::optional<key_press> letter_key_of(std::span<const final_key> keys, std::uint8_t byte) {
    for (const final_key& entry : keys) {
        if (entry.final_byte == byte) return entry.press;
    }
    return std::nullopt;
}

std::optional<key_press> numbered_key_of(int number) {
    for (const numbered_key& entry : numbered_keys) {
        if (entry.number == number) return entry.press;
    }
    return std::nullopt;
}

// A key named by its character code, as xterm's modifyOtherKeys and the
// CSI u form name them.
key_event code_key(int code, int modifier_parameter) {
    if (static_cast<std::size_t>(code) >= ascii_size) return unknown_event();
    return with_modifiers(ascii_keys[static_cast<std::size_t>(code)],
                          modifiers_of(modifier_parameter));
}

// The key that a whole sequence names, by the first row that takes it.
key_event event_of(const control_sequence& s) {
    if (s.intermediates || s.p.unusable) return unknown_event();
    const auto* form = std::find_if(std::begin(forms::rows), std::end(forms::rows),
                                    [&s](const sequence_form& row) { return takes(row, s); });
    if (form == std::end(forms::rows)) return unknown_event();
    const parameters& p = s.p;
    switch (form->holds) {
        case shape::modified_letter:
            if (p.count < 2) return unknown_event();
            [[fallthrough]];
        case shape::letter:
            return with_modifiers(letter_key_of(form->keys, s.final_byte), letter_key_modifiers(p));
        case shape::plain:
            return with_modifiers(letter_key_of(form->keys, s.final_byte), std::uint8_t{0});
        case shape::numbered:
            if (p.count == 1) return with_modifiers(numbered_key_of(p.values[0]), std::uint8_t{0});
            if (p.count == 2) {
                return with_modifiers(numbered_key_of(p.values[0]), modifiers_of(p.values[1]));
            }
            return unknown_event();
        case shape::rxvt_numbered:
            if (p.count != 1) return unknown_event();
            return with_modifiers(numbered_key_of(p.values[0]), form->modifiers);
        case shape::other_key:
            if (p.count != other_key_fields) return unknown_event();
            return code_key(p.values[2], p.values[1]);
        case shape::code:
            if (p.count == 0 || p.count > 2) return unknown_event();
            return code_key(p.values[0], p.count == 2 ? p.values[1] : 1);
    }
    return unknown_event();
}

// ---- Byte level -----------------------------------------------------------

scan unknown_of(std::size_t length) { return {length, unknown_event()}; }

// ESC followed by a byte that begins no sequence: Alt with that byte's key.
scan alt_with(std::uint8_t byte) { return {2, with_alt(pressed(ascii_keys[byte]))}; }

// ESC [ [ and one final byte.
scan parse_linux_console(std::span<const std::uint8_t> bytes, bool input_complete) {
    constexpr std::size_t length = 4;
    if (bytes.size() < length) return input_complete ? unknown_of(bytes.size()) : incomplete;
    const std::uint8_t final_byte = bytes[length - 1];
    if (!is_final_byte(final_byte)) return unknown_of(length - 1);
    return {length, event_of({introducer::linux_console, {}, false, final_byte})};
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
    control_sequence s{csi ? introducer::csi : introducer::ss3, {}, false, 0};
    for (std::size_t at = start; at < bytes.size(); ++at) {
        if (at == max_sequence_bytes) return unknown_of(at);
        const std::uint8_t byte = bytes[at];
        if (is_parameter_byte(byte) && !s.intermediates) {
            s.p.take(byte);
        } else if ((csi && byte == rxvt_shift_final && !s.intermediates) || is_final_byte(byte)) {
            s.final_byte = byte;
            return {at + 1, event_of(s)};
        } else if (csi && is_intermediate_byte(byte)) {
            s.intermediates = true;
        } else {
            return unknown_of(at);
        }
    }
    return input_complete ? unknown_of(bytes.size()) : incomplete;
}

// ---- UTF-8 ----------------------------------------------------------------

// The second byte's range depends on the lead byte, which rules out
// overlong forms, surrogates and code points above U+10FFFF.
struct utf8_lead {
    std::uint8_t first;
    std::uint8_t last;
    std::size_t continuations;
    std::uint8_t second_low;
    std::uint8_t second_high;
    std::uint8_t payload_mask;
};

// clang-format off
constexpr std::array utf8_leads = {
    //        lead         continuations  second byte   payload
    utf8_lead{0xC2, 0xDF,  1,             0x80, 0xBF,   0x1F},
    utf8_lead{0xE0, 0xE0,  2,             0xA0, 0xBF,   0x0F},  // no overlong form
    utf8_lead{0xE1, 0xEC,  2,             0x80, 0xBF,   0x0F},
    utf8_lead{0xED, 0xED,  2,             0x80, 0x9F,   0x0F},  // no surrogate
    utf8_lead{0xEE, 0xEF,  2,             0x80, 0xBF,   0x0F},
    utf8_lead{0xF0, 0xF0,  3,             0x90, 0xBF,   0x07},  // no overlong form
    utf8_lead{0xF1, 0xF3,  3,             0x80, 0xBF,   0x07},
    utf8_lead{0xF4, 0xF4,  3,             0x80, 0x8F,   0x07},  // nothing above U+10FFFF
};
// clang-format on

const utf8_lead* utf8_lead_of(std::uint8_t byte) {
    const auto lead = std::find_if(
        utf8_leads.begin(), utf8_leads.end(),
        [byte](const utf8_lead& row) { return byte >= row.first && byte <= row.last; });
    return lead == utf8_leads.end() ? nullptr : &*lead;
}

key_word cp437_word(char32_t code_point) {
    return cp437_byte(code_point).value_or(substitute_word);
}

// A character outside ASCII. Input that is not UTF-8 stands for a character
// that cannot be told, one for each longest broken piece.
scan parse_utf8(std::span<const std::uint8_t> bytes, bool input_complete) {
    const utf8_lead* lead = utf8_lead_of(bytes[0]);
    if (lead == nullptr) return {1, character_word(substitute_word)};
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

// ---- One key ----------------------------------------------------------------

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
