#include "console/keyboard/key_decoder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <deque>
#include <span>
#include <string>
#include <vector>

namespace molpe {
namespace {

// Bytes that arrive after_ms after the step before them.
struct step {
    std::string bytes;
    int after_ms = 0;
};

std::string show(const std::vector<decoded_key>& keys) {
    std::string text;
    for (const decoded_key& key : keys) {
        char word[8];
        if (key) {
            std::snprintf(word, sizeof word, "%04X ", static_cast<unsigned>(*key));
        } else {
            std::snprintf(word, sizeof word, "---- ");
        }
        text += word;
    }
    return text;
}

std::string printable(const std::string& bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x21 && byte < 0x7F) {
            text += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", byte);
            text += hex;
        }
    }
    return text;
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Feeds every step at its time, either whole or one byte at a time, and
// returns the keys that came out.
std::vector<decoded_key> decode_steps(const std::vector<step>& steps, int esc_delay_ms,
                                      bool one_byte_at_a_time) {
    key_decoder decoder;
    decoder.esc_delay_ms = esc_delay_ms;
    std::deque<decoded_key> keys;
    std::int64_t now_ms = 1000;
    for (const step& s : steps) {
        now_ms += s.after_ms;
        const std::span<const std::uint8_t> bytes = bytes_of(s.bytes);
        if (one_byte_at_a_time && bytes.size() > 1) {
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                decode_input(decoder, bytes.subspan(i, 1), now_ms, keys);
            }
        } else {
            decode_input(decoder, bytes, now_ms, keys);
        }
    }
    return {keys.begin(), keys.end()};
}

// A key sequence fed in one read. Its keys are complete as they stand: the
// same keys come out when the bytes arrive one by one, and nothing is left
// waiting for the escape delay.
struct sequence_case {
    std::string bytes;
    std::vector<decoded_key> keys;
};

void expect_sequences(const std::vector<sequence_case>& cases) {
    for (const sequence_case& c : cases) {
        SCOPED_TRACE(printable(c.bytes));
        const std::vector<step> fed = {{c.bytes, 0}};
        EXPECT_EQ(show(decode_steps(fed, default_esc_delay_ms, false)), show(c.keys));
        EXPECT_EQ(show(decode_steps(fed, default_esc_delay_ms, true)), show(c.keys));
        const std::vector<step> settled = {{c.bytes, 0}, {"", default_esc_delay_ms}};
        EXPECT_EQ(show(decode_steps(settled, default_esc_delay_ms, false)), show(c.keys));
    }
}

struct timed_case {
    std::vector<step> steps;
    std::vector<decoded_key> keys;
    int esc_delay_ms = default_esc_delay_ms;
};

void expect_timed(const std::vector<timed_case>& cases) {
    for (const timed_case& c : cases) {
        std::string trace;
        for (const step& s : c.steps)
            trace += "+" + std::to_string(s.after_ms) + "ms " + printable(s.bytes) + " ";
        SCOPED_TRACE(trace);
        EXPECT_EQ(show(decode_steps(c.steps, c.esc_delay_ms, false)), show(c.keys));
        // With no delay at all, bytes of one sequence must come in one read.
        if (c.esc_delay_ms > 0) {
            EXPECT_EQ(show(decode_steps(c.steps, c.esc_delay_ms, true)), show(c.keys));
        }
    }
}

constexpr int settle_ms = default_esc_delay_ms;

TEST(key_decoder, plain_bytes) {
    expect_sequences({
        {"a", {0x1E61}},
        {"z", {0x2C7A}},
        {"A", {0x1E41}},
        {"Q", {0x1051}},
        {"1", {0x0231}},
        {"0", {0x0B30}},
        {"!", {0x0221}},
        {"@", {0x0340}},
        {"^", {0x075E}},
        {"_", {0x0C5F}},
        {"*", {0x092A}},
        {"+", {0x0D2B}},
        {"~", {0x297E}},
        {"`", {0x2960}},
        {"\"", {0x2822}},
        {"|", {0x2B7C}},
        {"{", {0x1A7B}},
        {"<", {0x333C}},
        {"?", {0x353F}},
        {" ", {0x3920}},
        {"ab", {0x1E61, 0x3062}},
        // Control characters: Ctrl with a letter, and the keys that give them.
        {std::string(1, '\0'), {0x0300}},
        {"\001", {0x1E01}},
        {"\003", {0x2E03}},
        {"\032", {0x2C1A}},
        {"\n", {0x240A}},
        {"\r", {0x1C0D}},
        {"\t", {0x0F09}},
        {"\177", {0x0E08}},
        {"\b", {0x0E08}},
        {"\034", {0x2B1C}},
        {"\035", {0x1B1D}},
        {"\036", {0x071E}},
        {"\037", {0x0C1F}},
    });
}

