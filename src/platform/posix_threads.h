// What the POSIX parts of the platform share: the monotonic clock, the mask
// that every thread of our own starts with, and the timer slack of a thread
// that must wake on time.
#pragma once

#include <signal.h>
#include <time.h>

#include <cstdint>

namespace molpe {

inline std::int64_t monotonic_now_ns() {
    constexpr std::int64_t ns_per_s = 1'000'000'000;
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * ns_per_s + now.tv_nsec;
}

// While one of these lives, the calling thread blocks every signal, so that
// a thread started meanwhile (ours or SDL's) never takes one away from the
// main thread, whose business they are.
class signals_blocked {
public:
    signals_blocked();
    ~signals_blocked();
    signals_blocked(const signals_blocked&) = delete;
    signals_blocked& operator=(const signals_blocked&) = delete;

private:
    sigset_t before_{};
};

// The kernel's default slack makes a deadline about 50 µs later than asked;
// the calling thread's waits then end as close to their deadline as it can.
void wake_on_time();

}  // namespace molpe
