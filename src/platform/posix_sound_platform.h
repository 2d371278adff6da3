// The tone output's services on Linux: an SDL2 audio stream.
#pragma once

#include "platform/sound_platform.h"

namespace molpe {

class posix_sound_platform final : public sound_platform {
public:
    std::unique_ptr<audio_stream> open_audio_stream(int rate_hz, int frames,
                                                    audio_fill fill) override;
};

}  // namespace molpe
