// The tone output's services on Linux: an SDL2 audio stream and a thread
// that sleeps to absolute monotonic deadlines.
#pragma once

#include "platform/sound_platform.h"

namespace molpe {

class posix_sound_platform final : public sound_platform {
public:
    std::unique_ptr<audio_stream> open_audio_stream(int rate_hz, int frames,
                                                    audio_fill fill) override;
    std::unique_ptr<deadline_thread> start_deadline_thread(
        std::function<std::int64_t()> job) override;
};

}  // namespace molpe
