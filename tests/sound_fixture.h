// The tone output on the fake clock: the ticks fall where the test moves the
// clock, and every wait jumps the clock to its deadline and is noted.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "console_fixture.h"
#include "fake_platform.h"
#include "recording_tone_device.h"
#include "sound/sound_output.h"

namespace molpe::testing {

// The time of note tick n, tick 0 at the fake clock's start.
inline std::int64_t tick_time_ns(std::int64_t n) { return note_tick_ns(0, n); }

class jumping_wait final : public tone_wait {
public:
    explicit jumping_wait(fake_platform& os) : os_(os) {}
    std::vector<std::int64_t> deadlines_ns;
    // What the waits in turn end with instead of their deadline: a key
    // typed meanwhile, an end signal. Exhausted: each reaches its deadline.
    std::deque<status> early_ends;

    status wait_until_ns(std::int64_t deadline_ns) override {
        deadlines_ns.push_back(deadline_ns);
        if (!early_ends.empty()) {
            const status early = early_ends.front();
            early_ends.pop_front();
            return early;
        }
        os_.sleep_until_ns(deadline_ns);
        return status::ok();
    }

private:
    fake_platform& os_;
};

struct sound_rig {
    fake_platform os;
    jumping_wait wait{os};
    recording_sound_platform services;
    sound_output sound{os, services, wait, services.recorder()};

    sound_rig() {
        EXPECT_TRUE(sound.take_queue_block().is_ok());
        sound.silence();
        services.log.changes.clear();
    }

    // The clock moved on to tick n; what has fallen is applied.
    sound_state at_tick(std::int64_t n) {
        os.monotonic_now_ns = tick_time_ns(n);
        return sound.current_state();
    }
    sound_state state() { return sound.current_state(); }
    std::vector<tone_change> changes() { return services.log.copy(); }
};

}  // namespace molpe::testing
