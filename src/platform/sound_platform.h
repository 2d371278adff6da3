// What the tone output takes from the operating system: a stream of PCM
// samples that a callback fills. Nothing here knows of tones.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace molpe {

// Fills the next buffer of mono 16-bit samples; now_ns is the monotonic
// time at which the stream asked for it. It runs on the stream's own thread.
using audio_fill = std::function<void(std::span<std::int16_t> samples, std::int64_t now_ns)>;

// An open stream plays what its fill gives until it is closed.
class audio_stream {
public:
    virtual ~audio_stream() = default;
    // Silent at once, and the fill is never called again.
    virtual void close() = 0;
};

class sound_platform {
public:
    virtual ~sound_platform() = default;
    // A stream of rate_hz samples a second, asked for frames at a time;
    // none when no audio device opens.
    virtual std::unique_ptr<audio_stream> open_audio_stream(int rate_hz, int frames,
                                                            audio_fill fill) = 0;
};

}  // namespace molpe
