// Named differences between two sets of terminal settings, so that a failed
// comparison says which mode a program forgot to give back.
#include "termios_difference.h"

#include <termios.h>

#include <cstdio>
#include <span>
#include <string>

namespace molpe::e2e {

namespace {

// Turns two termios values into text that holds one line per differing flag word or control
// character. The flag words each go through one comparison routine with a table of named bits, and
// the control characters are looked up by index in a table of their own. Differences no table
// covers are still reported by number, so a missing name can't hide one. Lines are appended to one
// string in a fixed order, and equal settings add nothing to it.
struct named_bit {
    tcflag_t bit;
    const char* name;
};

// clang-format off
constexpr named_bit input_bits[] = {
    {IGNBRK, "IGNBRK"}, {BRKINT, "BRKINT"}, {IGNPAR, "IGNPAR"}, {PARMRK, "PARMRK"},
    {INPCK, "INPCK"},   {ISTRIP, "ISTRIP"}, {INLCR, "INLCR"},   {IGNCR, "IGNCR"},
    {ICRNL, "ICRNL"},   {IXON, "IXON"},     {IXANY, "IXANY"},   {IXOFF, "IXOFF"},
    {IMAXBEL, "IMAXBEL"}, {IUTF8, "IUTF8"},
};
constexpr named_bit output_bits[] = {
    {OPOST, "OPOST"},   {ONLCR, "ONLCR"},   {OCRNL, "OCRNL"},   {ONOCR, "ONOCR"},
    {ONLRET, "ONLRET"}, {OFILL, "OFILL"},   {OFDEL, "OFDEL"},
};
// Single-bit modes only: a multi-bit field such as the character size has no entry, so a change in
// it comes out under "other bits".
constexpr named_bit control_bits[] = {
    {CSTOPB, "CSTOPB"}, {CREAD, "CREAD"},   {PARENB, "PARENB"}, {PARODD, "PARODD"},
    {HUPCL, "HUPCL"},   {CLOCAL, "CLOCAL"}, {CRTSCTS, "CRTSCTS"},
};
constexpr named_bit local_bits[] = {
    {ISIG, "ISIG"},       {ICANON, "ICANON"},   {ECHO, "ECHO"},       {ECHOE, "ECHOE"},
    {ECHOK, "ECHOK"},     {ECHONL, "ECHONL"},   {NOFLSH, "NOFLSH"},   {TOSTOP, "TOSTOP"},
    {ECHOCTL, "ECHOCTL"}, {ECHOPRT, "ECHOPRT"}, {ECHOKE, "ECHOKE"},   {FLUSHO, "FLUSHO"},
    {PENDIN, "PENDIN"},   {IEXTEN, "IEXTEN"},   {EXTPROC, "EXTPROC"},
};

struct named_char {
    int index;
    const char* name;
};
constexpr named_char control_chars[] = {
    {VINTR, "VINTR"},     {VQUIT, "VQUIT"},     {VERASE, "VERASE"},     {VKILL, "VKILL"},
    {VEOF, "VEOF"},       {VTIME, "VTIME"},     {VMIN, "VMIN"},         {VSTART, "VSTART"},
    {VSTOP, "VSTOP"},     {VSUSP, "VSUSP"},     {VEOL, "VEOL"},         {VREPRINT, "VREPRINT"},
    {VDISCARD, "VDISCARD"}, {VWERASE, "VWERASE"}, {VLNEXT, "VLNEXT"},   {VEOL2, "VEOL2"},
};
// clang-format on

std::string hex(unsigned long value) {
    // Room for "0x", the 16 digits of a 64-bit value and the terminator, 19 bytes in all.
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

// "c_lflag: -ICANON -ECHO" for the bits cleared and "+X" for those set.
void compare_flags(std::string& out, const char* field, tcflag_t before, tcflag_t after,
                   std::span<const named_bit> names) {
    if (before == after) return;
    std::string line = std::string(field) + ":";
    // Starts as every bit that differs and loses each one the table names, so what is left at the
    // end is the part with no name.
    tcflag_t unnamed = before ^ after;
    for (const named_bit& n : names) {
        if (((before ^ after) & n.bit) == 0) continue;
        // The bit is known to differ here, so its state afterwards alone gives the direction: set
        // now means it was clear before.
        line += std::string(" ") + ((after & n.bit) != 0 ? "+" : "-") + n.name;
        unnamed &= ~n.bit;
    }
    // Both values are masked to the unnamed bits: 0x20 before and 0x30 after, with no name for
    // 0x10, read as 0x0 and 0x10.
    if (unnamed != 0) line += " other bits " + hex(before & unnamed) + " → " + hex(after & unnamed);
    out += line + "\n";
}

// Searches by index because the positions of the V constants depend on the platform. Returns
// nullptr for a slot without a name, which the caller must check.
const char* char_name(int index) {
    for (const named_char& n : control_chars) {
        if (n.index == index) return n.name;
    }
    return nullptr;
}

}  // namespace

std::string termios_difference(const termios& before, const termios& after) {
    std::string out;
    compare_flags(out, "c_iflag", before.c_iflag, after.c_iflag, input_bits);
    compare_flags(out, "c_oflag", before.c_oflag, after.c_oflag, output_bits);
    compare_flags(out, "c_cflag", before.c_cflag, after.c_cflag, control_bits);
    compare_flags(out, "c_lflag", before.c_lflag, after.c_lflag, local_bits);
    // Covers the whole c_cc array, named or not; an unnamed slot 20 is reported as "c_cc[20]".
    for (int i = 0; i < NCCS; ++i) {
        if (before.c_cc[i] == after.c_cc[i]) continue;
        const char* name = char_name(i);
        out += (name != nullptr ? std::string(name) : "c_cc[" + std::to_string(i) + "]") + " " +
               std::to_string(before.c_cc[i]) + " → " + std::to_string(after.c_cc[i]) + "\n";
    }
    if (cfgetispeed(&before) != cfgetispeed(&after) ||
        cfgetospeed(&before) != cfgetospeed(&after)) {
        out += "speed " + std::to_string(cfgetospeed(&before)) + " → " +
               std::to_string(cfgetospeed(&after)) + "\n";
    }
    return out;
}

}  // namespace molpe::e2e
