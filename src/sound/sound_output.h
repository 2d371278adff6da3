// The tone output as the program holds it: the driver, its note clock, the
// tone device, and for a device that has no clock of its own, the thread
// that runs the ticks.
#pragma once

#include <cstdint>
#include <memory>

#include "base/status.h"
#include "platform/platform.h"
#include "platform/sound_platform.h"
#include "sound/note_clock.h"
#include "sound/sound_driver.h"
#include "sound/stream_tone_device.h"
#include "sound/tone_wait.h"

namespace molpe {

class sound_output final {
public:
    sound_output(clock_source& clock, sound_platform& os, tone_wait& wait,
                 tone_device_source open_device = open_stream_tone_device);
    ~sound_output();
    sound_output(const sound_output&) = delete;
    sound_output& operator=(const sound_output&) = delete;

    // Start-up, step 1: the queue block (once; numbered error 7 without
    // memory for it) and the note clock's start. The tone device (and a
    // tick thread, for a device without a clock) follow with the first
    // tone: a run that ends before it never loads a sound library or waits
    // for a device. Step 2 is silence.
    status take_queue_block(queue_block_source allocate = allocate_queue_block);
    // Every end, first: a sounding tone stops at once, the block is given
    // back, any tick thread stopped and the device let go (silent at once;
    // the process's exit closes it).
    void shut_down();

    // Whether the next tone opens the device first.
    bool device_pending() const { return driver_.block != nullptr && !device_; }
    status play_tone(std::int16_t frequency_hz, float duration) {
        open_device_once();
        if (device_) device_->look_after(time_.monotonic_ns());
        return molpe::play_tone(driver_, frequency_hz, duration);
    }
    // Silence at once, the queue emptied: the tone output idle, as a tone
    // of no duration leaves it.
    void silence() { stop_sound(driver_); }
    // The bell's wait.
    status wait_until_silent() { return molpe::wait_until_silent(driver_); }

    // The ticks that have fallen applied, then the state as it stands.
    sound_state current_state();
    std::int64_t t0_ns() const { return clock_.t0_ns(); }

private:
    void open_device_once();

    clock_source& time_;
    sound_platform& os_;
    tone_device_source open_device_;
    silent_tone_device silent_;
    note_clock clock_;
    sound_driver driver_;
    std::unique_ptr<tone_device> device_;
    std::unique_ptr<deadline_thread> thread_;
};

}  // namespace molpe
