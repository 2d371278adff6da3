/*
 * Turns monotonic time into tick numbers and applies the ticks due in one batch, under the mutex,
 * whenever a caller gets in.
 */
#include "sound/note_clock.h"

namespace molpe {

note_clock::note_clock(clock_source& clock) : clock_(clock) {}

void note_clock::start_time_base() { t0_ns_ = clock_.monotonic_ns(); }

void note_clock::run_fallen_ticks() {
    std::unique_lock<std::mutex> inside(mutex_, std::try_to_lock);
    if (inside.owns_lock()) catch_up();
}

// The ticks that start now follow the last one that has fallen.
std::int64_t note_clock::start_ticks() {
    next_tick_ = note_tick_at(t0_ns_, clock_.monotonic_ns()) + 1;
    running_ = true;
    return next_tick_;
}

void note_clock::stop_ticks() { running_ = false; }

std::int64_t note_clock::next_tick() {
    // While stopped, next_tick_ is stale, so the number comes from the time.
    return running_ ? next_tick_ : note_tick_at(t0_ns_, clock_.monotonic_ns()) + 1;
}

void note_clock::enter() {
    mutex_.lock();
    catch_up();
}

void note_clock::leave() { mutex_.unlock(); }

std::int64_t note_clock::tick_time_ns(std::int64_t tick) { return note_tick_ns(t0_ns_, tick); }

void note_clock::catch_up() {
    if (!running_) return;
    const std::int64_t last_fallen = note_tick_at(t0_ns_, clock_.monotonic_ns());
    if (last_fallen < next_tick_) return;
    const std::int64_t first = next_tick_;
    next_tick_ = last_fallen + 1;
    // With next_tick_ 5 and last_fallen 8, ticks 5 to 8 run as a count of 4; the mutex is held and
    // not recursive, so they must not call enter.
    note_ticks(*driver_, first, next_tick_ - first);
}

}  // namespace molpe
