// The note clock: note tick n falls at t0 + n × 2048 / 1193180 s of the
// monotonic clock. The ticks are applied by whoever looks first: the audio
// callback just before it reads the tone events, or the driver before it
// reads its own state; one mutex is the critical section for both. Nothing
// here waits: the driver's callers learn from tick_time_ns until when.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/platform.h"
#include "sound/sound_driver.h"

namespace molpe {

class note_clock final : public note_clock_control {
public:
    explicit note_clock(clock_source& clock);

    // The driver whose ticks this clock runs, set once before any tick.
    void attach(sound_driver& driver) { driver_ = &driver; }
    // Tick 0 falls now.
    void start_time_base();
    std::int64_t t0_ns() const { return t0_ns_; }

    // The device's own clock asks: the ticks that have fallen applied,
    // unless the driver is inside already, which applies them itself.
    void run_fallen_ticks();

    std::int64_t start_ticks() override;
    void stop_ticks() override;
    std::int64_t next_tick() override;
    void enter() override;
    void leave() override;
    std::int64_t tick_time_ns(std::int64_t tick) override;

private:
    void catch_up();

    clock_source& clock_;
    sound_driver* driver_ = nullptr;
    std::mutex mutex_;
    std::int64_t t0_ns_ = 0;
    std::int64_t next_tick_ = 0;  // the first tick not yet applied
    bool running_ = false;
};

}  // namespace molpe
