#include "platform/posix_threads.h"

#include <pthread.h>
#include <sys/prctl.h>

namespace molpe {

namespace {

constexpr unsigned long least_timer_slack_ns = 1;

}  // namespace

signals_blocked::signals_blocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before_);
}

signals_blocked::~signals_blocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

void wake_on_time() { ::prctl(PR_SET_TIMERSLACK, least_timer_slack_ns); }

}  // namespace molpe
