// The tone device: a square tone that starts, changes pitch and stops at
// given note ticks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/sound_platform.h"
#include "sound/note_ticks.h"

namespace molpe {

class tone_device {
public:
    virtual ~tone_device() = default;
    // The speaker follows the tone generator from this tick on; no pitch yet.
    virtual void on(std::int64_t note_tick) = 0;
    // A square of timer_clock_hz / divisor Hz from this tick on, taking over
    // from the previous one with no gap.
    virtual void pitch(std::int64_t note_tick, std::uint16_t divisor) = 0;
    // Silence from this tick on.
    virtual void off(std::int64_t note_tick) = 0;
    // A device that is heard reads its changes on a clock of its own (an
    // audio callback), and runs the ticks that have fallen each time, just
    // before it reads: so a tone ends on time even while the program does
    // not look, and no thread of the program's wakes for the ticks.
    virtual void run_ticks_before_reading(std::function<void()> run_fallen_ticks) = 0;
    // Called by the program once a tone, at now_ns on the monotonic clock: a
    // device whose stream was lost opens another here, off this thread.
    virtual void look_after(std::int64_t /*now_ns*/) {}
};

// Used when no audio device opens: the pace stays the same, nothing sounds.
class silent_tone_device final : public tone_device {
public:
    void on(std::int64_t) override {}
    void pitch(std::int64_t, std::uint16_t) override {}
    void off(std::int64_t) override {}
    // Nothing is heard, so nothing needs the ticks on time: the driver
    // brings them up to date whenever it looks.
    void run_ticks_before_reading(std::function<void()>) override {}
};

// Which device the tones go to, its ticks counted from t0_ns on the
// monotonic clock: the program chooses by its settings (a stream device at
// the volume asked for, or the silent one at volume 0), and tests choose a
// recorder.
using tone_device_source =
    std::function<std::unique_ptr<tone_device>(sound_platform& os, std::int64_t t0_ns)>;

}  // namespace molpe
