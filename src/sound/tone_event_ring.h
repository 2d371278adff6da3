// The tone events that the note clock hands to the audio callback, stamped
// in note ticks, and the lock-free ring they travel through.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace molpe {

enum class tone_change : std::uint8_t { on, pitch, off };

struct tone_event {
    std::int64_t note_tick = 0;
    tone_change change = tone_change::off;
    std::uint16_t divisor = 0;
};

// Lock-free, one producer (the note clock, inside its critical section) and
// one consumer (the audio callback). The producer must never wait for the
// callback, so an event that finds the ring full is kept as the latest
// state instead, and the consumer takes that state up once it has read the
// ring empty: nothing that ends a tone or changes its pitch is lost
// silently, and each such resync is counted.
class tone_event_ring {
public:
    // A full note queue is 38 records, at most a few events each, between
    // two callbacks; this holds seconds of the densest stream.
    static constexpr std::size_t capacity = 1024;

    bool push(const tone_event& event);
    // The oldest event, left in the ring; false when there is none.
    bool peek(tone_event& event) const;
    void pop();
    // With the ring read empty: the state that the events which did not fit
    // left behind, once; false when none are pending.
    bool take_overflow(tone_event& latest);
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
    std::uint64_t resyncs() const { return resyncs_; }

private:
    std::array<tone_event, capacity> events_{};
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> read_{0};
    std::atomic<std::uint64_t> dropped_{0};
    // The latest event that did not fit, under a sequence count: odd while
    // the producer writes it.
    std::atomic<std::uint64_t> overflow_sequence_{0};
    std::atomic<std::int64_t> overflow_tick_{0};
    std::atomic<std::uint32_t> overflow_change_{0};
    std::atomic<std::uint64_t> overflow_acknowledged_{0};
    std::uint64_t resyncs_ = 0;  // the consumer's own count
};

}  // namespace molpe
