// How the tone output waits: the program provides it, so that the wait can
// show the text written so far and watch the keys while a tone sounds.
#pragma once

#include <cstdint>

namespace molpe {

class tone_wait {
public:
    virtual ~tone_wait() = default;
    // Returns once the monotonic clock has reached the deadline. The
    // program's own flushes the console first, watches the keyboard
    // meanwhile and may end the program (then it never returns).
    virtual void wait_until_ns(std::int64_t deadline_ns) = 0;
};

}  // namespace molpe
