#include "platform/posix_threads.h"

#include <pthread.h>
#include <sys/prctl.h>

namespace molpe {

namespace {

constexpr unsigned long least_timer_slack_ns = 1;

// clang-format off
constexpr int handled_by_main[] = {
    SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,             // the end signals
    SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGWINCH,   // job control and the size
    SIGPIPE,                                        // ignored; a failed write is main's to see
    SIGUSR1, SIGUSR2,                               // fatal, from outside
};
// clang-format on

}  // namespace

sigset_t main_thread_signals() {
    sigset_t handled;
    sigemptyset(&handled);
    for (const int signal : handled_by_main) sigaddset(&handled, signal);
    return handled;
}

main_thread_signals_blocked::main_thread_signals_blocked() {
    const sigset_t handled = main_thread_signals();
    pthread_sigmask(SIG_BLOCK, &handled, &before_);
}

main_thread_signals_blocked::~main_thread_signals_blocked() {
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

void wake_on_time() { ::prctl(PR_SET_TIMERSLACK, least_timer_slack_ns); }

}  // namespace molpe
