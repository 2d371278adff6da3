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
    // Silent at once, and the fill is never called again. The device itself
    // stays open until the exit: closing it is what can hang on a server
    // that has stopped answering.
    virtual void close() = 0;
    // Silent at once as close is, and the device is closed as well, off
    // this thread, once that can no longer hang: for a stream that another
    // has taken over from.
    virtual void let_go() { close(); }
    // Whether the device has gone (its server stopped, or it was removed):
    // nothing it plays is heard any more, though it may still call back.
    virtual bool lost() const { return false; }
};

// Gets the stream that an open on the side gave, or none, on that side's
// thread.
using audio_stream_opened = std::function<void(std::unique_ptr<audio_stream> stream)>;

class sound_platform {
public:
    virtual ~sound_platform() = default;
    // A stream of rate_hz samples a second, asked for frames at a time;
    // none when no audio device opens.
    virtual std::unique_ptr<audio_stream> open_audio_stream(int rate_hz, int frames,
                                                            audio_fill fill) = 0;
    // The same open on a thread of its own, so that the caller goes on at
    // once; `opened` is called from there within the open's limit. Where
    // there are no threads, the open happens here.
    virtual void open_audio_stream_aside(int rate_hz, int frames, audio_fill fill,
                                         audio_stream_opened opened) {
        opened(open_audio_stream(rate_hz, frames, std::move(fill)));
    }
};

}  // namespace molpe
