/*
 * Checks what a poll makes of decoded key words, redirected bytes and terminal input, with a fake
 * platform in place of the system. A test queues input in os.waiting_input or os.byte_reads, or
 * puts key words straight into k.type_ahead, then polls and compares the results as text. Timing
 * tests move the fake clock themselves, so nothing really waits. The last group first runs
 * keyboard_reply_reader on the keyboard and then polls that same keyboard, because keys read
 * around the answer must still come out in order.
 */
#include "console/keyboard/keyboard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/time_units.h"
#include "fake_platform.h"

namespace molpe {
namespace {

using testing::fake_platform;

// The key that a poll's status carries; a poll that ends the program in
// any other way fails the test.
key_result key_of(const status& polled) {
    // An ok status means that the poll found no key to hand over, which the tests treat as an
    // empty result.
    if (polled.is_ok()) return {};
    // A mismatch is recorded but the function goes on, since a fatal assertion cannot be used in a
    // function that returns a value.
    EXPECT_EQ(polled.kind, outcome::key);
    return polled.key;
}

// Results are compared as text so that a failure prints the bytes. A one-byte result of 0 shows as
// "char 00" and so stays distinct from "empty".
std::string show(const key_result& result) {
    if (result.empty()) return "empty";
    // The longest text, such as "ext 00 48", takes 9 characters and the terminator, so 16 bytes
    // are enough.
    char text[16];
    if (result.length == 1) {
        std::snprintf(text, sizeof text, "char %02X", result.bytes[0]);
    } else {
        std::snprintf(text, sizeof text, "ext %02X %02X", result.bytes[0], result.bytes[1]);
    }
    return text;
}

// Empty results are written out too, so the text also pins down how many polls there were and in
// which order: 'a' and then nothing gives "char 61; empty; ".
std::string show(const std::vector<key_result>& results) {
    std::string text;
    for (const key_result& result : results) text += show(result) + "; ";
    return text;
}

// Copies by iterator, so a zero byte inside the string survives, provided the string was built
// with a length, as in std::string(1, '\0').
std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

key_result none() { return {}; }
key_result character(std::uint8_t code) { return key_result::character(code); }
key_result extended(std::uint8_t scan_code) { return key_result::extended(scan_code); }

// GoogleTest builds a new fixture for each test, so keyboard state, queued input and the clock do
// not carry over between tests. Within a test they do, which is why some loops reset k.
struct keyboard_fixture : ::testing::Test {
    fake_platform os;
    keyboard k;

    // This stays set in the redirected tests as well; those switch over by setting
    // k.input_redirected.
    keyboard_fixture() { os.terminals[0] = true; }

    // The one fake fills all three platform parameters of poll_key, so input and clock are
    // controlled from a single object.
    key_result poll() { return key_of(poll_key(k, os, os, os).result); }

    // Polls exactly count times and keeps empty results, because an empty poll between two keys is
    // part of what the tests expect.
    std::vector<key_result> polls(int count) {
        std::vector<key_result> results;
        for (int i = 0; i < count; ++i) results.push_back(poll());
        return results;
    }

    // The first poll in at most `limit` that gives a key, or -1.
    int polls_until_key(int limit, key_result& key) {
        // Counts from 1, so a key from the very first poll returns 1. When no poll gives a key,
        // the caller's key holds the last, empty result and the -1 fails the caller's check for at
        // least 1.
        for (int i = 1; i <= limit; ++i) {
            key = poll();
            if (!key.empty()) return i;
        }
        return -1;
    }

