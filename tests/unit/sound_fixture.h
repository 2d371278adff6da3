// The tone output on the fake clock: the ticks fall where the test moves the
// clock, and every wait that the tone output asks for jumps the clock to its
// deadline and is noted.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "console_fixture.h"
#include "fake_platform.h"
#include "recording_tone_device.h"
#include "sound/sound_output.h"

namespace molpe::testing {

// The time of note tick n, tick 0 at the fake clock's start.
inline std::int64_t tick_time_ns(std::int64_t n) { return note_tick_ns(0, n); }

// The driver's state as it stands, the ticks that have fallen applied.
inline sound_state current_state(sound_output& sound) {
    critical_section inside(sound.clock);
    return sound.driver.state;
}

// Does the waiting that the program's start-up does for the tone output:
// each deadline the output names is noted and the clock jumps to it.
struct jumping_waits {
    fake_platform& os;
    sound_output& sound;
    std::vector<std::int64_t> deadlines_ns;

    status play_tone(std::int16_t frequency_hz, float duration) {
        for (;;) {
            const tone_answer answer = sound.play_tone(frequency_hz, duration);
            if (!answer.room_at_ns) return answer.result;
            jump_to(*answer.room_at_ns);
        }
    }
    void wait_until_silent() {
        while (const std::optional<std::int64_t> silent_at = sound.silent_at_ns()) {
            jump_to(*silent_at);
        }
    }
    void jump_to(std::int64_t deadline_ns) {
        deadlines_ns.push_back(deadline_ns);
        os.sleep_until_ns(deadline_ns);
    }
};

struct sound_rig {
    fake_platform os;
    recording_sound_platform services;
    sound_output sound{os, services, services.recorder()};
    jumping_waits wait{os, sound, {}};

    sound_rig() {
        EXPECT_TRUE(sound.take_queue_block().is_ok());
        sound.silence();
        services.log.changes.clear();
    }

    status play_tone(std::int16_t frequency_hz, float duration) {
        return wait.play_tone(frequency_hz, duration);
    }
    // The clock moved on to tick n; what has fallen is applied.
    sound_state at_tick(std::int64_t n) {
        os.monotonic_now_ns = tick_time_ns(n);
        return current_state(sound);
    }
    sound_state state() { return current_state(sound); }
    std::vector<tone_change> changes() { return services.log.copy(); }
};

}  // namespace molpe::testing
