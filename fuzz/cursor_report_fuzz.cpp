// Feeds the reader of the terminal's answer to the cursor query (a position
// report, then the attributes reply) what terminals really send, broken and
// mixed with keys, in arbitrary reads. The input is a script of pieces, and
// the script knows what each piece is, so besides the sanitizers it checks:
// - the answer is the last whole position report before the first
//   attributes reply, its numbers held at the reader's largest;
// - every other byte comes back as type-ahead, in order, and the count of
//   those before the reply is right;
// - how the bytes are split between reads changes nothing, and what the
//   keyboard gets through the screen's take-over is those same bytes;
// - the screen starts with its cursor on the screen, whatever the answer.
// A piece of raw bytes may make the script's own reading wrong; after one,
// only what holds for any input is checked.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "console/cursor_report.h"
#include "console/keyboard/key_decoder.h"
#include "console/keyboard/keyboard.h"
#include "console/screen/find_display.h"
#include "console/screen/screen.h"
#include "fake_platform.h"

namespace {

using molpe::cursor_report;
using molpe::screen_position;
using bytes = std::vector<std::uint8_t>;

void require(bool condition) {
    if (!condition) __builtin_trap();
}

void append(bytes& to, std::string_view text) { to.insert(to.end(), text.begin(), text.end()); }

// ---- What the script says ---------------------------------------------------

constexpr int largest_position = 9999;
constexpr int decimal = 10;

struct expected_answer {
    bool exact = true;  // no raw piece and no broken start that a later piece could finish
    bool complete = false;
    std::optional<screen_position> cursor;
    std::size_t cursor_start = 0;  // where the answer's bytes lie in the script
    std::size_t cursor_end = 0;
    std::size_t reply_start = 0;
    std::size_t reply_end = 0;
};

struct script {
    bytes received;
    expected_answer expected;
    bool open_start = false;  // the last piece may go on in the next
};

// The bytes that are no part of the answer, in order, and how many of them
// came before the attributes reply.
struct expected_keys {
    bytes type_ahead;
    std::size_t before_reply = 0;
};

expected_keys keys_of(const script& s) {
    expected_keys keys;
    const expected_answer& e = s.expected;
    for (std::size_t at = 0; at < s.received.size(); ++at) {
        if (e.cursor && at >= e.cursor_start && at < e.cursor_end) continue;
        if (e.complete && at >= e.reply_start && at < e.reply_end) continue;
        keys.type_ahead.push_back(s.received[at]);
        if (e.complete && at < e.reply_start) keys.before_reply = keys.type_ahead.size();
    }
    return keys;
}

// ---- The pieces ---------------------------------------------------------------

// Keys as terminals send them: none is an answer, and each is whole.
constexpr std::array<std::string_view, 16> key_sequences = {
    "\x1b[A",    "\x1b[1;5C",    "\x1b[15~", "\x1bOP",  "\x1b[[A",   "\x1b[2$",
    "\x1b[11^",  "\x1bx",        "\x1b[Z",   "\x1b[3~", "\x1b[1;2P", "\xc3\xa9",
    "\x1b[200~", "\x1b[<0;5;5M", "\x1b[I",   "\x1b[O",
};

// Attributes replies from real terminals, and forms that are no such reply.
struct attributes_form {
    std::string_view text;
    bool is_reply;
};
constexpr std::array<attributes_form, 12> attributes_forms = {{
    {"\x1b[?1;2c", true},
    {"\x1b[?6c", true},
    {"\x1b[?62;22c", true},
    {"\x1b[?64;1;2;6;9;15;18;21;22c", true},
    {"\x1b[?65;1;9c", true},
    {"\x1b[?c", true},
    {"\x1b[?1;2;99999999999c", true},
    {"\x1b[1;2c", false},       // no private marker
    {"\x1b[>0;136;0c", false},  // the secondary attributes
    {"\x1b[?1;2 c", false},     // an intermediate byte
    {"\x1b[=0c", false},        // the tertiary attributes
    {"\x1b[?1;2C", false},      // another final byte
}};

// The answers whose beginnings arrive without their end.
constexpr std::array<std::string_view, 2> whole_answers = {"\x1b[10;17R", "\x1b[?62;22c"};

enum class piece_kind : std::uint8_t {
    raw,
    text,
    key,
    position_report,
    attributes,
    beginning,
    count
};
constexpr int kind_shift = 5;
constexpr std::uint8_t argument_mask = 0x1F;
constexpr std::uint8_t text_length_mask = 0x0F;
constexpr std::uint8_t digits_mask = 0x0F;
constexpr int column_digits_shift = 4;
constexpr std::uint8_t no_separator_bit = 0x01;
constexpr std::uint8_t escape = 0x1B;
// Text with ESC taken out cannot start a sequence; this stands in for it.
constexpr std::uint8_t escape_stand_in = '[';

// The rest of the script, read from the front.
struct source {
    std::span<const std::uint8_t> data;

