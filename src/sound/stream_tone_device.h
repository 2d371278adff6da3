// The tone device that the program plays through: tone events go into a
// ring, and the platform's audio stream renders them into samples.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>

#include "platform/sound_platform.h"
#include "sound/tone_device.h"

namespace molpe {

// A whole number of milliseconds: SDL's disk driver then keeps pace with
// the wall clock.
constexpr int tone_buffer_frames = 960;

// A lost stream is opened again at most this often, each try with the
// open's own limit; the sound is back within about a second of its server.
constexpr std::int64_t stream_retry_interval_ns = 1'000'000'000;
// A stream that has not called back for this long is as good as lost:
// far beyond any stall of a loaded machine, and a server that answers
// nothing any more (stopped, or gone without the library noticing) shows
// only so.
constexpr std::int64_t stream_stall_limit_ns = 1'000'000'000;
constexpr std::int64_t no_callback_yet = std::numeric_limits<std::int64_t>::min();

// When to try another stream: at most one try at a time, and only for a
// stream that is lost or silent too long.
struct stream_keeping {
    bool trying = false;
    std::int64_t tried_at_ns = 0;
    std::int64_t next_try_ns = 0;
    std::int64_t last_callback_ns = no_callback_yet;
};

// Whether to try now; if so, the try is noted as begun. The first look
// starts the watch of the callbacks.
bool try_again(stream_keeping& keeping, bool lost, std::int64_t now_ns);

// The device on the platform's audio stream; the silent device when no
// stream opens.
std::unique_ptr<tone_device> open_stream_tone_device(sound_platform& os, std::int64_t t0_ns);
// The same at a level in percent of the default.
std::unique_ptr<tone_device> open_stream_tone_device_at(sound_platform& os, std::int64_t t0_ns,
                                                        int volume_percent);

}  // namespace molpe
