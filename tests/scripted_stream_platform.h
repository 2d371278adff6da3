// A platform whose one audio stream is driven by the test: it keeps the fill
// to call by hand, and notes whether the stream was closed. Without
// `opens`, no stream opens.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/sound_platform.h"

namespace molpe::testing {

class scripted_stream_platform final : public sound_platform {
public:
    bool opens = true;
    int rate_hz = 0;
    int frames = 0;
    audio_fill fill;
    bool closed = false;

    class stream final : public audio_stream {
    public:
        explicit stream(scripted_stream_platform& os) : os_(os) {}
        void close() override {
            os_.closed = true;
            os_.fill = nullptr;
        }

    private:
        scripted_stream_platform& os_;
    };

    std::unique_ptr<audio_stream> open_audio_stream(int rate, int frame_count,
                                                    audio_fill filler) override {
        if (!opens) return nullptr;
        rate_hz = rate;
        frames = frame_count;
        fill = std::move(filler);
        return std::make_unique<stream>(*this);
    }
};

}  // namespace molpe::testing
