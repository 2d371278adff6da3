/*
 * Turns monotonic time into note ticks and applies the fallen ones to the attached driver in one
 * batch. Whoever comes first, through run_due_ticks, run_fallen_ticks or enter, does this in
 * catch_up under the mutex, so no tick is applied twice. start_ticks, stop_ticks and next_tick
 * take no lock themselves, so they belong between enter and leave.
 */
#include "sound/note_clock.h"

#include "platform/sound_platform.h"

namespace molpe {

note_clock::note_clock(clock_source& clock, tone_wait& wait) : clock_(clock), wait_(wait) {}

void note_clock::start_time_base() { t0_ns_ = clock_.monotonic_ns(); }

void note_clock::wake_with(deadline_thread* thread) {
    std::lock_guard<std::mutex> inside(mutex_);
    thread_ = thread;
}

std::int64_t note_clock::run_due_ticks() {
    std::lock_guard<std::mutex> inside(mutex_);
    catch_up();
    if (!running_) return no_deadline;
    const std::uint16_t ticks_left = driver_->state.ticks_left;
    // With next_tick_ 10 and 3 ticks left, ticks 10 and 11 only count down, so the deadline is
    // tick 12's.
    const std::int64_t eventful = next_tick_ + (ticks_left > 0 ? ticks_left - 1 : 0);
    return note_tick_ns(t0_ns_, eventful);
}

void note_clock::run_fallen_ticks() {
    std::unique_lock<std::mutex> inside(mutex_, std::try_to_lock);
    if (inside.owns_lock()) catch_up();
}

// The ticks that start now follow the last one that has fallen.
std::int64_t note_clock::start_ticks() {
    next_tick_ = note_tick_at(t0_ns_, clock_.monotonic_ns()) + 1;
    running_ = true;
    if (thread_ != nullptr) thread_->wake();
    return next_tick_;
}

void note_clock::stop_ticks() { running_ = false; }

std::int64_t note_clock::next_tick() {
    return running_ ? next_tick_ : note_tick_at(t0_ns_, clock_.monotonic_ns()) + 1;
}

void note_clock::enter() {
    mutex_.lock();
    catch_up();
}

void note_clock::leave() { mutex_.unlock(); }

status note_clock::wait_until_tick(std::int64_t tick) {
    return wait_.wait_until_ns(note_tick_ns(t0_ns_, tick));
}

void note_clock::catch_up() {
    if (!running_) return;
    const std::int64_t last_fallen = note_tick_at(t0_ns_, clock_.monotonic_ns());
    if (last_fallen < next_tick_) return;
    const std::int64_t first = next_tick_;
    // Moved on before the ticks run: with 5 next and 7 fallen, it becomes 8 and three ticks run.
    next_tick_ = last_fallen + 1;
    note_ticks(*driver_, first, next_tick_ - first);
}

}  // namespace molpe
