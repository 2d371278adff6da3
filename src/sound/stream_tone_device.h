// The tone device that the program plays through: tone events go into a
// ring, and the platform's audio stream renders them into samples.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/sound_platform.h"
#include "sound/tone_device.h"

namespace molpe {

// A whole number of milliseconds: SDL's disk driver then keeps pace with
// the wall clock.
constexpr int tone_buffer_frames = 960;

// The device on the platform's audio stream; the silent device when no
// stream opens.
std::unique_ptr<tone_device> open_stream_tone_device(sound_platform& os, std::int64_t t0_ns);
// The same at a level in percent of the default.
std::unique_ptr<tone_device> open_stream_tone_device_at(sound_platform& os, std::int64_t t0_ns,
                                                        int volume_percent);

}  // namespace molpe
