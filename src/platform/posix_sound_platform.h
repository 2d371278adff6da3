// The tone output's services on Linux: an SDL2 audio stream.
#pragma once

#include <memory>

#include "platform/sound_platform.h"

namespace molpe {

// SDL's audio as every stream of the program shares it.
struct sdl_audio;

class posix_sound_platform final : public sound_platform {
public:
    posix_sound_platform();
    std::unique_ptr<audio_stream> open_audio_stream(int rate_hz, int frames,
                                                    audio_fill fill) override;
    void open_audio_stream_aside(int rate_hz, int frames, audio_fill fill,
                                 audio_stream_opened opened) override;

private:
    // Held as well by each device's thread, which may outlive this.
    std::shared_ptr<sdl_audio> sdl_;
};

}  // namespace molpe
