// What the POSIX parts of the platform share: the monotonic clock, the mask
// that every thread besides the main one runs with, and the timer slack of a
// thread that must wake on time.
#pragma once

#include <signal.h>
#include <time.h>

#include <cstdint>

#include "base/time_units.h"

namespace molpe {

inline std::int64_t monotonic_now_ns() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * ns_per_second + now.tv_nsec;
}

// The asynchronous signals that the main thread handles. Every other thread
// blocks them, so that they always reach the main thread, whose business
// they are. The synchronous ones (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
// SIGTRAP, SIGSYS) are never among them: a fault in any thread must reach
// the handler that gives the terminal back.
sigset_t main_thread_signals();

// While one of these lives, the calling thread blocks main_thread_signals(),
// so that a thread started meanwhile (ours, or one that SDL starts from it)
// inherits that mask.
class main_thread_signals_blocked {
public:
    main_thread_signals_blocked();
    ~main_thread_signals_blocked();
    main_thread_signals_blocked(const main_thread_signals_blocked&) = delete;
    main_thread_signals_blocked& operator=(const main_thread_signals_blocked&) = delete;

private:
    sigset_t before_{};
};

// The kernel's default slack makes a deadline about 50 µs later than asked;
// the calling thread's waits then end as close to their deadline as it can.
void wake_on_time();

}  // namespace molpe
