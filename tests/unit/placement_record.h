// What a tone renderer placed, in order, through its placement log.
#pragma once

#include <cstdint>
#include <vector>

#include "sound/tone_renderer.h"

namespace molpe::testing {

struct placement_record {
    std::vector<placed_event> placed;
    std::uint64_t late_events = 0;
    static void note(void* self, const placed_event& p) {
        static_cast<placement_record*>(self)->placed.push_back(p);
    }
};

}  // namespace molpe::testing
