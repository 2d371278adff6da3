// The tone driver, tick by tick on the fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "scripted_stream_platform.h"
#include "sound/tone_renderer.h"
#include "sound_fixture.h"

namespace molpe::testing {
namespace {

constexpr std::uint16_t error_5 = numbered_error(5);

// The record at the front of the queue, read from a copy.
note_record front_record(sound_state s) { return take_record(s.queue); }

// An empty queue is not enough: both positions must be back at 0 and the clock unhooked, so a test
// also sees a driver that stopped without resetting its ring.
bool idle(const sound_state& s) {
    return s.ticks_left == 0 && s.tones_waiting == 0 && !s.clock_hooked &&
           s.queue.byte_count == 0 && s.queue.read_position == 0 && s.queue.write_position == 0;
}

// Gives 0 for success, else the message id. The call goes through the rig's waits, so a request
// that finds no room moves the fake clock before its result comes back.
std::uint16_t error_of(sound_rig& rig, std::int16_t frequency_hz, float duration) {
    const status played = rig.play_tone(frequency_hz, duration);
    if (played.is_ok()) return 0;
    EXPECT_EQ(played.kind, outcome::error);
    return played.message_id;
}

// A tone asked for at time 0 only queues; tick 1 takes it up with 33 ticks left, tick 33 leaves 1,
// and tick 34, which is 1 + 33, turns the sound off and unhooks the clock.
TEST(play_tone, a_tone_from_idle_is_one_record_and_sounds_33_ticks) {
    sound_rig rig;
    EXPECT_TRUE(rig.play_tone(440, 1.0f).is_ok());
    EXPECT_TRUE(rig.wait.deadlines_ns.empty());
    const sound_state queued = rig.state();
    EXPECT_EQ(queued.queue.byte_count, 5);
    EXPECT_EQ(queued.tones_waiting, 1);
    EXPECT_TRUE(queued.clock_hooked);
    EXPECT_EQ(front_record(queued), (note_record{1, 33, 2711}));
    // The bytes as they stand in the ring: kind, then each word low byte first.
    const std::uint8_t* ring = queued.queue.ring;
    // A record takes 5 bytes. The divisor 2711 is 10 × 256 + 151, so its bytes are 151 and then
    // 10.
    EXPECT_EQ(std::vector<int>(ring, ring + 5),
              (std::vector<int>{1, 33, 0, 2711 & 0xFF, 2711 >> 8}));

    EXPECT_EQ(rig.at_tick(1).ticks_left, 33);
    EXPECT_EQ(rig.at_tick(33).ticks_left, 1);
    EXPECT_TRUE(rig.at_tick(33).clock_hooked);
    EXPECT_TRUE(idle(rig.at_tick(34)));
    EXPECT_EQ(rig.changes(), (std::vector<tone_change>{
                                 {1, change::on}, {1, change::pitch, 2711}, {34, change::off}}));
}

struct divisor_case {
    std::int16_t frequency_hz;
    std::uint16_t divisor;
};

// The dividend is 1193180: at 440 Hz the quotient is 2711.8, stored as 2711, and at 32767 Hz it is
// 36.4, stored as 36. A frequency of 0 is no division but the fixed divisor 18, a pitch of about
// 66 kHz.
TEST(queue_note, divisor_is_the_truncated_quotient_and_0_hz_is_inaudible) {
    const divisor_case cases[] = {{37, 32248},  {100, 11931}, {440, 2711},
                                  {1000, 1193}, {10000, 119}, {20000, 59},
                                  {20099, 59},  {32767, 36},  {0, 18}};
    for (const divisor_case& c : cases) {
        sound_rig rig;
        EXPECT_TRUE(rig.play_tone(c.frequency_hz, 1.0f).is_ok());
        EXPECT_EQ(front_record(rig.state()).divisor, c.divisor) << c.frequency_hz << " Hz";
    }
}

struct duration_case {
    float duration;
    std::uint16_t scaled;
    std::uint16_t length;  // 0: nothing queued
};

// The scaled value is the duration times 22, rounded, and the length is 3/2 of that, truncated:
// 0.5 gives 11 and then 16, and 0.0228 gives 0.50, rounded to 1, and then 1. Both stop at 65535,
// so 3000, which would scale to 66000, is held there instead of wrapping.
TEST(play_tone, the_duration_becomes_scaled_units_and_a_length_in_ticks) {
    const duration_case cases[] = {{1.0f, 22, 33},          {0.5f, 11, 16}, {2.0f, 44, 66},
                                   {0.0228f, 1, 1},         {0.02f, 0, 0},  {3000.0f, 65535, 65535},
                                   {65535.4f, 65535, 65535}};
    for (const duration_case& c : cases) {
        EXPECT_EQ(scaled_duration(c.duration), c.scaled) << c.duration;
        sound_rig rig;
        EXPECT_TRUE(rig.play_tone(440, c.duration).is_ok());
        const sound_state s = rig.state();
        // A duration that scales to 0 leaves no record, so there is no front record to read.
        if (c.length == 0) {
            EXPECT_TRUE(idle(s)) << c.duration;
            continue;
        }
        EXPECT_EQ(front_record(s).length, c.length) << c.duration;
    }
}

// 440 Hz from tick 1, 1000 Hz joined to it, then silence.
const std::vector<tone_change> joined_440_and_1000_hz{
    {1, change::on}, {1, change::pitch, 2711}, {34, change::pitch, 1193}, {67, change::off}};

// At 3 ms tick 1 (1.7 ms) has fallen and the first tone sounds, so the second call has to wait. It
// returns at tick 33 with its record queued, in time for tick 34 to change the pitch with no off
// and on between the tones.
TEST(play_tone, a_second_tone_returns_when_the_first_has_one_tick_left_and_joins_it) {
    sound_rig rig;
    EXPECT_TRUE(rig.play_tone(440, 1.0f).is_ok());
    rig.os.monotonic_now_ns = 3'000'000;
    EXPECT_TRUE(rig.play_tone(1000, 1.0f).is_ok());

    EXPECT_EQ(rig.wait.deadlines_ns, (std::vector<std::int64_t>{tick_time_ns(33)}));
    const sound_state s = rig.state();
    EXPECT_EQ(s.ticks_left, 1);
    EXPECT_EQ(s.tones_waiting, 1);
    EXPECT_TRUE(idle(rig.at_tick(67)));
    EXPECT_EQ(rig.changes(), joined_440_and_1000_hz);
}

// 1 ms lies before tick 1, so the first tone is still a record in the queue and not yet sounding.
// That leaves room for the second at once, and the changes come out the same as with the wait.
TEST(play_tone, two_tones_in_the_tick_after_idle_both_queue_without_waiting) {
    sound_rig rig;
    rig.os.monotonic_now_ns = 1'000'000;
    EXPECT_TRUE(rig.play_tone(440, 1.0f).is_ok());
    EXPECT_TRUE(rig.play_tone(1000, 1.0f).is_ok());
    EXPECT_TRUE(rig.wait.deadlines_ns.empty());
    const sound_state s = rig.state();
    EXPECT_EQ(s.tones_waiting, 2);
    EXPECT_EQ(s.queue.byte_count, 10);
    EXPECT_TRUE(idle(rig.at_tick(67)));
    EXPECT_EQ(rig.changes(), joined_440_and_1000_hz);
}

// All three calls start at time 0. The first two queue, and the third is held until tick 33, when
// the first tone has one tick left and only the second record waits. The tones then start at ticks
// 1, 34 and 67, and the last ends at 100.
TEST(play_tone, a_third_request_waits_until_one_record_waits_and_one_tick_is_left) {
    sound_rig rig;
    EXPECT_TRUE(rig.play_tone(440, 1.0f).is_ok());
    EXPECT_TRUE(rig.play_tone(1000, 1.0f).is_ok());
    EXPECT_TRUE(rig.play_tone(100, 1.0f).is_ok());
    EXPECT_EQ(rig.wait.deadlines_ns, (std::vector<std::int64_t>{tick_time_ns(33)}));
    const sound_state s = rig.state();
    EXPECT_EQ(s.ticks_left, 1);
    EXPECT_EQ(s.tones_waiting, 2);
    EXPECT_TRUE(idle(rig.at_tick(100)));
    EXPECT_EQ(rig.changes().at(3), (tone_change{67, change::pitch, 11931}));
}

// 5 Hz would be an error with an audible duration, so the success shows that duration 0 is settled
// first. It neither waits for room nor keeps the second tone.
TEST(play_tone, duration_0_silences_at_once_and_never_looks_at_the_frequency) {
    sound_rig rig;
    EXPECT_TRUE(rig.play_tone(440, 1.0f).is_ok());
    EXPECT_TRUE(rig.play_tone(1000, 1.0f).is_ok());
    rig.at_tick(10);
    EXPECT_EQ(error_of(rig, 5, 0.0f), 0);
    EXPECT_TRUE(idle(rig.state()));
    EXPECT_TRUE(rig.wait.deadlines_ns.empty());
    // Tick 10 was the last one applied, and the off carries the number of the tick after it.
    EXPECT_EQ(rig.changes().back(), (tone_change{11, change::off}));
    EXPECT_TRUE(idle(rig.at_tick(100)));
    // On, pitch and off are the whole list: the 1000 Hz record was dropped with the rest and never
    // reached the device.
    EXPECT_EQ(rig.changes().size(), 3u);
}

// Such a duration differs from 0: it leaves the sounding tone and the queue as they are. It also
// returns before the wait and before the frequency is looked at, so 5 Hz passes.
TEST(play_tone, a_duration_of_at_most_1_44_does_nothing_even_with_a_bad_frequency) {
    sound_rig rig;
    EXPECT_TRUE(rig.play_tone(440, 1.0f).is_ok());
    EXPECT_TRUE(rig.play_tone(440, 1.0f).is_ok());  // busy from here on
    const sound_state before = rig.at_tick(5);
    // The float nearest 1/44 lies above it; the one below is the largest
    // duration that scales to 0.
    const float largest_silent = std::nextafter(1.0f / 44, 0.0f);
    // The last value is positive but below the smallest normal float, and must not be taken for 0,
    // which would silence the tone.
    for (const float tiny :
         {0.02f, largest_silent, std::numeric_limits<float>::denorm_min() * 65536}) {
        EXPECT_EQ(error_of(rig, 5, tiny), 0) << tiny;
        const sound_state after = rig.state();
        EXPECT_EQ(after.ticks_left, before.ticks_left);
        EXPECT_EQ(after.tones_waiting, before.tones_waiting);
        EXPECT_EQ(after.queue.byte_count, before.queue.byte_count);
    }
    EXPECT_TRUE(rig.wait.deadlines_ns.empty());
}

// The duration is checked before all else, so a busy output keeps its state and no deadline is
// named. Negative zero is refused though 0 is allowed, which a plain comparison with 0 cannot tell
// apart. The upper bound lies between 65535.4, accepted elsewhere here, and 65535.5.
TEST(play_tone, bad_durations_are_error_5_before_anything_is_queued_stopped_or_awaited) {
    const float bad[] = {-1.0f,
                         -0.0f,
                         -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN(),
                         65535.5f,
                         65536.0f,
                         2147483648.0f,
                         1e30f};
    for (const float duration : bad) {
        sound_rig rig;
        EXPECT_TRUE(rig.play_tone(440, 1.0f).is_ok());
        EXPECT_TRUE(rig.play_tone(440, 1.0f).is_ok());
        const sound_state before = rig.at_tick(3);
        EXPECT_EQ(error_of(rig, 440, duration), error_5) << duration;
        const sound_state after = rig.state();
        EXPECT_EQ(after.ticks_left, before.ticks_left) << duration;
        EXPECT_EQ(after.queue.byte_count, before.queue.byte_count) << duration;
        EXPECT_TRUE(rig.wait.deadlines_ns.empty()) << duration;
    }
}

// The frequency is judged only once there is room, so the failing call still costs the wait until
// tick 33. What remains queued is the second 440 Hz record, 5 bytes. 36 is just under the lowest
// accepted frequency, 37, and 0 is missing because it is valid.
TEST(play_tone, a_bad_frequency_is_error_5_after_the_wait_and_queues_nothing) {
    for (const std::int16_t frequency_hz : {36, 1, -1, -32768}) {
        sound_rig rig;
        EXPECT_TRUE(rig.play_tone(440, 1.0f).is_ok());
        EXPECT_TRUE(rig.play_tone(440, 1.0f).is_ok());
        EXPECT_EQ(error_of(rig, frequency_hz, 1.0f), error_5) << frequency_hz;
        EXPECT_EQ(rig.wait.deadlines_ns, (std::vector<std::int64_t>{tick_time_ns(33)}));
        const sound_state s = rig.state();
        EXPECT_EQ(s.tones_waiting, 1) << frequency_hz;
        EXPECT_EQ(s.queue.byte_count, 5) << frequency_hz;
    }
}

// With nothing sounding there is no wait to sit through, and the refused request leaves neither a
// record nor a change behind.
TEST(play_tone, a_bad_frequency_from_idle_fails_at_once) {
    sound_rig rig;
    EXPECT_EQ(error_of(rig, 36, 1.0f), error_5);
    EXPECT_TRUE(idle(rig.state()));
    EXPECT_TRUE(rig.changes().empty());
}

// The note starts at tick 1 and ends at 1 + 65535 = 65536, so the tick numbers have to go beyond
// the 16 bits that hold a length.
TEST(play_tone, a_65535_tick_note_lasts_65535_ticks) {
    sound_rig rig;
    EXPECT_TRUE(rig.play_tone(440, 65535.4f).is_ok());
    EXPECT_EQ(rig.at_tick(65535).ticks_left, 1);
    EXPECT_TRUE(idle(rig.at_tick(65536)));
    EXPECT_EQ(rig.changes().back(), (tone_change{65536, change::off}));
}

// The tone sounding at tick 5 is cut with an off at tick 6, the waiting one is dropped, the ring
// is given up and the device is closed.
TEST(sound_output, the_end_while_a_tone_sounds_silences_it_and_gives_everything_back) {
    sound_rig rig;
    EXPECT_TRUE(rig.play_tone(440, 1.0f).is_ok());
    EXPECT_TRUE(rig.play_tone(440, 1.0f).is_ok());
    rig.at_tick(5);
    ASSERT_EQ(rig.services.log.devices_open, 1);
    rig.sound.shut_down();
    const sound_state s = rig.state();
    EXPECT_TRUE(idle(s));
    EXPECT_EQ(s.queue.ring, nullptr);
    EXPECT_EQ(rig.changes().back(), (tone_change{6, change::off}));
    EXPECT_EQ(rig.services.log.devices_open, 0);
    // Nothing more reaches a device once it is closed.
    const std::size_t changes = rig.changes().size();
    // Without the shutdown, the second tone would have ended at tick 67, well inside this stretch.
    rig.at_tick(100);
    EXPECT_EQ(rig.changes().size(), changes);
}

// From idle no deadline is named. With two tones queued, the single deadline already counts both,
// 1 + 33 + 33 = tick 67, so one jump is enough.
TEST(sound_output, the_bell_waits_until_the_last_queued_tone_has_ended) {
    sound_rig rig;
    rig.wait.wait_until_silent();
    EXPECT_TRUE(rig.wait.deadlines_ns.empty());
    EXPECT_TRUE(rig.play_tone(440, 1.0f).is_ok());
    EXPECT_TRUE(rig.play_tone(440, 1.0f).is_ok());
    rig.wait.wait_until_silent();
    EXPECT_EQ(rig.os.monotonic_now_ns, tick_time_ns(67));
    EXPECT_EQ(rig.wait.deadlines_ns.size(), 1u);
    EXPECT_TRUE(idle(rig.state()));
}

TEST(sound_output, tones_after_a_silence_start_at_the_next_tick_of_the_same_grid) {
    sound_rig rig;
    EXPECT_TRUE(rig.play_tone(440, 1.0f).is_ok());
    rig.at_tick(40);
    // One nanosecond past tick 50 the next tick is 51, where the tone starts, and it ends at 51 +
    // 33 = 84. The grid still counts from time 0, not from this call.
    rig.os.monotonic_now_ns = tick_time_ns(50) + 1;
    EXPECT_TRUE(rig.play_tone(1000, 1.0f).is_ok());
    EXPECT_TRUE(idle(rig.at_tick(84)));
    EXPECT_EQ(rig.changes(), (std::vector<tone_change>{{1, change::on},
                                                       {1, change::pitch, 2711},
                                                       {34, change::off},
                                                       {51, change::on},
                                                       {51, change::pitch, 1193},
                                                       {84, change::off}}));
}

TEST(sound_start_up, the_queue_block_is_taken_once_and_its_lack_is_error_7) {
    fake_platform os;
    recording_sound_platform services;
    sound_output sound{os, services, services.recorder()};
    jumping_waits wait{os, sound, {}};
    // A source that gives null makes the call fail, yet the output stays usable: the later call
    // with a working source succeeds.
    const status lacking = sound.take_queue_block([] { return std::unique_ptr<queue_block>(); });
    EXPECT_EQ(lacking.kind, outcome::error);
    EXPECT_EQ(lacking.message_id, numbered_error(7));
    EXPECT_EQ(services.log.devices_open, 0) << "no device without the block";

    // A static can be used in the lambda without a capture. It is set to 0 on its own line because
    // its initialiser runs just once per process, even if the test is repeated.
    static int taken;
    taken = 0;
    const queue_block_source counting = [] {
        ++taken;
        return allocate_queue_block();
    };
    EXPECT_TRUE(sound.take_queue_block(counting).is_ok());
    EXPECT_TRUE(sound.take_queue_block(counting).is_ok());
    EXPECT_EQ(taken, 1);
    // The device comes with the first tone, once: a run that ends before
    // any tone never opens one.
    EXPECT_EQ(services.log.devices_open, 0);
    // Even a duration of 0, which queues nothing, counts as the first tone and opens the device.
    EXPECT_TRUE(wait.play_tone(440, 0.0f).is_ok());
    EXPECT_EQ(services.log.devices_open, 1);
    EXPECT_TRUE(wait.play_tone(440, 1.0f).is_ok());
    EXPECT_EQ(services.log.devices_open, 1);
}

// Each tick on its own against the jumps over the ticks that only count
// down: the same changes at the same ticks, the same state.
TEST(note_ticks, a_batch_of_ticks_is_the_same_as_each_tick_in_turn) {
    // The sizes around 33 put a jump just before, on and just after the tick where the first tone
    // gives way to the second. With 500, one jump covers both tones, and the changes must still
    // carry their own tick numbers.
    for (const std::int64_t batch : {1, 2, 7, 32, 33, 34, 500}) {
        sound_rig single;
        sound_rig batched;
        for (sound_rig* rig : {&single, &batched}) {
            EXPECT_TRUE(rig->play_tone(440, 1.0f).is_ok());
            EXPECT_TRUE(rig->play_tone(1000, 0.5f).is_ok());
        }
        for (std::int64_t tick = 1; tick <= 60; ++tick) single.at_tick(tick);
        // The last jump may land past tick 60. That does no harm to the comparison, as the second
        // tone, 16 ticks from tick 34, has ended at tick 50.
        for (std::int64_t tick = batch; tick < 60 + batch; tick += batch) batched.at_tick(tick);
        batched.at_tick(60);
        EXPECT_EQ(batched.changes(), single.changes()) << "batch " << batch;
        EXPECT_EQ(batched.state().ticks_left, single.state().ticks_left) << "batch " << batch;
    }
}

// note_tick_ns gives the first nanosecond at which tick n has fallen: note_tick_at answers n there
// and n - 1 one nanosecond earlier. Code that hooks a wait to a deadline relies on this, or it
// would wake with the tick still to come.
TEST(note_clock, tick_times_are_exact_over_any_run_length) {
    // 1193180 × 1000 ticks are exactly 2048000 s.
    constexpr std::int64_t ticks = 1'193'180'000;
    constexpr std::int64_t t0_ns = 123'456'789;
    EXPECT_EQ(note_tick_ns(t0_ns, ticks), t0_ns + 2'048'000 * ns_per_second);
    // 2^40 ticks are about 60 years. The time itself fits 64 bits in nanoseconds, but n × 2048 ×
    // 10^9 does not, so the product cannot be formed in one 64-bit step.
    for (const std::int64_t n : {std::int64_t{1}, std::int64_t{33}, std::int64_t{582'612},
                                 ticks + 1, std::int64_t{1} << 40}) {
        const std::int64_t at = note_tick_ns(t0_ns, n);
        EXPECT_EQ(note_tick_at(t0_ns, at), n) << n;
        EXPECT_EQ(note_tick_at(t0_ns, at - 1), n - 1) << n;
    }
    // Times before the start round down, to -1; a truncating division would give 0.
    EXPECT_EQ(note_tick_at(t0_ns, t0_ns - 1), -1);
}

}  // namespace
}  // namespace molpe::testing

namespace molpe::testing {
namespace {

// The audio callback itself runs the ticks that have fallen: no thread of
// the program's wakes per tone, and a tone that ends while the program does not look (a
// terminal that takes no output holds it in a write) still stops on time.
TEST(sound_output, a_stream_device_runs_the_fallen_ticks_in_its_callback) {
    fake_platform os;
    scripted_stream_platform services;
    sound_output sound{os, services};
    jumping_waits wait{os, sound, {}};
    EXPECT_TRUE(sound.take_queue_block().is_ok());
    sound.silence();
    EXPECT_TRUE(wait.play_tone(440, 1.0f).is_ok());
    // The stream, and with it the fill, comes with the first tone. Calling an empty std::function
    // would throw.
    ASSERT_TRUE(services.fill);

    constexpr std::int64_t buffer_ns = 20'000'000;
    const std::size_t frames = tone_buffer_frames;
    std::vector<std::int16_t> heard;
    // Fifteen buffers of 20 ms make 300 ms. Between them only the clock is moved and the output is
    // not asked for anything, so the fill call alone can apply the ticks.
    for (int i = 0; i < 15; ++i) {
        os.monotonic_now_ns = i * buffer_ns;
        std::vector<std::int16_t> buffer(frames);
        services.fill(buffer, os.monotonic_now_ns);
        heard.insert(heard.end(), buffer.begin(), buffer.end());
    }
    // A tone of 33 ticks (57 ms) from the tick after its call, a latency of
    // 40 ms later: sounding around 70 ms, silent from about 110 ms on.
    const auto at_ms = [&](int ms) { return heard.begin() + ms * tone_sample_rate_hz / 1000; };
    // Both windows keep some 10 ms away from the expected start and end, so the check does not
    // hang on the exact sample.
    EXPECT_TRUE(std::any_of(at_ms(60), at_ms(80), [](std::int16_t v) { return v != 0; }));
    EXPECT_TRUE(std::all_of(at_ms(120), heard.end(), [](std::int16_t v) { return v == 0; }))
        << "the tone's end was run by the callback";
}

// No stream opens here, yet the waits and ticks must follow the clock as usual: the second call,
// made at tick 5, returns at tick 33, and both tones are over at tick 67.
TEST(sound_output, a_device_that_is_never_heard_keeps_the_pace) {
    fake_platform os;
    scripted_stream_platform services;
    services.opens = false;
    sound_output sound{os, services};
    jumping_waits wait{os, sound, {}};
    EXPECT_TRUE(sound.take_queue_block().is_ok());
    sound.silence();
    EXPECT_TRUE(wait.play_tone(440, 1.0f).is_ok());
    os.monotonic_now_ns = tick_time_ns(5);
    EXPECT_TRUE(wait.play_tone(440, 1.0f).is_ok());
    // The second waited until the first had one tick left, as with a
    // device that sounds.
    EXPECT_EQ(os.monotonic_now_ns, tick_time_ns(33));
    os.monotonic_now_ns = tick_time_ns(67);
    EXPECT_FALSE(current_state(sound).clock_hooked);
}

}  // namespace
}  // namespace molpe::testing
