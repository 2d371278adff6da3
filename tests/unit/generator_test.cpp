/*
 * Checks the text generator cycle by cycle against fixed streams of characters, colours, tones and
 * seeds. The seed decides what a cycle does, so tests either replay draws with next_seed on their
 * own random_numbers or search for a seed that leads to the wanted cycle. The generator works on a
 * recording_io and a clock that the test keeps, and the test reads the results from those and from
 * g.state and g.random. A line break is where the clock enters the stream, through a reseed, so
 * tests that go past one fix or script the time.
 */
#include "generator/generator.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "recording_io.h"

namespace molpe {
namespace {

using testing::fake_platform;
using testing::recording_io;

// How many draws took the seed from `before` to `after`.
int draws_between(std::uint32_t before, std::uint32_t after) {
    // The walk uses a copy of the seed and leaves the generator alone. It looks before it draws,
    // so equal seeds give 0, and -1 means that three draws were not enough, as can happen after a
    // reseed from the clock.
    random_numbers walk{before, false};
    for (int draws = 0; draws <= 3; ++draws) {
        if (walk.random_seed == after) return draws;
        next_seed(walk);
    }
    return -1;
}

// The generator works on os and io, so they are declared before it and exist when it is built.
struct generator_fixture : ::testing::Test {
    fake_platform os;
    recording_io io;
    generator g{{}, {}, io, os};

    struct cycle_record {
        int code;
        int draws;
        std::vector<int> colours;
        std::string written;
    };