TEST(key_decoder, xterm_and_vte) {
    expect_sequences({
        {"\033OP", {0x3B00}},
        {"\033OQ", {0x3C00}},
        {"\033OR", {0x3D00}},
        {"\033OS", {0x3E00}},
        {"\033[15~", {0x3F00}},
        {"\033[17~", {0x4000}},
        {"\033[18~", {0x4100}},
        {"\033[19~", {0x4200}},
        {"\033[20~", {0x4300}},
        {"\033[21~", {0x4400}},
        {"\033[23~", {0x8500}},
        {"\033[24~", {0x8600}},
        {"\033[A", {0x48E0}},
        {"\033[B", {0x50E0}},
        {"\033[C", {0x4DE0}},
        {"\033[D", {0x4BE0}},
        {"\033OA", {0x48E0}},
        {"\033OD", {0x4BE0}},
        {"\033[H", {0x47E0}},
        {"\033[F", {0x4FE0}},
        {"\033OH", {0x47E0}},
        {"\033OF", {0x4FE0}},
        {"\033[2~", {0x52E0}},
        {"\033[3~", {0x53E0}},
        {"\033[5~", {0x49E0}},
        {"\033[6~", {0x51E0}},
        {"\033[E", {0x4C00}},  // the keypad centre key
        {"\033[Z", {0x0F00}},
        {"\033[1;5D", {0x73E0}},
        {"\033[1;5C", {0x74E0}},
        {"\033[1;5H", {0x77E0}},
        {"\033[1;5F", {0x75E0}},
        {"\033[5;5~", {0x84E0}},
        {"\033[6;5~", {0x76E0}},
        {"\033[2;5~", {0x92E0}},
        {"\033[3;5~", {0x93E0}},
        {"\033[15;2~", {0x5800}},
        {"\033[15;6~", {0x6200}},
        {"\033[23;2~", {0x8700}},
        {"\033[24;5~", {0x8A00}},
        {"\033[24;3~", {0x8C00}},
        {"\033[1;9P", {0x6800}},  // Meta counts as Alt
        // Shift+F3, not a cursor report: that is only taken during start-up.
        {"\033[1;2R", {0x5600}},
        {"\033[1;5R", {0x6000}},
        // The older forms of a modified key.
        {"\033O2P", {0x5400}},
        {"\033O1;5P", {0x5E00}},
        {"\033[5A", {0x8DE0}},
        // Ctrl+Tab and Ctrl+Enter where the terminal tells them apart.
        {"\033[27;5;9~", {0x9400}},
        {"\033[27;3;13~", {0x1C00}},
        {"\033[27;5;13~", {0x1C0A}},
        {"\033[9;5u", {0x9400}},
        {"\033[97;5u", {0x1E01}},
        {"\033[1;5I", {0x9400}},
        // The keypad in application mode.
        {"\033Oj", {0x372A}},
        {"\033OM", {0xE00D}},
        {"\033O5k", {0x9000}},
        {"\033O3m", {0x4A00}},
    });
}

