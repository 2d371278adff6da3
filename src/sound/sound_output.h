// The tone output as the program holds it: the driver, its note clock and
// the tone device.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/status.h"
#include "platform/platform.h"
#include "platform/sound_platform.h"
#include "sound/note_clock.h"
#include "sound/sound_driver.h"
#include "sound/stream_tone_device.h"

namespace molpe {

class sound_output final {
public:
    sound_output(clock_source& time, sound_platform& os,
                 tone_device_source open_device = open_stream_tone_device);
    sound_output(const sound_output&) = delete;
    sound_output& operator=(const sound_output&) = delete;

    // Start-up, step 1: the queue block (once; numbered error 7 without
    // memory for it) and the note clock's start. The tone device follows
    // with the first tone: a run that ends before it never loads a sound
    // library or waits for a device. Step 2 is silence.
    status take_queue_block(queue_block_source allocate = allocate_queue_block);
    // Every end, first: a sounding tone stops at once, the block is given
    // back and the device let go (silent at once; the process's exit
    // closes it).
    void shut_down();

    // Whether the next tone opens the device first.
    bool device_pending() const { return driver.block != nullptr && !device_; }
    tone_answer play_tone(std::int16_t frequency_hz, float duration) {
        open_device_once();
        if (device_) device_->look_after(time_.monotonic_ns());
        return molpe::play_tone(driver, frequency_hz, duration);
    }
    // Silence at once, the queue emptied: the tone output idle, as a tone
    // of no duration leaves it.
    void silence() { stop_sound(driver); }
    // What the bell waits for.
    std::optional<std::int64_t> silent_at_ns() { return molpe::silent_at_ns(driver); }

private:
    void open_device_once();

    clock_source& time_;
    sound_platform& os_;
    tone_device_source open_device_;
    silent_tone_device silent_;

public:
    // The driver and the clock that ticks it; its state is read inside a
    // critical_section of the clock.
    note_clock clock;
    sound_driver driver;

private:
    std::unique_ptr<tone_device> device_;
};

}  // namespace molpe