    // The count is widened to 64 bits before the multiplication: 3000 ms is already 3,000,000,000
    // ns, more than a 32-bit int holds.
    void advance_ms(int ms) { os.monotonic_now_ns += std::int64_t{ms} * ns_per_ms; }
};

// ---- The classification of key words ----------------------------------

struct classification_case {
    const char* what;
    bool enhanced_keyboard;
    // Words as the decoder leaves them, with the scan code in the high byte and the character in
    // the low byte: 0x1E61 is scan code 1Eh with 'a' (61h).
    std::vector<decoded_key> type_ahead;
    // The length also sets how many polls are made. An empty entry is a poll that gave nothing,
    // even if more words were queued behind it.
    std::vector<key_result> polls;  // what each poll in turn gives
};

// Two ways of giving no key differ here. The word 0 is passed over within the same poll, while a
// discarded key uses its poll up. For 0x0000, 0x8DE0, 0x1E61 the first poll skips the zero, takes
// 0x8DE0 and comes back empty, and the second gives 'a'. The low byte E0h marks an extended key
// only with the enhanced keyboard: 0x48E0 is then extended 48h, but otherwise the character E0h.
TEST_F(keyboard_fixture, key_words_are_classified_first_match_wins) {
    const std::vector<classification_case> cases = {
        {"F1", true, {0x3B00}, {extended(0x3B)}},
        {"F11", true, {0x8500}, {extended(0x85)}},
        {"Alt+A", true, {0x1E00}, {extended(0x1E)}},
        {"Shift+F1", true, {0x5400}, {extended(0x54)}},
        {"Ctrl+2", true, {0x0300}, {extended(0x03)}},
        {"a", true, {0x1E61}, {character('a')}},
        {"Ctrl+C", true, {0x2E03}, {character(3)}},
        {"Enter", true, {0x1C0D}, {character(13)}},
        {"Esc", true, {0x011B}, {character(27)}},
        {"Backspace", true, {0x0E08}, {character(8)}},
        {"Tab", true, {0x0F09}, {character(9)}},
        {"Ctrl+Break then a, in one poll", true, {0x0000, 0x1E61}, {character('a'), none()}},
        {"Ctrl+Break alone", true, {0x0000}, {none()}},
        {"Ctrl+Break thrice then F1", true, {0x0000, 0x0000, 0x0000, 0x3B00}, {extended(0x3B)}},
        {"Ctrl+Up then a", true, {0x8DE0, 0x1E61}, {none(), character('a')}},
        {"keypad Ctrl+Up then a", true, {0x8D00, 0x1E61}, {none(), character('a')}},
        {"Ctrl+Break, Ctrl+Up, a", true, {0x0000, 0x8DE0, 0x1E61}, {none(), character('a')}},
        {"253 then a", true, {0x00FD, 0x1E61}, {none(), character('a')}},
        {"254", true, {0x00FE}, {character(254)}},
        {"255", true, {0x00FF}, {character(255)}},
        {"224 with S = 0, enhanced", true, {0x00E0, 0x1E61}, {none(), character('a')}},
        {"240 with S = 0, enhanced", true, {0x00F0}, {none()}},
        {"224 with S = 0, standard", false, {0x00E0}, {character(0xE0)}},
        {"grey Up", true, {0x48E0}, {extended(0x48)}},
        {"keypad Up", true, {0x4800}, {extended(0x48)}},
        {"grey Del", true, {0x53E0}, {extended(0x53)}},
        {"grey Up, standard", false, {0x48E0}, {character(0xE0)}},
        {"Alt+Enter", true, {0x1C00}, {none()}},
        {"Ctrl+Tab", true, {0x9400}, {none()}},
        {"Alt+Tab", true, {0xA500}, {none()}},
        {"keypad centre", true, {0x4C00}, {none()}},
        {"Alt+Up", true, {0x9800}, {none()}},
        {"an unknown sequence then a", true, {unknown_key, 0x1E61}, {none(), character('a')}},
        {"one key per poll", true, {0x1E61, 0x3062}, {character('a'), character('b'), none()}},
        {"nothing", true, {}, {none()}},
    };
    for (const classification_case& c : cases) {
        SCOPED_TRACE(c.what);
        k.enhanced_keyboard = c.enhanced_keyboard;
        // assign replaces the queue, so words left behind by a failed case cannot spill into the
        // next.
        k.type_ahead.assign(c.type_ahead.begin(), c.type_ahead.end());
        EXPECT_EQ(show(polls(static_cast<int>(c.polls.size()))), show(c.polls));
        // The polls listed must use up every queued word, including those that gave no key.
        EXPECT_TRUE(k.type_ahead.empty());
    }
}

// Both ends are included, so a single code is written with first equal to last.
struct scan_range {
    int first;
    int last;
};

bool in_ranges(const std::vector<scan_range>& ranges, int scan_code) {
    for (const scan_range& r : ranges) {
        if (scan_code >= r.first && scan_code <= r.last) return true;
    }
    return false;
}

// Every scan code with the character 0: delivered when it is one of the
// extended keys that are delivered, discarded when it is one of the rest,
// each list written out on its own.
TEST_F(keyboard_fixture, extended_keys_are_delivered_or_discarded_by_scan_code) {
    // Together the two lists must cover 01h to FFh without overlap. Scan code 0 is left out
    // because the word 0 is not discarded like these but skipped within the poll.
    const std::vector<scan_range> delivered = {
        {0x03, 0x03}, {0x0F, 0x0F}, {0x10, 0x19}, {0x1E, 0x26}, {0x2C, 0x32}, {0x3B, 0x44},
        {0x47, 0x49}, {0x4B, 0x4B}, {0x4D, 0x4D}, {0x4F, 0x51}, {0x52, 0x53}, {0x54, 0x5D},
        {0x5E, 0x67}, {0x68, 0x71}, {0x72, 0x72}, {0x73, 0x74}, {0x75, 0x77}, {0x78, 0x83},
        {0x84, 0x84}, {0x85, 0x86}, {0x87, 0x88}, {0x89, 0x8A}, {0x8B, 0x8C}};
    const std::vector<scan_range> discarded = {
        {0x01, 0x02}, {0x04, 0x0E}, {0x1A, 0x1D}, {0x27, 0x2B}, {0x33, 0x3A},
        {0x45, 0x46}, {0x4A, 0x4A}, {0x4C, 0x4C}, {0x4E, 0x4E}, {0x8D, 0xFF}};
    k.enhanced_keyboard = true;
    for (int scan_code = 1; scan_code <= 0xFF; ++scan_code) {
        SCOPED_TRACE(scan_code);
        // Exactly one list may hold the code. A code in both or in neither stops the test here,
        // before a wrong table can be mistaken for a wrong poll.
        ASSERT_NE(in_ranges(delivered, scan_code), in_ranges(discarded, scan_code));
        // The 'a' behind the key shows where the poll stopped. For scan code 1Ah the word 0x1A00
        // gives an empty poll, and 'a' comes with the next one. After a delivered key the 'a' is
        // simply overwritten on the next round.
        k.type_ahead = {static_cast<key_word>(scan_code << 8), 0x1E61};
        const key_result first = poll();
        if (in_ranges(delivered, scan_code)) {
            EXPECT_EQ(show(first), show(extended(static_cast<std::uint8_t>(scan_code))));
        } else {
            EXPECT_EQ(show(first), "empty");
            EXPECT_EQ(show(poll()), show(character('a')));
        }
    }
}

// ---- Redirected input ---------------------------------------------------

TEST_F(keyboard_fixture, redirected_input_gives_each_byte_read) {
    struct redirected_case {
        const char* what;
        read_result read;
        key_result result;
    };
    // Redirected bytes bypass the classification of key words: 253 is delivered here, although the
    // word 0x00FD is discarded. A failed read gives the same result as reading the byte 0.
    const std::vector<redirected_case> cases = {
        {"a letter", {read_status::byte, 'a', 0}, character('a')},
        {"the byte 0", {read_status::byte, 0, 0}, character(0)},
        {"the byte 1Ah", {read_status::byte, 0x1A, 0}, character(0x1A)},
        {"the byte 253", {read_status::byte, 253, 0}, character(253)},
        {"the byte 255", {read_status::byte, 255, 0}, character(255)},
        {"a failed read", {read_status::failed, 0, 5}, character(0)},
    };
    k.input_redirected = true;
    for (const redirected_case& c : cases) {
        SCOPED_TRACE(c.what);
        // The 'z' is there to be left over: one remaining entry proves that the poll read once.
        // Assigning the whole queue drops it before the next case.
        os.byte_reads = {c.read, {read_status::byte, 'z', 0}};
        EXPECT_EQ(show(poll()), show(c.result));
        EXPECT_EQ(os.byte_reads.size(), 1U) << "one read of one byte per poll";
    }
}

TEST_F(keyboard_fixture, the_end_of_redirected_input_is_its_status) {
    k.input_redirected = true;
    os.waiting_input = {bytes_of("a")};  // the terminal is not looked at
    // Calls poll_key directly, since key_of would record a failure for a status that is not a key.
    EXPECT_EQ(poll_key(k, os, os, os).result.kind, outcome::end_of_input);
    EXPECT_EQ(os.waiting_input.size(), 1U);
}

// ---- The poll on a terminal ---------------------------------------------

TEST_F(keyboard_fixture, the_first_poll_reads_the_terminal) {
    // The clock has not moved and start_keyboard has not run, so the first read must not wait for
    // an interval to pass.
    os.waiting_input = {bytes_of("a")};
    EXPECT_EQ(show(poll()), show(character('a')));
}

TEST_F(keyboard_fixture, a_discarded_key_leaves_the_next_for_the_next_poll) {
    start_keyboard(k, default_esc_delay_ms);
    // One read brings both keys. The sequence decodes to 0x8DE0, which is discarded and empties
    // the first poll; 'a' waits in the queue for the second, and the third finds nothing.
    os.waiting_input = {bytes_of("\033[1;5Aa")};
    EXPECT_EQ(show(polls(3)), show(std::vector<key_result>{none(), character('a'), none()}));
}

TEST_F(keyboard_fixture, terminal_keys_end_up_as_key_results) {
    struct terminal_case {
        std::string bytes;
        key_result result;
    };
    // Follows bytes through reading, decoding and classification together. ESC and a carriage
    // return, for example, decode to 0x1C00, whose scan code 1Ch is not delivered, so the poll is
    // empty.
    const std::vector<terminal_case> cases = {
        {"\033OP", extended(0x3B)},
        {"\033[23~", extended(0x85)},
        {"\033a", extended(0x1E)},
        {"\033[1;2P", extended(0x54)},
        {std::string(1, '\0'), extended(0x03)},
        {"\033[A", extended(0x48)},
        {"\003", character(3)},
        {"\177", character(8)},
        {"\xC3\xA9", character(0x82)},
        {"\xE2\x82\xAC", character('?')},
        {"\033\r", none()},
        {"\033[1;3A", none()},
        {"\033[E", none()},
        {"\033[99~", none()},
        // With the enhanced services a typed alpha is the word E0h with
        // scan code 0, an extended key that is discarded.
        {"\xCE\xB1", none()},
    };
    for (const terminal_case& c : cases) {
        SCOPED_TRACE(c.bytes);
        keyboard fresh;
        // The clock stands still between cases, and a keyboard that has just read would put off
        // its next read. A fresh one reads at its first poll.
        k = fresh;
        start_keyboard(k, default_esc_delay_ms);
        os.waiting_input = {bytes_of(c.bytes)};
        EXPECT_EQ(show(poll()), show(c.result));
    }
}

// No system call on most polls: the terminal is read again only once the
// read interval has passed, and then within one round of clock checks.
TEST_F(keyboard_fixture, the_terminal_is_read_once_per_interval) {
    // The first poll takes the empty read, which starts the interval; the 'a' must then stay
    // queued until the clock has moved.
    os.waiting_input = {{}, bytes_of("a")};
    EXPECT_EQ(show(poll()), "empty");
    EXPECT_EQ(os.waiting_input.size(), 1U);
    EXPECT_EQ(show(polls(10 * polls_per_clock_check)),
              show(std::vector<key_result>(10 * polls_per_clock_check)));
    EXPECT_EQ(os.waiting_input.size(), 1U);
    os.monotonic_now_ns += read_interval_ns;
    key_result key;
    // The clock is not looked at on each poll, so the key may come at any poll within one round of
    // checks.
    const int taken = polls_until_key(polls_per_clock_check, key);
    EXPECT_GE(taken, 1);
    EXPECT_EQ(show(key), show(character('a')));
}

TEST_F(keyboard_fixture, a_sequence_split_between_reads_is_one_key) {
    start_keyboard(k, default_esc_delay_ms);
    os.waiting_input = {bytes_of("\033["), bytes_of("A")};
    EXPECT_EQ(show(poll()), "empty");
    // Long enough for the next read to fall due, so that the 'A' can join the two bytes already
    // waiting in the decoder.
    advance_ms(1);
    key_result key;
    EXPECT_GE(polls_until_key(polls_per_clock_check, key), 1);
    EXPECT_EQ(show(key), show(extended(0x48)));
}

TEST_F(keyboard_fixture, a_lone_escape_is_esc_after_the_delay) {
    for (const int delay_ms : {50, 200, 5}) {
        SCOPED_TRACE(delay_ms);
        keyboard fresh;
        k = fresh;
        start_keyboard(k, delay_ms);
        os.waiting_input = {bytes_of("\033")};
        EXPECT_EQ(show(poll()), "empty");
        // With a delay of 50 the clock now stands at 49 ms after the ESC. Two full rounds of polls
        // make sure that it is looked at there and still gives no key.
        advance_ms(delay_ms - 1);
        EXPECT_EQ(show(polls(2 * polls_per_clock_check)),
                  show(std::vector<key_result>(2 * polls_per_clock_check)));
        // Reaches the delay exactly, which must already be enough.
        advance_ms(1);
        key_result key;
        EXPECT_GE(polls_until_key(polls_per_clock_check, key), 1);
        EXPECT_EQ(show(key), show(character(27)));
    }
}

// ---- The answer to the cursor query ----------------------------------------

constexpr std::int64_t reply_limit_ns = 500 * ns_per_ms;
// A cursor report for row 10, column 17, followed by the attributes reply that ends the reading.
const std::string reply = "\x1b[10;17R\x1b[?1;2c";

struct reply_fixture : keyboard_fixture {
    reply_fixture() { start_keyboard(k, default_esc_delay_ms); }
    std::optional<screen_position> read_reply() {
        keyboard_reply_reader reader(k, os, os);
        // The limit is passed as a point in time on the fake clock, not as a duration, so it stays
        // fixed however many reads are made.
        return reader.read_cursor_reply(os.monotonic_now_ns + reply_limit_ns);
    }
};

TEST_F(reply_fixture, the_answer_goes_to_the_screen_and_the_keys_around_it_are_typed_ahead) {
    // Both replies are cut in the middle to show that they are put together across reads. The 'z'
    // shares a read with the end of the second reply and must still be kept as a key.
    os.waiting_input = {bytes_of("ab\x1b[10;"), bytes_of("17R\x1b[?1;2"), bytes_of("cz")};
    EXPECT_EQ(read_reply(), (screen_position{10, 17}));
    EXPECT_TRUE(os.waiting_input.empty());
    EXPECT_EQ(show(polls(4)), show(std::vector<key_result>{character('a'), character('b'),
                                                           character('z'), none()}));
}

TEST_F(reply_fixture, the_reading_ends_with_the_attributes_reply) {
    os.waiting_input = {bytes_of(reply), bytes_of("q")};
    EXPECT_EQ(read_reply(), (screen_position{10, 17}));
    EXPECT_EQ(os.waiting_input.size(), 1U) << "the key after the answer waits for a poll";
    EXPECT_EQ(show(poll()), show(character('q')));
}

TEST_F(reply_fixture, no_answer_within_the_limit_leaves_the_cursor_unknown) {
    EXPECT_EQ(read_reply(), std::nullopt);
    // With no input there is a single wait for the whole limit.
    EXPECT_EQ(os.waiting_timeouts_ms, std::vector<int>{500});
    // The answer that comes too late is no key; it looks like Ctrl+F3.
    os.waiting_input = {bytes_of("\x1b[1;5R")};
    // Taken as a key it would be the word 0x6000, and scan code 60h is one that polls deliver.
    EXPECT_EQ(show(poll()), "empty");
}

TEST_F(reply_fixture, keys_that_keep_coming_do_not_stretch_the_limit) {
    // Each read costs 200 ms of the 500, so the waits shrink to 300 and 100. The third read passes
    // the limit and leaves 7 of the 10 entries unread.
    os.ns_per_waiting_read = 200 * ns_per_ms;
    for (int i = 0; i < 10; ++i) os.waiting_input.push_back(bytes_of("k"));
    EXPECT_EQ(read_reply(), std::nullopt);
    EXPECT_EQ(os.waiting_timeouts_ms, (std::vector<int>{500, 300, 100}));
    EXPECT_EQ(os.waiting_input.size(), 7U);
    // Drops the unread entries, so the three keys polled next can come only from those read while
    // waiting for the answer.
    os.waiting_input.clear();
    EXPECT_EQ(show(polls(4)), show(std::vector<key_result>{character('k'), character('k'),
                                                           character('k'), none()}));
}

TEST_F(reply_fixture, type_ahead_is_decoded_before_the_terminal) {
    // The Ctrl+Up typed before the answer is queued like any other key and discarded only when
    // polled, so it still costs one empty poll ahead of 'x'. The 'y' is read after the queue has
    // run out.
    os.waiting_input = {bytes_of("\x1b[1;5Ax" + reply)};
    EXPECT_EQ(read_reply(), (screen_position{10, 17}));
    os.waiting_input = {bytes_of("y")};
    EXPECT_EQ(show(polls(4)),
              show(std::vector<key_result>{none(), character('x'), character('y'), none()}));
}

TEST_F(reply_fixture, type_ahead_before_the_answer_is_whole_and_after_it_may_go_on) {
    // An Esc typed before the start came before the answer: it is the Esc
    // key at once. The same ESC after the answer may begin a sequence.
    os.waiting_input = {bytes_of("\x1b" + reply)};
    EXPECT_EQ(read_reply(), (screen_position{10, 17}));
    // The clock has not moved since the read, so the Esc comes out without any escape delay.
    EXPECT_EQ(show(polls(1)), show(std::vector<key_result>{character(27)}));

    keyboard later;
    k = later;
    start_keyboard(k, default_esc_delay_ms);
    os.waiting_input = {bytes_of(reply + "\x1b")};
    EXPECT_EQ(read_reply(), (screen_position{10, 17}));
    // Completes the ESC that was kept undecoded after the answer: together they are the Up key,
    // 0x48E0, and not Esc followed by two characters.
    os.waiting_input = {bytes_of("[A")};
    EXPECT_EQ(show(polls(1)), show(std::vector<key_result>{extended(0x48)}));
}

}  // namespace
}  // namespace molpe