// Parameters 2 to 8: Shift, Alt, Alt+Shift, Ctrl, Ctrl+Shift, Ctrl+Alt,
// Ctrl+Alt+Shift. The PC looks at Alt first, then Ctrl, then Shift.
TEST(key_decoder, xterm_modifier_parameters) {
    struct modified_key {
        const char* format;  // the sequence with %d for the parameter
        std::array<key_word, 7> words;
    };
    const std::vector<modified_key> keys = {
        {"\033[1;%dA", {0x48E0, 0x9800, 0x9800, 0x8DE0, 0x8DE0, 0x9800, 0x9800}},
        {"\033[1;%dB", {0x50E0, 0xA000, 0xA000, 0x91E0, 0x91E0, 0xA000, 0xA000}},
        {"\033[1;%dC", {0x4DE0, 0x9D00, 0x9D00, 0x74E0, 0x74E0, 0x9D00, 0x9D00}},
        {"\033[1;%dD", {0x4BE0, 0x9B00, 0x9B00, 0x73E0, 0x73E0, 0x9B00, 0x9B00}},
        {"\033[1;%dH", {0x47E0, 0x9700, 0x9700, 0x77E0, 0x77E0, 0x9700, 0x9700}},
        {"\033[1;%dF", {0x4FE0, 0x9F00, 0x9F00, 0x75E0, 0x75E0, 0x9F00, 0x9F00}},
        {"\033[2;%d~", {0x52E0, 0xA200, 0xA200, 0x92E0, 0x92E0, 0xA200, 0xA200}},
        {"\033[3;%d~", {0x53E0, 0xA300, 0xA300, 0x93E0, 0x93E0, 0xA300, 0xA300}},
        {"\033[5;%d~", {0x49E0, 0x9900, 0x9900, 0x84E0, 0x84E0, 0x9900, 0x9900}},
        {"\033[6;%d~", {0x51E0, 0xA100, 0xA100, 0x76E0, 0x76E0, 0xA100, 0xA100}},
        {"\033[1;%dP", {0x5400, 0x6800, 0x6800, 0x5E00, 0x5E00, 0x6800, 0x6800}},
        {"\033[1;%dS", {0x5700, 0x6B00, 0x6B00, 0x6100, 0x6100, 0x6B00, 0x6B00}},
        {"\033[15;%d~", {0x5800, 0x6C00, 0x6C00, 0x6200, 0x6200, 0x6C00, 0x6C00}},
        {"\033[21;%d~", {0x5D00, 0x7100, 0x7100, 0x6700, 0x6700, 0x7100, 0x7100}},
        {"\033[23;%d~", {0x8700, 0x8B00, 0x8B00, 0x8900, 0x8900, 0x8B00, 0x8B00}},
        {"\033[24;%d~", {0x8800, 0x8C00, 0x8C00, 0x8A00, 0x8A00, 0x8C00, 0x8C00}},
    };
    std::vector<sequence_case> cases;
    for (const modified_key& key : keys) {
        for (int parameter = 2; parameter <= 8; ++parameter) {
            char sequence[16];
            std::snprintf(sequence, sizeof sequence, key.format, parameter);
            cases.push_back({sequence, {key.words[static_cast<std::size_t>(parameter - 2)]}});
        }
    }
    expect_sequences(cases);
}

TEST(key_decoder, linux_console) {
    expect_sequences({
        {"\033[[A", {0x3B00}},
        {"\033[[B", {0x3C00}},
        {"\033[[C", {0x3D00}},
        {"\033[[D", {0x3E00}},
        {"\033[[E", {0x3F00}},
        {"\033[17~", {0x4000}},
        {"\033[1~", {0x47E0}},
        {"\033[4~", {0x4FE0}},
        {"\033[G", {0x4C00}},
        // Shift+F1 and Shift+F2 send what F11 and F12 send; from Shift+F3
        // on they send F13 and up.
        {"\033[23~", {0x8500}},
        {"\033[25~", {0x5600}},
        {"\033[26~", {0x5700}},
        {"\033[34~", {0x5D00}},
        {"\033[[F", {unknown_key}},
    });
}

