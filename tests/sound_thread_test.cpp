// The tone output with its tick thread on the real monotonic clock: the
// thread alone ends the tones, the waits meet the ticks, and the end stops
// the thread at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "console_fixture.h"
#include "platform/posix_platform.h"
#include "recording_tone_device.h"
#include "sound/sound_output.h"

namespace molpe::testing {
namespace {

constexpr std::chrono::seconds event_timeout{10};

class sleeping_wait final : public tone_wait {
public:
    explicit sleeping_wait(clock_source& clock) : clock_(clock) {}
    status wait_until_ns(std::int64_t deadline_ns) override {
        clock_.sleep_until_ns(deadline_ns);
        return status::ok();
    }

private:
    clock_source& clock_;
};

struct threaded_rig {
    posix_platform os;
    sleeping_wait wait{os};
    recording_sound_platform services{true};
    sound_output sound{os, services, wait, services.recorder()};

    threaded_rig() {
        EXPECT_TRUE(sound.take_queue_block().is_ok());
        sound.silence();
        std::lock_guard<std::mutex> inside(services.log.mutex);
        services.log.changes.clear();  // the reset's off
    }

    // Waits for the thread to have noted `count` changes, checking every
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
        EXPECT_TRUE(rig.sound
                        .play_tone(static_cast<std::int16_t>(timer_clock_hz / divisors[i]),
                                   durations[i])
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
    EXPECT_FALSE(rig.sound.current_state().clock_hooked);
}

TEST(sound_thread, the_bell_returns_once_the_tones_have_ended) {
    threaded_rig rig;
    EXPECT_TRUE(rig.sound.play_tone(440, 1.0f).is_ok());
    EXPECT_TRUE(rig.sound.play_tone(440, 2.0f).is_ok());
    EXPECT_TRUE(rig.sound.wait_until_silent().is_ok());
    const sound_state s = rig.sound.current_state();
    EXPECT_FALSE(s.clock_hooked);
    EXPECT_EQ(rig.services.log.copy().back().what, change::off);
}

TEST(sound_thread, the_end_stops_a_long_tone_and_the_thread_at_once) {
    threaded_rig rig;
    // One tone: a second would wait out the first (112 s) whenever the
    // thread takes the first record before the second call comes.
    EXPECT_TRUE(rig.sound.play_tone(440, 3000.0f).is_ok());  // 112 s
    ASSERT_EQ(rig.changes_once(2).size(), 2u);
    rig.sound.shut_down();
    const std::vector<tone_change> changes = rig.services.log.copy();
    EXPECT_EQ(changes.back().what, change::off);
    EXPECT_LT(changes.back().tick, changes.front().tick + 65535);
    EXPECT_EQ(rig.services.log.devices_open, 0);
}

// A recording device with a clock of its own, as an audio callback has: a
// thread that reads every millisecond and runs the fallen ticks first.
class clocked_recording_device final : public tone_device {
public:
    explicit clocked_recording_device(tone_log& log) : recorder_(log) {}
    ~clocked_recording_device() override {
        stopping_ = true;
        if (reader_.joinable()) reader_.join();
    }
    void on(std::int64_t tick) override { recorder_.on(tick); }
    void pitch(std::int64_t tick, std::uint16_t divisor) override { recorder_.pitch(tick, divisor); }
    void off(std::int64_t tick) override { recorder_.off(tick); }
    bool run_ticks_before_reading(std::function<void()> run_fallen_ticks) override {
        reader_ = std::thread([this, job = std::move(run_fallen_ticks)] {
            while (!stopping_) {
                job();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        return true;
    }

private:
    recording_tone_device recorder_;
    std::atomic<bool> stopping_{false};
    std::thread reader_;
};

TEST(sound_thread, a_device_with_a_clock_of_its_own_runs_the_ticks_and_no_tick_thread_starts) {
    posix_platform os;
    sleeping_wait wait{os};
    recording_sound_platform services{true};
    sound_output sound{os, services, wait,
                       [&services](sound_platform&, std::int64_t) -> std::unique_ptr<tone_device> {
                           return std::make_unique<clocked_recording_device>(services.log);
                       }};
    ASSERT_TRUE(sound.take_queue_block().is_ok());
    sound.silence();
    const std::uint16_t divisors[] = {2711, 1193};
    for (const std::uint16_t divisor : divisors) {
        EXPECT_TRUE(sound.play_tone(static_cast<std::int16_t>(timer_clock_hz / divisor), 1.0f).is_ok());
    }
    // The on, two pitches and the off, with nobody looking after the last
    // call; the device opened with the first tone.
    const auto give_up = std::chrono::steady_clock::now() + event_timeout;
    std::vector<tone_change> changes;
    while ((changes = services.log.copy()).size() < 4 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(changes.size(), 4u);
    const std::int64_t first = changes[0].tick;
    const std::vector<tone_change> expected{{first, change::on},
                                            {first, change::pitch, 2711},
                                            {first + 33, change::pitch, 1193},
                                            {first + 66, change::off}};
    EXPECT_EQ(changes, expected);
    EXPECT_EQ(services.threads_started, 0);
    sound.shut_down();
}

}  // namespace
}  // namespace molpe::testing
