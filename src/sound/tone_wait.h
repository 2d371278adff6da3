// How the tone output waits: the program provides it, so that the wait can
// show the text written so far and watch the keys while a tone sounds.
#pragma once

#include <cstdint>

#include "base/status.h"

namespace molpe {

class tone_wait {
public:
    virtual ~tone_wait() = default;
    // Returns ok once the monotonic clock has reached the deadline. The
    // program's own flushes the console first and watches the keyboard
    // meanwhile: a key, an end signal or a failed write ends the wait early
    // with its status.
    virtual status wait_until_ns(std::int64_t deadline_ns) = 0;
};

}  // namespace molpe
