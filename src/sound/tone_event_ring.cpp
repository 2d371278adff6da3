#include "sound/tone_event_ring.h"

namespace molpe {

namespace {

std::uint32_t packed(const tone_event& event) {
    return (static_cast<std::uint32_t>(event.change) << 16) | event.divisor;
}

}  // namespace

bool tone_event_ring::push(const tone_event& event) {
    const std::uint64_t written = written_.load(std::memory_order_relaxed);
    const std::uint64_t sequence = overflow_sequence_.load(std::memory_order_relaxed);
    // Once an event has gone to the overflow slot, the ones after it follow
    // it there until the consumer has taken it, so that none overtakes it.
    const bool overflow_pending =
        sequence != overflow_acknowledged_.load(std::memory_order_acquire);
    if (!overflow_pending && written - read_.load(std::memory_order_acquire) < capacity) {
        events_[written % capacity] = event;
        written_.store(written + 1, std::memory_order_release);
        return true;
    }
    dropped_.fetch_add(1, std::memory_order_relaxed);
    overflow_sequence_.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    overflow_tick_.store(event.note_tick, std::memory_order_relaxed);
    overflow_change_.store(packed(event), std::memory_order_relaxed);
    overflow_sequence_.store(sequence + 2, std::memory_order_release);
    return false;
}

bool tone_event_ring::peek(tone_event& event) const {
    const std::uint64_t read = read_.load(std::memory_order_relaxed);
    if (read == written_.load(std::memory_order_acquire)) return false;
    event = events_[read % capacity];
    return true;
}

void tone_event_ring::pop() {
    read_.store(read_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

bool tone_event_ring::take_overflow(tone_event& latest) {
    const std::uint64_t before = overflow_sequence_.load(std::memory_order_acquire);
    if (before == overflow_acknowledged_.load(std::memory_order_relaxed) || (before & 1) != 0) {
        return false;
    }
    // The ring may have filled again since the consumer found it empty, and
    // what it holds came before this state.
    if (read_.load(std::memory_order_relaxed) != written_.load(std::memory_order_acquire)) {
        return false;
    }
    const std::int64_t tick = overflow_tick_.load(std::memory_order_relaxed);
    const std::uint32_t change = overflow_change_.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    // The producer wrote meanwhile: the next callback reads the newer one.
    if (overflow_sequence_.load(std::memory_order_relaxed) != before) return false;
    latest = {tick, static_cast<tone_change>(change >> 16), static_cast<std::uint16_t>(change)};
    overflow_acknowledged_.store(before, std::memory_order_release);
    ++resyncs_;
    return true;
}

}  // namespace molpe