TEST(key_decoder, rxvt) {
    expect_sequences({
        {"\033[11~", {0x3B00}},
        {"\033[12~", {0x3C00}},
        {"\033[13~", {0x3D00}},
        {"\033[14~", {0x3E00}},
        {"\033[7~", {0x47E0}},
        {"\033[8~", {0x4FE0}},
        {"\033[a", {0x48E0}},
        {"\033[b", {0x50E0}},
        {"\033[c", {0x4DE0}},
        {"\033[d", {0x4BE0}},
        {"\033Oa", {0x8DE0}},
        {"\033Ob", {0x91E0}},
        {"\033Oc", {0x74E0}},
        {"\033Od", {0x73E0}},
        {"\033[2$", {0x52E0}},
        {"\033[7$", {0x47E0}},
        {"\033[3^", {0x93E0}},
        {"\033[7^", {0x77E0}},
        {"\033[8^", {0x75E0}},
        {"\033[5^", {0x84E0}},
        {"\033[6^", {0x76E0}},
        {"\033[11$", {0x5400}},
        {"\033[11^", {0x5E00}},
        {"\033[11@", {0x5E00}},
        {"\033[15$", {0x5800}},
        {"\033[23$", {0x8700}},
        {"\033[24^", {0x8A00}},
        {"\033[25^", {0x6000}},
        // Alt as an ESC in front of the key's own sequence.
        {"\033\033[A", {0x9800}},
        {"\033\033Oa", {0x9800}},
        {"\033\033[11~", {0x6800}},
        {"\033\033[3^", {0xA300}},
    });
}

// The keys as tmux sends them (screen sends the same for these keys).
TEST(key_decoder, tmux_and_screen) {
    expect_sequences({
        {"\033OP", {0x3B00}},    {"\033OS", {0x3E00}},     {"\033[15~", {0x3F00}},
        {"\033[24~", {0x8600}},  {"\033[1;2P", {0x5400}},  {"\033[1;5P", {0x5E00}},
        {"\033[1;3P", {0x6800}}, {"\033[15;2~", {0x5800}}, {"\033[15;6~", {0x6200}},
        {"\033[A", {0x48E0}},    {"\033[1;2A", {0x48E0}},  {"\033[1;5A", {0x8DE0}},
        {"\033[1;3A", {0x9800}}, {"\033[1;5D", {0x73E0}},  {"\033[1;5C", {0x74E0}},
        {"\033[1~", {0x47E0}},   {"\033[4~", {0x4FE0}},    {"\033[1;5H", {0x77E0}},
        {"\033[1;5F", {0x75E0}}, {"\033[2~", {0x52E0}},    {"\033[3~", {0x53E0}},
        {"\033[5~", {0x49E0}},   {"\033[6~", {0x51E0}},    {"\033[5;5~", {0x84E0}},
        {"\033[6;5~", {0x76E0}}, {"\033a", {0x1E00}},      {"\033\r", {0x1C00}},
        {"\033\t", {0xA500}},    {"\033[Z", {0x0F00}},     {"\003", {0x2E03}},
        {"\r", {0x1C0D}},        {"\177", {0x0E08}},       {"\033\177", {0x0E00}},
        {"5", {0x0635}},   // the keypad centre key with NumLock off
        {"\t", {0x0F09}},  // Ctrl+Tab sends nothing of its own
        {"\033OA", {0x48E0}},
    });
}

TEST(key_decoder, escape_as_alt) {
    expect_sequences({
        {"\033A", {0x1E00}},
        {"\0331", {0x7800}},
        {"\033!", {0x7800}},
        {"\0330", {0x8100}},
        {"\033-", {0x8200}},
        {"\033=", {0x8300}},
        {"\033 ", {0x3920}},
        {"\033\001", {0x1E00}},
        {"\033]", {0x1B00}},
        {"\033;", {0x2700}},
        {"\033'", {0x2800}},
        {"\033`", {0x2900}},
        {"\033\\", {0x2B00}},
        {"\033,", {0x3300}},
        {"\033.", {0x3400}},
        {"\033/", {0x3500}},
        {"\033\b", {0x0E00}},
        // A character outside ASCII has no key to hold Alt with.
        {"\033\xC3\xA9", {0x0082}},
        {"\033[\003", {0x1A00, 0x2E03}},
        {"\033O\r", {0x1800, 0x1C0D}},
    });
}