    std::uint8_t next() {
        if (data.empty()) return 0;
        const std::uint8_t byte = data[0];
        data = data.subspan(1);
        return byte;
    }
    std::span<const std::uint8_t> take(std::size_t most) {
        const std::span<const std::uint8_t> taken = data.first(std::min(most, data.size()));
        data = data.subspan(taken.size());
        return taken;
    }
};

// A number as the reader holds it: at most its largest.
int held(std::span<const std::uint8_t> digits) {
    std::int64_t value = 0;
    for (const std::uint8_t digit : digits) {
        value = std::min<std::int64_t>(value * decimal + (digit - '0'), largest_position);
    }
    return static_cast<int>(value);
}

bytes digits_of(std::span<const std::uint8_t> raw) {
    bytes digits;
    for (const std::uint8_t byte : raw) digits.push_back('0' + byte % decimal);
    return digits;
}

// ESC [ row ; column R, with either number empty or the separator gone
// when the script says so; only the whole form is an answer.
void add_position_report(script& s, source& in, std::uint8_t argument) {
    const std::uint8_t lengths = in.next();
    const bytes row = digits_of(in.take(lengths & digits_mask));
    const bytes column = digits_of(in.take(lengths >> column_digits_shift));
    const bool separated = (argument & no_separator_bit) == 0;
    const std::size_t start = s.received.size();
    append(s.received, "\x1b[");
    s.received.insert(s.received.end(), row.begin(), row.end());
    if (separated) s.received.push_back(';');
    s.received.insert(s.received.end(), column.begin(), column.end());
    s.received.push_back('R');
    const std::span<const std::uint8_t> form(s.received.begin() + start, s.received.end());
    const bool whole = separated && !row.empty() && !column.empty();
    require(molpe::is_position_report(form) == whole);
    if (!whole || s.expected.complete) return;
    s.expected.cursor = screen_position{held(row), held(column)};
    s.expected.cursor_start = start;
    s.expected.cursor_end = s.received.size();
}

void add_attributes(script& s, std::uint8_t argument) {
    const attributes_form& form = attributes_forms[argument % attributes_forms.size()];
    const std::size_t start = s.received.size();
    append(s.received, form.text);
    if (!form.is_reply || s.expected.complete) return;
    s.expected.complete = true;
    s.expected.reply_start = start;
    s.expected.reply_end = s.received.size();
}

void add_text(script& s, source& in, std::uint8_t argument, bool raw) {
    for (const std::uint8_t byte : in.take(argument & text_length_mask)) {
        s.received.push_back(!raw && byte == escape ? escape_stand_in : byte);
    }
}

// The beginning of an answer, one byte at least and not all of it.
void add_beginning(script& s, std::uint8_t argument) {
    const std::string_view whole = whole_answers[argument % whole_answers.size()];
    const std::size_t length = 1 + (argument >> 1) % (whole.size() - 1);
    append(s.received, whole.substr(0, length));
    s.open_start = true;
}

void add_piece(script& s, source& in) {
    const std::uint8_t control = in.next();
    const auto kind =
        static_cast<piece_kind>((control >> kind_shift) % static_cast<int>(piece_kind::count));
    const std::uint8_t argument = control & argument_mask;
    const bool was_open = std::exchange(s.open_start, false);
    const std::size_t before = s.received.size();
    switch (kind) {
        case piece_kind::raw:
            add_text(s, in, argument, true);
            break;
        case piece_kind::text:
            add_text(s, in, argument, false);
            break;
        case piece_kind::key:
            append(s.received, key_sequences[argument % key_sequences.size()]);
            break;
        case piece_kind::position_report:
            add_position_report(s, in, argument);
            break;
        case piece_kind::attributes:
            add_attributes(s, argument);
            break;
        case piece_kind::beginning:
            add_beginning(s, argument);
            break;
        case piece_kind::count:
            break;
    }
    if (kind == piece_kind::raw) s.expected.exact = false;
    // A piece that starts with anything but ESC may finish the beginning;
    // an empty one leaves it open.
    if (!was_open) return;
    if (s.received.size() == before) s.open_start = true;
    if (s.received.size() > before && s.received[before] != escape) s.expected.exact = false;
}

script script_of(source in) {
    script s;
    while (!in.data.empty()) add_piece(s, in);
    return s;
}

// ---- The checks ----------------------------------------------------------------

bool is_subsequence(std::span<const std::uint8_t> part, std::span<const std::uint8_t> whole) {
    std::size_t at = 0;
    for (const std::uint8_t byte : whole) {
        if (at < part.size() && part[at] == byte) ++at;
    }
    return at == part.size();
}

void check_any_input(std::span<const std::uint8_t> received, const cursor_report& report) {
    require(is_subsequence(report.type_ahead, received));
    require(report.before_reply <= report.type_ahead.size());
    if (!report.complete) require(report.before_reply == 0);
    if (report.cursor) {
        require(report.cursor->row >= 0 && report.cursor->row <= largest_position);
        require(report.cursor->column >= 0 && report.cursor->column <= largest_position);
    }
}

void check_against_script(const script& s, const cursor_report& report) {
    const expected_keys keys = keys_of(s);
    require(report.complete == s.expected.complete);
    require(report.cursor == s.expected.cursor);
    require(report.type_ahead == keys.type_ahead);
    require(report.before_reply == keys.before_reply);
}

// Where each read ends, as the terminal's bytes might come.
constexpr std::size_t longest_read = 16;
std::vector<std::size_t> read_ends(std::size_t total, std::uint8_t seed) {
    constexpr std::uint32_t multiplier = 1'103'515'245;
    constexpr std::uint32_t increment = 12'345;
    constexpr int high_bits = 16;
    std::vector<std::size_t> ends;
    std::uint32_t state = seed;
    for (std::size_t end = 0; end < total;) {
        state = state * multiplier + increment;
        end = std::min(total, end + 1 + (state >> high_bits) % longest_read);
        ends.push_back(end);
    }
    return ends;
}

// The reader reads until the reply is whole: what it takes from a prefix
// that holds the reply must be what the whole gives, the rest typed ahead.
void check_prefixes(std::span<const std::uint8_t> received, const cursor_report& whole,
                    const std::vector<std::size_t>& ends) {
    for (const std::size_t end : ends) {
        const cursor_report part = molpe::read_cursor_report(received.first(end));
        if (!part.complete) continue;
        require(whole.complete && part.cursor == whole.cursor);
        require(part.before_reply == whole.before_reply);
        bytes joined = part.type_ahead;
        joined.insert(joined.end(), received.begin() + static_cast<std::ptrdiff_t>(end),
                      received.end());
        require(joined == whole.type_ahead);
        return;
    }
}

// ---- Through the screen's take-over -----------------------------------------

struct screen_size {
    int columns;
    int rows;
};
constexpr std::array<screen_size, 4> accepted_sizes = {{{80, 25}, {40, 25}, {80, 43}, {80, 50}}};
constexpr std::int64_t ns_per_ms = 1'000'000;
constexpr std::int64_t reply_limit_ns = std::int64_t{molpe::cursor_reply_limit_ms} * ns_per_ms;
constexpr std::array<std::int64_t, 4> ns_per_read = {0, 1'000'000, 100'000'000, 300'000'000};
constexpr int size_bits = 2;
constexpr std::uint8_t size_mask = (1U << size_bits) - 1;

struct take_over {
    molpe::testing::fake_platform os;
    molpe::keyboard keys;
    molpe::terminal_found found;
    std::size_t bytes_read = 0;
};

void take_over_with(take_over& t, std::span<const std::uint8_t> received,
                    const std::vector<std::size_t>& ends, std::uint8_t header) {
    const screen_size size = accepted_sizes[header & size_mask];
    t.os.terminals = {{0, true}, {1, true}, {2, true}};
    t.os.window = {size.columns, size.rows};
    t.os.ns_per_waiting_read = ns_per_read[(header >> size_bits) % ns_per_read.size()];
    std::size_t start = 0;
    for (const std::size_t end : ends) {
        t.os.waiting_input.emplace_back(received.begin() + static_cast<std::ptrdiff_t>(start),
                                        received.begin() + static_cast<std::ptrdiff_t>(end));
        start = end;
    }
    molpe::start_keyboard(t.keys, molpe::default_esc_delay_ms);
    molpe::keyboard_reply_reader reply(t.keys, t.os, t.os);
    t.found = molpe::find_display(t.os, {}, reply);
    const std::size_t reads = ends.size() - t.os.waiting_input.size();
    t.bytes_read = reads == 0 ? 0 : ends[reads - 1];
}

// The keys that the type-ahead bytes make, decoded as the reader must: the
// ones before the reply whole, the rest as they may go on.
std::deque<molpe::decoded_key> keys_from(const expected_keys& typed, std::int64_t now_ms) {
    molpe::key_decoder decoder;
    std::deque<molpe::decoded_key> keys;
    const std::span<const std::uint8_t> bytes_typed(typed.type_ahead);
    molpe::decode_input(decoder, bytes_typed.first(typed.before_reply), now_ms, keys);
    molpe::settle_input(decoder, keys);
    molpe::decode_input(decoder, bytes_typed.subspan(typed.before_reply), now_ms, keys);
    return keys;
}

void check_screen_start(const molpe::found_display& display) {
    molpe::console_state state;
    molpe::start_screen(state, display);
    require(state.cursor_row >= 1 && state.cursor_row <= state.screen_height - 1);
    require(state.cursor_column >= 1 && state.cursor_column <= state.screen_width + 1);
}

void check_take_over(const script& s, const std::vector<std::size_t>& ends, std::uint8_t header) {
    take_over t;
    take_over_with(t, s.received, ends, header);
    const std::span<const std::uint8_t> read(s.received.data(), t.bytes_read);
    const cursor_report seen = molpe::read_cursor_report(read);
    require(t.found.display.cursor == seen.cursor);
    // The reader stops early only at its deadline.
    require(seen.complete || t.os.waiting_input.empty() || t.os.monotonic_now_ns >= reply_limit_ns);
    check_screen_start(t.found.display);
    const bool all_answered = t.bytes_read == s.received.size() || seen.complete;
    if (!s.expected.exact || !all_answered) return;
    expected_keys typed = keys_of(s);
    typed.type_ahead.resize(typed.type_ahead.size() - (s.received.size() - t.bytes_read));
    require(t.keys.type_ahead == keys_from(typed, t.os.monotonic_now_ns / ns_per_ms));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t header_bytes = 2;
    // The reader reads the whole input again at each read, as is fine for
    // answers of a few dozen bytes; longer scripts only slow the search.
    constexpr std::size_t longest_input = 512;
    if (size < header_bytes || size > longest_input) return 0;
    const script s = script_of(source{std::span(data + header_bytes, size - header_bytes)});
    const cursor_report report = molpe::read_cursor_report(s.received);
    check_any_input(s.received, report);
    if (s.expected.exact) check_against_script(s, report);
    const std::vector<std::size_t> ends = read_ends(s.received.size(), data[1]);
    check_prefixes(s.received, report, ends);
    if (!s.received.empty()) check_take_over(s, ends, data[0]);
    return 0;
}
