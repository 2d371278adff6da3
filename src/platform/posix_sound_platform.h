// The tone output's services on Linux: SDL2 audio (the silent device when
// none opens) and a thread that sleeps to absolute monotonic deadlines.
#pragma once

#include "platform/sound_platform.h"

namespace molpe {

class posix_sound_platform final : public sound_platform {
public:
    std::unique_ptr<tone_device> open_tone_device(std::int64_t t0_ns) override;
    std::unique_ptr<deadline_thread> start_deadline_thread(
        std::function<std::int64_t()> job) override;
};

}  // namespace molpe