// Each letter and digit row with Alt, and each function key with Shift,
// Ctrl and Alt, against the PC's scan codes counted along the rows.
TEST(key_decoder, alt_rows_and_function_keys) {
    std::vector<sequence_case> cases;
    const std::vector<std::pair<std::string, key_word>> rows = {
        {"qwertyuiop", 0x10}, {"asdfghjkl", 0x1E}, {"zxcvbnm", 0x2C}, {"1234567890-=", 0x78}};
    for (const auto& [row, first_scan] : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            cases.push_back(
                {std::string("\033") + row[i], {static_cast<key_word>((first_scan + i) << 8)}});
        }
    }
    const std::vector<std::string> f1_to_f4 = {"P", "Q", "R", "S"};
    const std::vector<int> f5_to_f10 = {15, 17, 18, 19, 20, 21};
    struct modifier {
        int parameter;
        key_word first_scan;
    };
    const std::array<modifier, 4> modifiers = {{{1, 0x3B}, {2, 0x54}, {5, 0x5E}, {3, 0x68}}};
    for (const modifier m : modifiers) {
        for (std::size_t i = 0; i < 10; ++i) {
            const std::string sequence = i < 4
                                             ? "\033[1;" + std::to_string(m.parameter) + f1_to_f4[i]
                                             : "\033[" + std::to_string(f5_to_f10[i - 4]) + ";" +
                                                   std::to_string(m.parameter) + "~";
            cases.push_back({sequence, {static_cast<key_word>((m.first_scan + i) << 8)}});
        }
    }
    expect_sequences(cases);
}

TEST(key_decoder, utf8_becomes_code_page_437) {
    expect_sequences({
        {"\xC3\xA9", {0x0082}},       // é
        {"\xC3\xA4", {0x0084}},       // ä
        {"\xC3\x9F", {0x00E1}},       // ß
        {"\xC2\xA3", {0x009C}},       // £
        {"\xC2\xA0", {0x00FF}},       // no-break space
        {"\xCE\xB1", {0x00E0}},       // α
        {"\xE2\x89\xA1", {0x00F0}},   // ≡
        {"\xE2\x96\x91", {0x00B0}},   // ░
        {"\xE2\x98\xBA", {0x0001}},   // ☺, the picture of 01h
        {"\xE2\x8C\x82", {0x007F}},   // ⌂, the picture of 7Fh
        {"\xE2\x82\xAC", {'?'}},      // € has no place in code page 437
        {"\xF0\x9F\x98\x80", {'?'}},  // nor has an emoji
        {"\xC3"
         "a",
         {'?', 0x1E61}},                             // a lead byte without its continuation
        {"\x80", {'?'}},                             // a continuation without its lead
        {"\xC0\x80", {'?', '?'}},                    // an overlong form
        {"\xED\xA0\x80", {'?', '?', '?'}},           // a surrogate
        {"\xF4\x90\x80\x80", {'?', '?', '?', '?'}},  // above U+10FFFF
        {"\xFF", {'?'}},
    });
}

TEST(key_decoder, unknown_sequences_are_discarded) {
    expect_sequences({
        {"\033[99~", {unknown_key}},
        {"\033[200~", {unknown_key}},
        {"\033[?1;2c", {unknown_key}},   // a late answer to the attributes request
        {"\033[12;40R", {unknown_key}},  // a late cursor report
        {"\033[x", {unknown_key}},
        {"\033Oz", {unknown_key}},
        {"\033[I", {unknown_key}},  // focus in
        {"\033[1:5A", {unknown_key}},
        {"\033[1;5;7A", {unknown_key}},
        {"\033[1;17A", {unknown_key}},
        {"\033[99999999A", {unknown_key}},
        {"\033[1 q", {unknown_key}},
        {"\033[1;3E", {unknown_key}},  // Alt with the keypad centre gives nothing
        // A byte that belongs to no sequence ends it and counts on its own.
        {"\033[1\033[A", {unknown_key, 0x48E0}},
        {"\033[1\003", {unknown_key, 0x2E03}},
        {"\033\033[99~", {unknown_key}},
        // A sequence too long for any key is cut off; what follows is keys.
        {"\033[" + std::string(30, '1') + "11A", {unknown_key, 0x0231, 0x0231, 0x1E41}},
    });
}

