// The PC/AT keyboard as a terminal can name it, and the tables that lead
// from terminal input to its keys.
//
// Each key has the four words that the BIOS keyboard services give for it:
// alone, with Shift, with Ctrl and with Alt. They are the words of the
// enhanced services, since a terminal stands for a 101/102-key keyboard: the
// grey cursor and editing keys carry the character E0h, and F11, F12 and the
// combinations that only the enhanced keyboard knows are there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "console/keyboard/key_word.h"

namespace molpe {

// The BIOS gives nothing for this combination. The word 0000h belongs to
// Ctrl+Break, which no terminal can send, so it is free to mark the gap.
constexpr key_word no_word = 0x0000;

// Modifier bits, counted as xterm counts them in its modifier parameter
// minus one (Meta is taken as Alt).
constexpr std::uint8_t shift_modifier = 1;
constexpr std::uint8_t alt_modifier = 2;
constexpr std::uint8_t ctrl_modifier = 4;

enum class pc_key : std::uint8_t {
    // Main block.
    escape,
    digit_1,
    digit_2,
    digit_3,
    digit_4,
    digit_5,
    digit_6,
    digit_7,
    digit_8,
    digit_9,
    digit_0,
    minus,
    equals,
    backspace,
    tab,
    q,
    w,
    e,
    r,
    t,
    y,
    u,
    i,
    o,
    p,
    left_bracket,
    right_bracket,
    enter,
    a,
    s,
    d,
    f,
    g,
    h,
    j,
    k,
    l,
    semicolon,
    apostrophe,
    grave,
    backslash,
    z,
    x,
    c,
    v,
    b,
    n,
    m,
    comma,
    period,
    slash,
    space,
    // Function keys.
    f1,
    f2,
    f3,
    f4,
    f5,
    f6,
    f7,
    f8,
    f9,
    f10,
    f11,
    f12,
    // The grey cursor and editing block.
    home,
    up,
    page_up,
    left,
    right,
    end,
    down,
    page_down,
    insert,
    del,
    // Numeric keypad, NumLock off.
    keypad_centre,
    keypad_star,
    keypad_minus,
    keypad_plus,
    keypad_slash,
    keypad_enter,
    count
};

struct key_row {
    pc_key key;
    key_word alone;
    key_word with_shift;
    key_word with_ctrl;
    key_word with_alt;
};

// clang-format off
inline constexpr std::array<key_row, static_cast<std::size_t>(pc_key::count)> key_rows = {{
    // key                    alone   Shift   Ctrl    Alt
    // Main block, top row.
    {pc_key::escape,          0x011B, 0x011B, 0x011B, 0x0100},
    {pc_key::digit_1,         0x0231, 0x0221, no_word, 0x7800},
    {pc_key::digit_2,         0x0332, 0x0340, 0x0300, 0x7900},
    {pc_key::digit_3,         0x0433, 0x0423, no_word, 0x7A00},
    {pc_key::digit_4,         0x0534, 0x0524, no_word, 0x7B00},
    {pc_key::digit_5,         0x0635, 0x0625, no_word, 0x7C00},
    {pc_key::digit_6,         0x0736, 0x075E, 0x071E, 0x7D00},
    {pc_key::digit_7,         0x0837, 0x0826, no_word, 0x7E00},
    {pc_key::digit_8,         0x0938, 0x092A, no_word, 0x7F00},
    {pc_key::digit_9,         0x0A39, 0x0A28, no_word, 0x8000},
    {pc_key::digit_0,         0x0B30, 0x0B29, no_word, 0x8100},
    {pc_key::minus,           0x0C2D, 0x0C5F, 0x0C1F, 0x8200},
    {pc_key::equals,          0x0D3D, 0x0D2B, no_word, 0x8300},
    {pc_key::backspace,       0x0E08, 0x0E08, 0x0E7F, 0x0E00},
    // Second row.
    {pc_key::tab,             0x0F09, 0x0F00, 0x9400, 0xA500},
    {pc_key::q,               0x1071, 0x1051, 0x1011, 0x1000},
    {pc_key::w,               0x1177, 0x1157, 0x1117, 0x1100},
    {pc_key::e,               0x1265, 0x1245, 0x1205, 0x1200},
    {pc_key::r,               0x1372, 0x1352, 0x1312, 0x1300},
    {pc_key::t,               0x1474, 0x1454, 0x1414, 0x1400},
    {pc_key::y,               0x1579, 0x1559, 0x1519, 0x1500},
    {pc_key::u,               0x1675, 0x1655, 0x1615, 0x1600},
    {pc_key::i,               0x1769, 0x1749, 0x1709, 0x1700},
    {pc_key::o,               0x186F, 0x184F, 0x180F, 0x1800},
    {pc_key::p,               0x1970, 0x1950, 0x1910, 0x1900},
    {pc_key::left_bracket,    0x1A5B, 0x1A7B, 0x1A1B, 0x1A00},
    {pc_key::right_bracket,   0x1B5D, 0x1B7D, 0x1B1D, 0x1B00},
    {pc_key::enter,           0x1C0D, 0x1C0D, 0x1C0A, 0x1C00},
    // Third row.
    {pc_key::a,               0x1E61, 0x1E41, 0x1E01, 0x1E00},
    {pc_key::s,               0x1F73, 0x1F53, 0x1F13, 0x1F00},
    {pc_key::d,               0x2064, 0x2044, 0x2004, 0x2000},
    {pc_key::f,               0x2166, 0x2146, 0x2106, 0x2100},
    {pc_key::g,               0x2267, 0x2247, 0x2207, 0x2200},
    {pc_key::h,               0x2368, 0x2348, 0x2308, 0x2300},
    {pc_key::j,               0x246A, 0x244A, 0x240A, 0x2400},
    {pc_key::k,               0x256B, 0x254B, 0x250B, 0x2500},
    {pc_key::l,               0x266C, 0x264C, 0x260C, 0x2600},
    {pc_key::semicolon,       0x273B, 0x273A, no_word, 0x2700},
    {pc_key::apostrophe,      0x2827, 0x2822, no_word, 0x2800},
    {pc_key::grave,           0x2960, 0x297E, no_word, 0x2900},
    // Fourth row.
    {pc_key::backslash,       0x2B5C, 0x2B7C, 0x2B1C, 0x2B00},
    {pc_key::z,               0x2C7A, 0x2C5A, 0x2C1A, 0x2C00},
    {pc_key::x,               0x2D78, 0x2D58, 0x2D18, 0x2D00},
    {pc_key::c,               0x2E63, 0x2E43, 0x2E03, 0x2E00},
    {pc_key::v,               0x2F76, 0x2F56, 0x2F16, 0x2F00},
    {pc_key::b,               0x3062, 0x3042, 0x3002, 0x3000},
    {pc_key::n,               0x316E, 0x314E, 0x310E, 0x3100},
    {pc_key::m,               0x326D, 0x324D, 0x320D, 0x3200},
    {pc_key::comma,           0x332C, 0x333C, no_word, 0x3300},
    {pc_key::period,          0x342E, 0x343E, no_word, 0x3400},
    {pc_key::slash,           0x352F, 0x353F, no_word, 0x3500},
    {pc_key::space,           0x3920, 0x3920, 0x3920, 0x3920},
    // Function keys.
    {pc_key::f1,              0x3B00, 0x5400, 0x5E00, 0x6800},
    {pc_key::f2,              0x3C00, 0x5500, 0x5F00, 0x6900},
    {pc_key::f3,              0x3D00, 0x5600, 0x6000, 0x6A00},
    {pc_key::f4,              0x3E00, 0x5700, 0x6100, 0x6B00},
    {pc_key::f5,              0x3F00, 0x5800, 0x6200, 0x6C00},
    {pc_key::f6,              0x4000, 0x5900, 0x6300, 0x6D00},
    {pc_key::f7,              0x4100, 0x5A00, 0x6400, 0x6E00},
    {pc_key::f8,              0x4200, 0x5B00, 0x6500, 0x6F00},
    {pc_key::f9,              0x4300, 0x5C00, 0x6600, 0x7000},
    {pc_key::f10,             0x4400, 0x5D00, 0x6700, 0x7100},
    {pc_key::f11,             0x8500, 0x8700, 0x8900, 0x8B00},
    {pc_key::f12,             0x8600, 0x8800, 0x8A00, 0x8C00},
    // Grey cursor and editing block.
    {pc_key::home,            0x47E0, 0x47E0, 0x77E0, 0x9700},
    {pc_key::up,              0x48E0, 0x48E0, 0x8DE0, 0x9800},
    {pc_key::page_up,         0x49E0, 0x49E0, 0x84E0, 0x9900},
    {pc_key::left,            0x4BE0, 0x4BE0, 0x73E0, 0x9B00},
    {pc_key::right,           0x4DE0, 0x4DE0, 0x74E0, 0x9D00},
    {pc_key::end,             0x4FE0, 0x4FE0, 0x75E0, 0x9F00},
    {pc_key::down,            0x50E0, 0x50E0, 0x91E0, 0xA000},
    {pc_key::page_down,       0x51E0, 0x51E0, 0x76E0, 0xA100},
    {pc_key::insert,          0x52E0, 0x52E0, 0x92E0, 0xA200},
    {pc_key::del,             0x53E0, 0x53E0, 0x93E0, 0xA300},
    // Numeric keypad. Alt with the centre key begins a character code.
    {pc_key::keypad_centre,   0x4C00, 0x4C35, 0x8F00, no_word},
    {pc_key::keypad_star,     0x372A, 0x372A, 0x9600, 0x3700},
    {pc_key::keypad_minus,    0x4A2D, 0x4A2D, 0x8E00, 0x4A00},
    {pc_key::keypad_plus,     0x4E2B, 0x4E2B, 0x9000, 0x4E00},
    {pc_key::keypad_slash,    0xE02F, 0xE02F, 0x9500, 0xA400},
    {pc_key::keypad_enter,    0xE00D, 0xE00D, 0xE00A, 0xA600},
}};
// clang-format on

constexpr bool rows_follow_keys() {
    for (std::size_t i = 0; i < key_rows.size(); ++i) {
        if (static_cast<std::size_t>(key_rows[i].key) != i) return false;
    }
    return true;
}
static_assert(rows_follow_keys(), "key_rows must list the keys in their order");

// A key together with the modifiers it was pressed with.
struct key_press {
    pc_key key;
    std::uint8_t modifiers = 0;
};

// What a terminal sends for the keys that give control characters.
// clang-format off
inline constexpr std::array<key_press, 32> control_keys = {{
    {pc_key::digit_2, ctrl_modifier},        // 00 Ctrl+2 (also Ctrl+@, Ctrl+Space)
    {pc_key::a, ctrl_modifier},              // 01
    {pc_key::b, ctrl_modifier},              // 02
    {pc_key::c, ctrl_modifier},              // 03
    {pc_key::d, ctrl_modifier},              // 04
    {pc_key::e, ctrl_modifier},              // 05
    {pc_key::f, ctrl_modifier},              // 06
    {pc_key::g, ctrl_modifier},              // 07
    {pc_key::backspace, 0},                  // 08 Backspace where the erase character is ^H
    {pc_key::tab, 0},                        // 09
    {pc_key::j, ctrl_modifier},              // 0A
    {pc_key::k, ctrl_modifier},              // 0B
    {pc_key::l, ctrl_modifier},              // 0C
    {pc_key::enter, 0},                      // 0D
    {pc_key::n, ctrl_modifier},              // 0E
    {pc_key::o, ctrl_modifier},              // 0F
    {pc_key::p, ctrl_modifier},              // 10
    {pc_key::q, ctrl_modifier},              // 11
    {pc_key::r, ctrl_modifier},              // 12
    {pc_key::s, ctrl_modifier},              // 13
    {pc_key::t, ctrl_modifier},              // 14
    {pc_key::u, ctrl_modifier},              // 15
    {pc_key::v, ctrl_modifier},              // 16
    {pc_key::w, ctrl_modifier},              // 17
    {pc_key::x, ctrl_modifier},              // 18
    {pc_key::y, ctrl_modifier},              // 19
    {pc_key::z, ctrl_modifier},              // 1A
    {pc_key::escape, 0},                     // 1B
    {pc_key::backslash, ctrl_modifier},      // 1C
    {pc_key::right_bracket, ctrl_modifier},  // 1D
    {pc_key::digit_6, ctrl_modifier},        // 1E
    {pc_key::minus, ctrl_modifier},          // 1F
}};
// clang-format on

constexpr std::uint8_t delete_character = 0x7F;
constexpr std::size_t ascii_size = 0x80;

// The printable characters come from the main block's words alone and with
// Shift, as a US keyboard gives them.
constexpr std::array<key_press, ascii_size> make_ascii_keys() {
    std::array<key_press, ascii_size> keys{};
    std::array<bool, ascii_size> found{};
    for (std::size_t code = 0; code < control_keys.size(); ++code) {
        keys[code] = control_keys[code];
        found[code] = true;
    }
    // A terminal's Backspace sends DEL, and a PC's Backspace gives 8.
    keys[delete_character] = {pc_key::backspace, 0};
    found[delete_character] = true;
    for (const std::uint8_t modifiers : {std::uint8_t{0}, shift_modifier}) {
        for (const key_row& row : key_rows) {
            if (row.key > pc_key::space) break;
            const std::uint8_t code = (modifiers == 0 ? row.alone : row.with_shift) & 0xFF;
            if (code < ascii_size && !found[code]) {
                keys[code] = {row.key, modifiers};
                found[code] = true;
            }
        }
    }
    return keys;
}

inline constexpr std::array<key_press, ascii_size> ascii_keys = make_ascii_keys();

// The terminal's numbered keys, CSI n ~ (and the rxvt suffixes $ ^ @).
struct numbered_key {
    int number;
    key_press press;
};

// clang-format off
inline constexpr std::array numbered_keys = {
    // xterm, VTE, tmux, screen and the Linux console.
    numbered_key{1, {pc_key::home}},
    numbered_key{2, {pc_key::insert}},
    numbered_key{3, {pc_key::del}},
    numbered_key{4, {pc_key::end}},
    numbered_key{5, {pc_key::page_up}},
    numbered_key{6, {pc_key::page_down}},
    // rxvt's Home and End.
    numbered_key{7, {pc_key::home}},
    numbered_key{8, {pc_key::end}},
    // F1 to F4 in rxvt's form, F5 to F12 everywhere.
    numbered_key{11, {pc_key::f1}},
    numbered_key{12, {pc_key::f2}},
    numbered_key{13, {pc_key::f3}},
    numbered_key{14, {pc_key::f4}},
    numbered_key{15, {pc_key::f5}},
    numbered_key{17, {pc_key::f6}},
    numbered_key{18, {pc_key::f7}},
    numbered_key{19, {pc_key::f8}},
    numbered_key{20, {pc_key::f9}},
    numbered_key{21, {pc_key::f10}},
    numbered_key{23, {pc_key::f11}},
    numbered_key{24, {pc_key::f12}},
    // F13 to F20: the Linux console and rxvt send them for Shift+F3 to
    // Shift+F10 (their Shift+F1 and Shift+F2 look like F11 and F12).
    numbered_key{25, {pc_key::f3, shift_modifier}},
    numbered_key{26, {pc_key::f4, shift_modifier}},
    numbered_key{28, {pc_key::f5, shift_modifier}},
    numbered_key{29, {pc_key::f6, shift_modifier}},
    numbered_key{31, {pc_key::f7, shift_modifier}},
    numbered_key{32, {pc_key::f8, shift_modifier}},
    numbered_key{33, {pc_key::f9, shift_modifier}},
    numbered_key{34, {pc_key::f10, shift_modifier}},
};
// clang-format on

// The keys that end in a letter, after CSI or after SS3.
struct final_key {
    std::uint8_t final_byte;
    key_press press;
};

// clang-format off
inline constexpr std::array csi_final_keys = {
    final_key{'A', {pc_key::up}},
    final_key{'B', {pc_key::down}},
    final_key{'C', {pc_key::right}},
    final_key{'D', {pc_key::left}},
    final_key{'E', {pc_key::keypad_centre}},              // xterm's Begin
    final_key{'F', {pc_key::end}},
    final_key{'G', {pc_key::keypad_centre}},              // the Linux console
    final_key{'H', {pc_key::home}},
    final_key{'I', {pc_key::tab}},                        // mintty's modified Tab
    final_key{'P', {pc_key::f1}},
    final_key{'Q', {pc_key::f2}},
    final_key{'R', {pc_key::f3}},
    final_key{'S', {pc_key::f4}},
    final_key{'Z', {pc_key::tab, shift_modifier}},        // back tab
    // rxvt's Shift+arrows.
    final_key{'a', {pc_key::up, shift_modifier}},
    final_key{'b', {pc_key::down, shift_modifier}},
    final_key{'c', {pc_key::right, shift_modifier}},
    final_key{'d', {pc_key::left, shift_modifier}},
};

inline constexpr std::array ss3_final_keys = {
    final_key{'A', {pc_key::up}},
    final_key{'B', {pc_key::down}},
    final_key{'C', {pc_key::right}},
    final_key{'D', {pc_key::left}},
    final_key{'E', {pc_key::keypad_centre}},
    final_key{'F', {pc_key::end}},
    final_key{'H', {pc_key::home}},
    final_key{'P', {pc_key::f1}},
    final_key{'Q', {pc_key::f2}},
    final_key{'R', {pc_key::f3}},
    final_key{'S', {pc_key::f4}},
    // rxvt's Ctrl+arrows.
    final_key{'a', {pc_key::up, ctrl_modifier}},
    final_key{'b', {pc_key::down, ctrl_modifier}},
    final_key{'c', {pc_key::right, ctrl_modifier}},
    final_key{'d', {pc_key::left, ctrl_modifier}},
    // The keypad's operators and Enter in application mode.
    final_key{'j', {pc_key::keypad_star}},
    final_key{'k', {pc_key::keypad_plus}},
    final_key{'m', {pc_key::keypad_minus}},
    final_key{'o', {pc_key::keypad_slash}},
    final_key{'M', {pc_key::keypad_enter}},
};

// The Linux console's F1 to F5: CSI [ A to CSI [ E.
inline constexpr std::array linux_console_keys = {
    final_key{'A', {pc_key::f1}},
    final_key{'B', {pc_key::f2}},
    final_key{'C', {pc_key::f3}},
    final_key{'D', {pc_key::f4}},
    final_key{'E', {pc_key::f5}},
};
// clang-format on

}  // namespace molpe
