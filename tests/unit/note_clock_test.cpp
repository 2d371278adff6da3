// The note clock on its own: the ticks that an audio callback finds the
// clock busy for.
#include "sound/note_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "recording_tone_device.h"
#include "sound_fixture.h"

namespace molpe::testing {
namespace {

constexpr std::int16_t frequency_step_hz = 560;

// A driver on its note clock, tick 0 at the fake clock's start, with a
// recording device in place, as the program has it once the device opens.
struct clock_rig {
    fake_platform os;
    tone_log log;
    recording_tone_device device{log};
    note_clock clock{os};
    sound_driver driver{{}, &device, clock, nullptr};

    clock_rig() {
        clock.attach(driver);
        EXPECT_TRUE(take_queue_block(driver).is_ok());
        clock.start_time_base();
        stop_sound(driver);
        log.changes.clear();
    }
    // Tones that all queue at once, from idle at tick 0, each a pitch of
    // its own so that a join shows.
    void play(const std::vector<float>& durations) {
        std::int16_t frequency_hz = 440;
        for (const float duration : durations) {
            const tone_answer answer = play_tone(driver, frequency_hz, duration);
            EXPECT_TRUE(answer.result.is_ok() && !answer.room_at_ns);
            frequency_hz += frequency_step_hz;
        }
    }
    // The audio callback at the time of tick n.
    void callback_at(std::int64_t n) {
        os.monotonic_now_ns = tick_time_ns(n);
        clock.run_fallen_ticks();
    }
};

// Far past every tone that the cases play.
constexpr std::int64_t past_the_tones = 200;

struct hold_case {
    std::int64_t from_tick;  // the driver enters the clock at this tick
    std::int64_t to_tick;    // and leaves it at this one
};

// The audio callback cannot take the clock while the driver is inside it,
// say while play_tone queues a note. The ticks that fall meanwhile must be
// run by a later callback with their own numbers, so that every change
// lands where it does when the clock is never held.
TEST(note_clock, ticks_that_fall_while_the_driver_holds_the_clock_are_run_after_it_leaves) {
    const std::vector<float> tones = {1.0f, 0.5f};
    clock_rig free_running;
    free_running.play(tones);
    for (std::int64_t n = 1; n <= past_the_tones; ++n) free_running.callback_at(n);
    const std::vector<tone_change> expected = free_running.log.copy();
    ASSERT_EQ(expected.back(), (tone_change{50, change::off}));

    // Over the first tone's middle, over the join, over the last tone's end.
    for (const hold_case c : {hold_case{5, 20}, {30, 40}, {45, 60}}) {
        SCOPED_TRACE(::testing::Message()
                     << "held from tick " << c.from_tick << " to " << c.to_tick);
        clock_rig rig;
        rig.play(tones);
        for (std::int64_t n = 1; n < c.from_tick; ++n) rig.callback_at(n);
        rig.os.monotonic_now_ns = tick_time_ns(c.from_tick);
        {
            critical_section inside(rig.clock);
            // The callbacks come from the stream's own thread.
            std::thread stream([&rig, c] {
                for (std::int64_t n = c.from_tick + 1; n <= c.to_tick; ++n) rig.callback_at(n);
            });
            stream.join();
        }
        for (std::int64_t n = c.to_tick + 1; n <= past_the_tones; ++n) rig.callback_at(n);
        EXPECT_EQ(rig.log.copy(), expected);
        EXPECT_FALSE(rig.driver.state.clock_hooked);
    }
}

}  // namespace
}  // namespace molpe::testing