TEST(key_decoder, escape_delay) {
    expect_timed({
        // A lone ESC is the Esc key once nothing has followed it for the delay.
        {{{"\033", 0}, {"", settle_ms - 1}}, {}},
        {{{"\033", 0}, {"", settle_ms}}, {0x011B}},
        {{{"\033", 0}, {"", settle_ms}, {"a", 10}}, {0x011B, 0x1E61}},
        {{{"\033", 0}, {"a", settle_ms - 1}}, {0x1E00}},
        // Bytes that a read brings join what waits, however late the read:
        // they may have arrived within the delay while nobody read.
        {{{"\033", 0}, {"a", settle_ms + 10}}, {0x1E00}},
        {{{"\033", 0}, {"[1;5A", 60}}, {0x8DE0}},
        // The delay runs from the newest byte, so a slow sequence holds.
        {{{"\033", 0}, {"[", 40}, {"1;5", 40}, {"A", 40}}, {0x8DE0}},
        {{{"\033[", 0}, {"", settle_ms}}, {0x1A00}},
        {{{"\033O", 0}, {"", settle_ms}}, {0x1800}},
        {{{"\033\033", 0}, {"", settle_ms}}, {0x0100}},
        {{{"\033\033\033", 0}, {"", settle_ms}}, {0x0100, 0x011B}},
        // An incomplete sequence never holds up what comes after it.
        {{{"\033[1;", 0}, {"", settle_ms}, {"a", 1}}, {unknown_key, 0x1E61}},
        {{{"\033O1;", 0}, {"", settle_ms}}, {unknown_key}},
        {{{"\033[[", 0}, {"", settle_ms}}, {unknown_key}},
        {{{"\xE2\x82", 0}, {"", settle_ms}}, {'?'}},
        {{{"\xE2", 0}, {"\x82", 5}, {"\xAC", 5}}, {'?'}},
        {{{"\xC3", 0}, {"\xA9", 1}}, {0x0082}},
        // ESCDELAY sets the delay.
        {{{"\033", 0}, {"", 199}}, {}, 200},
        {{{"\033", 0}, {"", 200}}, {0x011B}, 200},
        {{{"\033", 0}, {"", 0}}, {0x011B}, 0},
        {{{"\033[A\033", 0}, {"", 0}}, {0x48E0, 0x011B}, 0},
    });
}

TEST(key_decoder, a_late_answer_to_the_cursor_query_is_no_key) {
    struct late_case {
        bool answer_may_follow;
        std::string bytes;
        std::vector<decoded_key> keys;
    };
    const std::vector<late_case> cases = {
        // Without the flag, row 1 reads as a modified F3.
        {false, "\033[1;5R", {0x6000}},
        {true, "\033[1;5R", {unknown_key}},
        {true, "\033[1;1R", {unknown_key}},
        {true, "x\033[12;40Ry", {0x2D78, unknown_key, 0x1579}},
        // Only the first report is the answer; a later one is a key again.
        {true, "\033[1;1R\033[1;2R", {unknown_key, 0x5600}},
        // F3 itself is no position report.
        {true, "\033[R\033[1;1R", {0x3D00, unknown_key}},
    };
    for (const late_case& c : cases) {
        SCOPED_TRACE(printable(c.bytes));
        key_decoder decoder;
        decoder.answer_may_follow = c.answer_may_follow;
        std::deque<decoded_key> keys;
        decode_input(decoder, bytes_of(c.bytes), 0, keys);
        EXPECT_EQ(show({keys.begin(), keys.end()}), show(c.keys));
    }
}

TEST(key_decoder, complete_input_always_takes_a_byte) {
    const std::vector<std::string> starts = {"\033",    "\033[",  "\033O",    "\033\033",
                                             "\033[1;", "\033[[", "\xF0\x9F", "\033\xE2"};
    for (const std::string& start : starts) {
        SCOPED_TRACE(printable(start));
        EXPECT_EQ(parse_key(bytes_of(start), false).length, 0U);
        const parsed_key settled = parse_key(bytes_of(start), true);
        EXPECT_GE(settled.length, 1U);
        EXPECT_LE(settled.length, start.size());
    }
}

}  // namespace
}  // namespace molpe