    cycle_record cycle() {
        const std::uint32_t before = g.random.random_seed;
        // Cleared so that the record holds this cycle's colours alone. The text needs no clearing,
        // because a cycle that succeeds records one write even when it has nothing to write, and
        // the last entry is therefore its own.
        io.colours.clear();
        EXPECT_TRUE(run_cycle(g).is_ok());
        return {g.state.char_code, draws_between(before, g.random.random_seed), io.colours,
                io.writes.back()};
    }
};

TEST_F(generator_fixture, the_first_25_cycles) {
    struct expected_cycle {
        int code;
        int draws;
        std::vector<int> colours;
        std::string written;
    };
    // Code 89 is a Y, but no capital is allowed at the start, so it is written as y after setting
    // colours 15 and 7. A small letter takes a second draw that decides on a blank: 98 gives "b "
    // and 103 only "g". Code 46 also draws twice, while 33 draws once and has its blank
    // regardless. Code 75 comes out as k although a full stop came shortly before, because the
    // letter a in between used up the permission.
    const std::vector<expected_cycle> expected = {
        {89, 1, {15, 7}, "y"}, {67, 1, {15, 7}, "c"}, {73, 1, {15, 7}, "i"}, {36, 1, {}, ""},
        {38, 1, {}, ""},       {98, 2, {7}, "b "},    {96, 1, {}, ""},       {103, 2, {7}, "g"},
        {5, 1, {}, ""},        {52, 1, {}, ""},       {109, 2, {7}, "m"},    {47, 1, {}, ""},
        {122, 2, {7}, "z"},    {7, 2, {}, ""},        {46, 2, {8}, ". "},    {97, 2, {7}, "a"},
        {75, 1, {15, 7}, "k"}, {59, 1, {}, ""},       {37, 1, {}, ""},       {79, 1, {15, 7}, "o"},
        {82, 1, {15, 7}, "r"}, {33, 1, {8}, "! "},    {35, 1, {}, ""},       {105, 2, {7}, "i"},
        {74, 1, {15, 7}, "j"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const cycle_record got = cycle();
        EXPECT_EQ(got.code, expected[i].code) << "cycle " << i + 1;
        EXPECT_EQ(got.draws, expected[i].draws) << "cycle " << i + 1;
        EXPECT_EQ(got.colours, expected[i].colours) << "cycle " << i + 1;
        EXPECT_EQ(got.written, expected[i].written) << "cycle " << i + 1;
    }
    EXPECT_TRUE(io.tones.empty());
    EXPECT_EQ(io.polls, 25);
}

// A clock that notes the seed at the moment the generator reads it.
struct seed_watching_clock final : clock_source {
    // Has to be set before the first cycle that reads the time, since local_time follows it. The
    // seed lives inside the generator, which in turn is built with this clock, so the pointer can
    // only be filled in afterwards.
    const random_numbers* random = nullptr;
    std::vector<std::uint32_t> seeds_at_reads;
    time_of_day local_time() override {
        // Taken before the time is returned, so this is the seed as the draws left it, not yet
        // changed by the reseed.
        seeds_at_reads.push_back(random->random_seed);
        return {12, 34, 56, 78};
    }
    std::int64_t monotonic_ns() override { return 0; }
    void sleep_until_ns(std::int64_t) override {}
};

TEST(generator, the_first_line_is_fixed_by_the_seed) {
    const std::vector<std::string> pieces = {
        "ycib gmz.",
        "akor!",
        "ijsxcuiexrzpjsctogxtetva,",
        ".",
        "Odwcki dseivyujunudmudpyu,",
        "Eukuxdgnvpcj.",
        "Vmcfyzcgrpzexr,",
        "yazsxxcaefryxqkqaomvn,",
        "jygzekywplrmbiqrrxanwqnidff.",
        "Chezjfxwffjsxajrtq.",
    };
    std::string line;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // The pieces hold 163 characters; nine blanks between them and the closing carriage return
        // and line feed make the 174 checked below.
        line += pieces[i] + (i + 1 < pieces.size() ? " " : "\r\n");
    }

    recording_io io;
    seed_watching_clock clock;
    generator g{{}, {}, io, clock};
    clock.random = &g.random;
    int cycles = 0;
    int writing_cycles = 0;
    int first_capital_cycle = 0;
    std::string text;
    // The first clock read comes with the first line break, so the loop stops right after the
    // cycle that ends the line. The bound of 1000 turns a line that never ends into a failure.
    while (clock.seeds_at_reads.empty()) {
        ASSERT_LT(cycles, 1000);
        io.colours.clear();
        EXPECT_TRUE(run_cycle(g).is_ok());
        ++cycles;
        writing_cycles += io.writes.back().empty() ? 0 : 1;
        // Colour 15 alone marks a capital that stays one; a capital that is lowered sets 15 and
        // then 7.
        if (first_capital_cycle == 0 && io.colours == std::vector<int>{15})
            first_capital_cycle = cycles;
        text += io.writes.back();
    }
    EXPECT_EQ(cycles, 409);
    EXPECT_EQ(writing_cycles, 161);
    EXPECT_EQ(text.size(), 174U);
    EXPECT_EQ(text, line);
    EXPECT_EQ(first_capital_cycle, 87);
    EXPECT_TRUE(io.tones.empty());

    // Starts from the same default seed and counts draws up to the seed seen at the clock read.
    // That gives 493 draws for 409 cycles, as some cycles draw more than once.
    random_numbers replay;
    int draws = 0;
    while (replay.random_seed != clock.seeds_at_reads[0] && draws < 100000) {
        next_seed(replay);
        ++draws;
    }
    EXPECT_EQ(draws, 493);
    // The reseed replaces bits 8 to 23 with a value made from the time and keeps the low byte, so
    // the result still depends on the draws before it.
    EXPECT_EQ(g.random.random_seed, (replay.random_seed & 0xFF) | (0x5EFFU << 8));
}

// Finds a seed from which the next draw gives code 7 and the one after passes
// or fails the tone test as asked.
std::uint32_t seed_before_bell(bool tone_passes) {
    // Seeds are tried upward from 0, so equal arguments give the same seed each time; the bell
    // test below relies on this when it calls again for the starting point. The loop ends only at
    // a match.
    for (std::uint32_t seed = 0;; ++seed) {
        random_numbers walk{seed, true};
        if (code_of_seed(next_seed(walk)) != 7) continue;
        if (seed_passes(next_seed(walk), 5) == tone_passes) return seed;
    }
}

TEST_F(generator_fixture, a_bell_code_draws_for_its_tone) {
    for (const bool passes : {false, true}) {
        g.random.random_seed = seed_before_bell(passes);
        // The copy makes the draws a bell cycle would make: the code, the tone test, and the
        // frequency that is drawn only if the test passes.
        random_numbers replay = g.random;
        next_seed(replay);
        next_seed(replay);
        const std::uint32_t frequency_seed = next_seed(replay);
        io.tones.clear();
        const cycle_record got = cycle();
        EXPECT_EQ(got.code, 7);
        EXPECT_EQ(got.written, "");
        EXPECT_TRUE(got.colours.empty());
        if (passes) {
            EXPECT_EQ(g.random.random_seed, frequency_seed);
            ASSERT_EQ(io.tones.size(), 1U);
            // Scales a 24-bit seed to 0..19999 and adds 100, so a seed of 0x800000 gives 10000 +
            // 100 = 10100. The product needs 64 bits, and the largest result, 20099, still fits
            // the 16-bit frequency.
            EXPECT_EQ(
                io.tones[0].frequency,
                static_cast<std::int16_t>((std::uint64_t{frequency_seed} * 20000 >> 24) + 100));
            EXPECT_EQ(io.tones[0].duration, 1.0F);
        } else {
            EXPECT_EQ(draws_between(seed_before_bell(passes), g.random.random_seed), 2);
            EXPECT_TRUE(io.tones.empty());
        }
    }
}

struct stop_then_capital {
    std::uint32_t seed = 0;
    char capital = 0;
};

// Finds a seed from which the cycles give a full stop and a blank, then the
// code `between` (for code 7, with or without its tone), then a capital.
stop_then_capital seed_for_stop_then(int between, bool tone) {
    constexpr int full_stop = '.';
    constexpr int line_break_test = 20;
    constexpr int tone_test = 5;
    // Covers each 24-bit seed once. The walk must take exactly the draws the cycles will take, or
    // it would predict the wrong characters.
    for (std::uint32_t seed = 0; seed < (1U << 24); ++seed) {
        random_numbers walk{seed, true};
        if (code_of_seed(next_seed(walk)) != full_stop) continue;
        // A full stop that passes this test breaks the line and reseeds from the clock, after
        // which the walk would no longer match the generator.
        if (seed_passes(next_seed(walk), line_break_test)) continue;
        if (code_of_seed(next_seed(walk)) != between) continue;
        // Code 7 takes one more draw for its test and, with a tone, another for the frequency.
        // Code 36 takes none beyond its own.
        if (between == 7) {
            if (seed_passes(next_seed(walk), tone_test) != tone) continue;
            if (tone) next_seed(walk);
        }
        const int capital = code_of_seed(next_seed(walk));
        if (capital >= 'A' && capital <= 'Z') return {seed, static_cast<char>(capital)};
    }
    ADD_FAILURE() << "no seed gives '.', " << between << ", a capital";
    return {};
}

TEST_F(generator_fixture, cycles_that_write_nothing_keep_capital_allowed) {
    // A full stop, then a cycle that writes nothing, then a capital: the
    // capital stays, in bright white.
    struct between_case {
        const char* name;
        int code;
        bool tone;
    };
    const std::vector<between_case> cases = {
        {"code 36", 36, false},
        {"a bell without its tone", 7, false},
        {"a bell with its tone", 7, true},
    };
    for (const between_case& test : cases) {
        SCOPED_TRACE(test.name);
        // Cleared because the previous case could otherwise leave the permission behind; now it
        // can come only from the full stop.
        g.state.capital_allowed = false;
        const stop_then_capital found = seed_for_stop_then(test.code, test.tone);
        g.random.random_seed = found.seed;
        io.tones.clear();
        EXPECT_EQ(cycle().written, ". ");
        const cycle_record between = cycle();
        EXPECT_EQ(between.code, test.code);
        EXPECT_EQ(between.written, "");
        EXPECT_EQ(io.tones.size(), test.tone ? 1U : 0U);
        const cycle_record capital = cycle();
        EXPECT_EQ(capital.written, std::string(1, found.capital));
        EXPECT_EQ(capital.colours, std::vector<int>{15});
        // The capital uses up the permission that the silent cycle left in place.
        EXPECT_FALSE(g.state.capital_allowed);
    }
}

TEST_F(generator_fixture, a_pending_key_ends_the_program_before_anything_is_drawn) {
    io.keys.push_back(key_result::character('a'));
    const status ended = run_generator(g);
    EXPECT_EQ(ended.kind, outcome::key);
    EXPECT_EQ(ended.key, key_result::character('a'));
    // An unchanged seed shows that the key is polled before the first draw.
    EXPECT_EQ(g.random.random_seed, initial_random_seed);
    EXPECT_TRUE(io.writes.empty());
    EXPECT_TRUE(io.colours.empty());
}

TEST_F(generator_fixture, a_key_while_running_ends_at_the_next_poll) {
    // Empty entries are polls without a key. Three of them let three cycles run, whose text
    // matches the first three of the fixed list above, and the fourth poll ends the loop.
    io.keys = {{}, {}, {}, key_result::extended(0x3B)};
    const status ended = run_generator(g);
    EXPECT_EQ(ended.kind, outcome::key);
    EXPECT_EQ(ended.key, key_result::extended(0x3B));
    EXPECT_EQ(io.polls, 4);
    EXPECT_EQ(io.writes, (std::vector<std::string>{"y", "c", "i"}));
}

// A call that fails ends the loop at once with its status, unchanged: what
// the cycle would have done after it is not done.
TEST_F(generator_fixture, a_failed_call_ends_the_loop_with_its_status_and_nothing_after_it) {
    // The address of io serves only as a recognisable value for where; it must come back as it was
    // given.
    const status failure{outcome::error, 0x1039, {}, &io};
    struct case_ {
        // Points at the member of recording_io that holds the answer of one kind of call, so each
        // case makes a different call fail.
        status recording_io::*answer;
        std::size_t writes;  // before the loop ends
        std::size_t colours;
    };
    // The first cycle sets 15 and fails there, or sets 15 and 7 and fails
    // at its write.
    const std::vector<case_> cases = {
        {&recording_io::colour_answer, 0, 1},
        {&recording_io::write_answer, 1, 2},
    };
    for (const case_& test : cases) {
        recording_io fresh;
        generator failing{{}, {}, fresh, os};
        fresh.*test.answer = failure;
        const status ended = run_generator(failing);
        EXPECT_EQ(ended.kind, outcome::error);
        EXPECT_EQ(ended.message_id, 0x1039);
        EXPECT_EQ(ended.where, &io);
        EXPECT_EQ(fresh.writes.size(), test.writes);
        EXPECT_EQ(fresh.colours.size(), test.colours);
        EXPECT_EQ(fresh.polls, 1);
    }
    // No key is scripted, so cycles run on until the first bell that passes its tone test, and the
    // refused tone ends the loop.
    recording_io tones;
    generator toning{{}, {}, tones, os};
    tones.tone_answer = status::end_signal();
    EXPECT_EQ(run_generator(toning).kind, outcome::end_signal);
    ASSERT_EQ(tones.tones.size(), 1U);
    // The cycle that asked for the tone wrote nothing after it.
    EXPECT_EQ(tones.writes.size(), static_cast<std::size_t>(tones.polls - 1));
}

TEST_F(generator_fixture, both_paths_write_the_same_stream_across_reseeds) {
    fake_platform other_os;
    recording_io other_io;
    // The flag selects the integer arithmetic; the fixture's generator uses the double path from
    // the same starting seed.
    generator other{{}, {initial_random_seed, true}, other_io, other_os};
    int breaks = 0;
    for (int i = 0; i < 400000; ++i) {
        // A clock that moves on, so that each reseed lands somewhere new.
        os.now = other_os.now = {i / 360000 % 24, i / 6000 % 60, i / 100 % 60, i % 100};
        EXPECT_TRUE(run_cycle(g).is_ok());
        EXPECT_TRUE(run_cycle(other).is_ok());
        // These two stop the test at the first difference, because streams that have parted would
        // fail in each cycle after it.
        ASSERT_EQ(io.writes.back(), other_io.writes.back()) << "cycle " << i + 1;
        ASSERT_EQ(g.random.random_seed, other.random.random_seed) << "cycle " << i + 1;
        breaks += io.writes.back().find('\n') != std::string::npos ? 1 : 0;
    }
    ASSERT_EQ(io.tones.size(), other_io.tones.size());
    for (std::size_t i = 0; i < io.tones.size(); ++i) {
        EXPECT_EQ(io.tones[i].frequency, other_io.tones[i].frequency);
    }
    // Lower bounds that keep the comparison meaningful: without enough breaks and tones, the
    // reseed and the frequency would hardly have been compared.
    EXPECT_GT(breaks, 50);
    EXPECT_GT(io.tones.size(), 200U);
}

// A seed from which the next cycle is a full stop that breaks the line.
std::uint32_t seed_before_line_break() {
    // The mirror of the search for a full stop with a blank: here the second draw has to pass the
    // same test of 20. The result is the lowest such seed.
    for (std::uint32_t seed = 0;; ++seed) {
        random_numbers walk{seed, false};
        if (code_of_seed(next_seed(walk)) != '.') continue;
        if (seed_passes(next_seed(walk), 20)) return seed;
    }
}

// The line break's reseed, when the seed it would give was given before
// since the clock's part changed: the wait, its bound, and what ends it.
TEST(generator_flood_guard, a_repeated_seed_waits_for_the_clock_part) {
    constexpr time_of_day first_time{12, 34, 56, 10};
    constexpr time_of_day later_time{12, 34, 56, 20};  // another clock part
    constexpr std::int64_t start_ns = 5'000'000'000;
    // Eight full steps reach 80 ms, and the ninth is cut short at the cap.
    constexpr std::size_t capped_waits = 9;  // 10 ms steps up to 82.5 ms
    // Waits are counted from 1 in part_changes_at_wait. The field reseeded_later picks which of
    // the two precomputed seeds the cycle has to end with.
    struct guard_case {
        const char* name;
        bool given_before;
        int part_changes_at_wait;  // 0: never
        status wait_answer;
        std::size_t waits;
        outcome ends;
        bool reseeded_later;
    };
    const std::vector<guard_case> cases = {
        {"a fresh seed does not wait", false, 0, status::ok(), 0, outcome::ok, false},
        {"the part changes during the wait", true, 3, status::ok(), 3, outcome::ok, true},
        {"the part never changes: the cap, the same seed", true, 0, status::ok(), capped_waits,
         outcome::ok, false},
        {"a key during the wait ends the cycle", true, 0,
         status::pressed(key_result::character('q')), 1, outcome::key, false},
    };
    const std::uint32_t before = seed_before_line_break();
    random_numbers expected_first{before, false};
    next_seed(expected_first);
    // The two draws are the full stop and its line break test. Both expected seeds are copied from
    // this point, so they share the low byte and differ only in the part taken from the clock.
    next_seed(expected_first);
    random_numbers expected_later = expected_first;
    reseed_from_clock(expected_first, first_time);
    reseed_from_clock(expected_later, later_time);
    // If both times gave the same clock part, a change during the wait could not be told from no
    // change.
    ASSERT_NE(expected_first.random_seed >> 8, expected_later.random_seed >> 8);

    for (const guard_case& test : cases) {
        SCOPED_TRACE(test.name);
        fake_platform os;
        os.now = first_time;
        os.monotonic_now_ns = start_ns;
        recording_io io;
        io.wait_answer = test.wait_answer;
        // Stands in for the passing of time: each wait moves the clock to its deadline, without
        // which the cap would never be reached. The deadline is already recorded when this runs,
        // so the third wait sees a size of 3, and 0 never matches.
        io.during_wait = [&](std::int64_t deadline_ns) {
            os.monotonic_now_ns = deadline_ns;
            if (static_cast<int>(io.wait_deadlines_ns.size()) == test.part_changes_at_wait) {
                os.now = later_time;
            }
        };
        generator g{{}, {before, false}, io, os};
        // Puts the guard in the state it would have after giving this very seed: bits 8 to 23 as
        // the clock part and the low byte marked as given. The reseed at first_time then produces
        // a repeat.
        if (test.given_before) {
            g.state.guard.known = true;
            g.state.guard.clock_part = static_cast<std::uint16_t>(expected_first.random_seed >> 8);
            g.state.guard.low_bytes_given.set(expected_first.random_seed & 0xFF);
        }
        const status result = run_cycle(g);
        EXPECT_EQ(result.kind, test.ends);
        // The size first: the checks below read the last wait.
        ASSERT_EQ(io.wait_deadlines_ns.size(), test.waits)
            << (io.wait_deadlines_ns.size() == recording_io::max_recorded_waits
                    ? "the waits never end"
                    : "");
        for (const std::int64_t deadline : io.wait_deadlines_ns) {
            EXPECT_GT(deadline, start_ns);
            EXPECT_LE(deadline, start_ns + flood_wait_cap_ns);
        }
        if (test.waits == capped_waits) {
            EXPECT_EQ(io.wait_deadlines_ns.back(), start_ns + flood_wait_cap_ns);
        }
        // A key during the wait ends the cycle before its write, so no text or new seed is left to
        // check.
        if (test.ends != outcome::ok) {
            EXPECT_TRUE(io.writes.empty());
            continue;
        }
        EXPECT_EQ(io.writes, std::vector<std::string>{".\r\n"});
        // When the cap is reached the repeated seed is given after all, so that case expects the
        // same seed as the one that did not wait.
        const random_numbers& expected = test.reseeded_later ? expected_later : expected_first;
        EXPECT_EQ(g.random.random_seed, expected.random_seed);
        // The seed given is remembered, so the same one would wait next time.
        EXPECT_TRUE(g.state.guard.low_bytes_given.test(g.random.random_seed & 0xFF));
        EXPECT_EQ(g.state.guard.clock_part, g.random.random_seed >> 8);
    }
}

// Under a clock that stands at 12:34:56.10 every line break reseeds bits
// 8..23 to 0x5EE5, 0x40E6 XOR 0x1E03, and the stream from there on is
// fixed: the start of the text after each of the first four line breaks,
// on both arithmetic paths.
TEST(generator_stream, after_line_breaks_under_a_fixed_clock) {
    constexpr std::uint32_t reseeded_bits = 0x5EE5;
    constexpr std::size_t shown_bytes = 40;
    const std::vector<std::string> expected = {
        "Imxmlptm. Ipk hk lb hfeki zjxspvorfiwbb.",
        "gqiaulj melikjmfdoyclf! Rzirvvkvbesuaawp",
        "elqahfqvhqvgjmfrqlhmbxiykwxztda uqyllgxb",
        "Jkfswm, Xmdjfjwvv! wqhfa, Yy! cosrbdxbr,",
    };
    for (const bool integer_path : {false, true}) {
        SCOPED_TRACE(integer_path ? "integer path" : "double path");
        fake_platform os;
        os.now = {12, 34, 56, 10};
        recording_io io;
        generator g{{}, {initial_random_seed, integer_path}, io, os};
        std::vector<std::string> after_breaks;
        // The size is tested first, so back() is not called while the list is empty. The loop runs
        // until the fourth text has its 40 bytes.
        while (after_breaks.size() < expected.size() || after_breaks.back().size() < shown_bytes) {
            ASSERT_TRUE(run_cycle(g).is_ok());
            const std::string& written = io.writes.back();
            // Text is added before the break is looked for, so a cycle that breaks the line still
            // belongs to the old text, and a new one starts with the next cycle.
            if (!after_breaks.empty() && after_breaks.back().size() < shown_bytes) {
                after_breaks.back() += written;
            }
            if (written.find('\n') != std::string::npos) {
                // Checked at each line break on the way, including any that comes after the last
                // text was started.
                EXPECT_EQ(g.random.random_seed >> 8, reseeded_bits)
                    << "line break " << after_breaks.size() + 1;
                if (after_breaks.size() < expected.size()) after_breaks.emplace_back();
            }
        }
        // A cycle can write a character and a blank at once, so a text may run one byte past 40
        // before it stops growing.
        for (std::string& text : after_breaks) text.resize(shown_bytes);
        EXPECT_EQ(after_breaks, expected);
    }
}

}  // namespace
}  // namespace molpe
