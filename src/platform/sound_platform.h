// What the tone output takes from the operating system: an audio device and
// a thread that runs the note ticks at their deadlines.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

#include "platform/tone_device.h"

namespace molpe {

constexpr std::int64_t no_deadline = std::numeric_limits<std::int64_t>::max();

// A thread of its own that runs a job at once and then whenever the deadline
// that the job last returned comes, or when it is woken. The destructor
// stops it promptly, whatever the deadline.
class deadline_thread {
public:
    virtual ~deadline_thread() = default;
    // Runs the job at once; safe to call from inside the job.
    virtual void wake() = 0;
};

class sound_platform {
public:
    virtual ~sound_platform() = default;
    // The audio device, whose events are stamped in note ticks counted from
    // t0_ns on the monotonic clock; a silent device when none opens.
    virtual std::unique_ptr<tone_device> open_tone_device(std::int64_t t0_ns) = 0;
    // The job returns the monotonic deadline of its next run, or no_deadline.
    // Null where there are no threads (the ticks are then brought up to date
    // on demand only).
    virtual std::unique_ptr<deadline_thread> start_deadline_thread(
        std::function<std::int64_t()> job) = 0;
};

}  // namespace molpe
