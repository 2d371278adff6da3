// The note clock: note tick n falls at t0 + n × 2048 / 1193180 s of the
// monotonic clock. The ticks are applied by whoever looks first, the tick
// thread at the deadlines where something happens, or play_tone before it
// reads the driver's state; one mutex is the critical section for both.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/platform.h"
#include "platform/sound_platform.h"
#include "sound/sound_driver.h"
#include "sound/tone_wait.h"

namespace molpe {

class note_clock final : public note_clock_control {
public:
    note_clock(clock_source& clock, tone_wait& wait);

    // The driver whose ticks this clock runs, set once before any tick.
    void attach(sound_driver& driver) { driver_ = &driver; }
    // Tick 0 falls now.
    void start_time_base();
    std::int64_t t0_ns() const { return t0_ns_; }
    // Whom to wake when the ticks start, so that it learns the new deadline.
    void wake_with(deadline_thread* thread);

    // The tick thread's job: the ticks due applied; returns the deadline of
    // the next tick that does more than count the sounding note down.
    std::int64_t run_due_ticks();
    // The device's own clock asks: the ticks that have fallen applied,
    // unless the driver is inside already, which applies them itself.
    void run_fallen_ticks();

    std::int64_t start_ticks() override;
    void stop_ticks() override;
    std::int64_t next_tick() override;
    void enter() override;
    void leave() override;
    status wait_until_tick(std::int64_t tick) override;

private:
    void catch_up();

    clock_source& clock_;
    tone_wait& wait_;
    sound_driver* driver_ = nullptr;
    deadline_thread* thread_ = nullptr;
    std::mutex mutex_;
    std::int64_t t0_ns_ = 0;
    std::int64_t next_tick_ = 0;  // the first tick not yet applied
    bool running_ = false;
};

}  // namespace molpe
