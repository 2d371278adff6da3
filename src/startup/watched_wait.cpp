// The one place where the program waits with the keys watched, and where
// it acts on the signals that a poll or a wait has noted.
#include "startup/program.h"

namespace molpe {

status watched_wait(program& p, std::int64_t deadline_ns) {
    MOLPE_PASS_UP(p.console.flush());
    for (;;) {
        const keyboard_answer waited = wait_until(p.keys, p.os, deadline_ns);
        if (!waited.interrupted) {
            MOLPE_PASS_UP(waited.result);
            break;
        }
        MOLPE_PASS_UP(act_on_signals(p));
    }
    // The wait left nothing to send; without this, the next piece of text
    // would find the last flush a frame old and go out on its own. A write
    // that fails here is kept by the console, and the next text reports it.
    static_cast<void>(p.console.flush());
    return status::ok();
}

status act_on_signals(program& p) {
    if (p.os.end_signal() != 0) return status::end_signal();
    unsigned events = p.os.take_signal_events();
    if (events == 0) return status::ok();
    // A terminal that hung up sends no more keys: its input has ended.
    if ((events & input_hung_up) != 0) return status::end_of_input();
    if ((events & suspend_requested) != 0) {
        p.sound.silence();
        MOLPE_PASS_UP(p.console.suspend());
        p.os.stop_process();
        MOLPE_PASS_UP(p.console.resume());
        // The continue that woke the job is answered already.
        events = (events | p.os.take_signal_events()) & ~static_cast<unsigned>(resumed);
        if (p.os.end_signal() != 0) return status::end_signal();
    }
    if ((events & resumed) != 0) MOLPE_PASS_UP(p.console.resume());
    if ((events & resized) != 0) MOLPE_PASS_UP(p.console.resize());
    return status::ok();
}

}  // namespace molpe
