// The tone output on the real monotonic clock, with a device that runs the
// ticks on a clock of its own as the audio callback does: that clock alone
// ends the tones, the waits meet the ticks, and the end stops a tone at once.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "console_fixture.h"
#include "platform/posix_platform.h"
#include "recording_tone_device.h"
#include "sound/sound_output.h"

namespace molpe::testing {
namespace {

constexpr std::chrono::seconds event_timeout{10};

// Does the waiting that the program's start-up does for the tone output,
// by sleeping to each deadline it names.
status play_tone_sleeping(sound_output& sound, clock_source& clock, std::int16_t frequency_hz,
                          float duration) {
    for (;;) {
        const tone_answer answer = sound.play_tone(frequency_hz, duration);
        if (!answer.room_at_ns) return answer.result;
        clock.sleep_until_ns(*answer.room_at_ns);
    }
}

struct threaded_rig {
    posix_platform os;
    recording_sound_platform services;
    sound_output sound{os, services, services.clocked_recorder()};

    threaded_rig() {
        EXPECT_TRUE(sound.take_queue_block().is_ok());
        sound.silence();
        std::lock_guard<std::mutex> inside(services.log.mutex);
        services.log.changes.clear();  // the reset's off
    }

    status play_tone(std::int16_t frequency_hz, float duration) {
        return play_tone_sleeping(sound, os, frequency_hz, duration);
    }
    sound_state state() {
        critical_section inside(sound.clock);
        return sound.driver.state;
    }

    // Waits for the device's clock to have noted `count` changes, checking every
    // millisecond until the timeout.
    std::vector<tone_change> changes_once(std::size_t count) {
        const auto give_up = std::chrono::steady_clock::now() + event_timeout;
        for (;;) {
            std::vector<tone_change> now = services.log.copy();
            if (now.size() >= count || std::chrono::steady_clock::now() > give_up) return now;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

TEST(sound_thread, joined_tones_play_and_end_on_their_ticks_without_anyone_looking) {
    threaded_rig rig;
    const std::uint16_t divisors[] = {2711, 1193, 59, 11931};
    // The first tone lasts ten, so that the other three are queued before it
    // ends even on a loaded machine under a sanitizer.
    const float durations[] = {10.0f, 1.0f, 1.0f, 1.0f};
    const std::int64_t starts[] = {0, 330, 363, 396};
    for (std::size_t i = 0; i < std::size(divisors); ++i) {
        EXPECT_TRUE(
            rig.play_tone(static_cast<std::int16_t>(timer_clock_hz / divisors[i]), durations[i])
                .is_ok());
    }
    // The on, four pitches and the off.
    const std::vector<tone_change> changes = rig.changes_once(6);
    ASSERT_EQ(changes.size(), 6u);
    const std::int64_t first = changes[0].tick;
    std::vector<tone_change> expected{{first, change::on}};
    for (std::size_t i = 0; i < std::size(divisors); ++i) {
        expected.push_back(
            {first + starts[i], change::pitch,
             static_cast<std::uint16_t>(timer_clock_hz / (timer_clock_hz / divisors[i]))});
    }
    expected.push_back({first + 429, change::off});
    EXPECT_EQ(changes, expected);
    EXPECT_FALSE(rig.state().clock_hooked);
}

TEST(sound_thread, the_bell_returns_once_the_tones_have_ended) {
    threaded_rig rig;
    EXPECT_TRUE(rig.play_tone(440, 1.0f).is_ok());
    EXPECT_TRUE(rig.play_tone(440, 2.0f).is_ok());
    while (const std::optional<std::int64_t> silent_at = rig.sound.silent_at_ns()) {
        rig.os.sleep_until_ns(*silent_at);
    }
    const sound_state s = rig.state();
    EXPECT_FALSE(s.clock_hooked);
    EXPECT_EQ(rig.services.log.copy().back().what, change::off);
}

TEST(sound_thread, the_end_stops_a_long_tone_at_once) {
    threaded_rig rig;
    // One tone: a second would wait out the first (112 s) whenever the
    // device's clock takes the first record before the second call comes.
    EXPECT_TRUE(rig.play_tone(440, 3000.0f).is_ok());  // 112 s
    ASSERT_EQ(rig.changes_once(2).size(), 2u);
    rig.sound.shut_down();
    const std::vector<tone_change> changes = rig.services.log.copy();
    EXPECT_EQ(changes.back().what, change::off);
    EXPECT_LT(changes.back().tick, changes.front().tick + 65535);
    EXPECT_EQ(rig.services.log.devices_open, 0);
}

}  // namespace
}  // namespace molpe::testing
