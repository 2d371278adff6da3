// The ring between the note clock and the audio callback: events come out
// in order and whole, and what finds it full is kept as the latest state,
// which nothing after it overtakes.
#include "sound/tone_event_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace molpe::testing {
namespace {

// Each field of an event differs from its neighbours', the divisor up to
// the highest one.
tone_event numbered(std::int64_t n) {
    constexpr int changes = 3;
    return {n, static_cast<tone_change>(n % changes), static_cast<std::uint16_t>(65535 - n)};
}

void expect_same(const tone_event& got, const tone_event& expected) {
    EXPECT_EQ(got.note_tick, expected.note_tick);
    EXPECT_EQ(got.change, expected.change);
    EXPECT_EQ(got.divisor, expected.divisor);
}

TEST(tone_event_ring, events_come_out_in_order_and_whole_through_many_rounds) {
    tone_event_ring ring;
    std::int64_t written = 0;
    std::int64_t read = 0;
    // Batches of a size prime to the capacity, so that every slot is the
    // ring's first and last in turn.
    constexpr std::int64_t batch = 333;
    while (read < 5 * static_cast<std::int64_t>(tone_event_ring::capacity)) {
        for (std::int64_t i = 0; i < batch; ++i) ASSERT_TRUE(ring.push(numbered(written++)));
        tone_event event;
        while (ring.peek(event)) {
            expect_same(event, numbered(read++));
            ring.pop();
        }
        ASSERT_EQ(read, written);
    }
    EXPECT_EQ(ring.dropped(), 0u);
    tone_event none;
    EXPECT_FALSE(ring.take_overflow(none));
}

TEST(tone_event_ring, what_finds_it_full_comes_once_as_the_latest_and_nothing_overtakes_it) {
    tone_event_ring ring;
    const auto capacity = static_cast<std::int64_t>(tone_event_ring::capacity);
    for (std::int64_t i = 0; i < capacity; ++i) ASSERT_TRUE(ring.push(numbered(i)));
    EXPECT_FALSE(ring.push(numbered(capacity)));
    tone_event event;
    ASSERT_TRUE(ring.peek(event));
    ring.pop();
    // A slot is free, but the state that waits came first.
    EXPECT_FALSE(ring.push(numbered(capacity + 1)));
    EXPECT_EQ(ring.dropped(), 2u);
    for (std::int64_t i = 1; i < capacity; ++i) {
        ASSERT_TRUE(ring.peek(event));
        expect_same(event, numbered(i));
        ring.pop();
    }
    ASSERT_TRUE(ring.take_overflow(event));
    expect_same(event, numbered(capacity + 1));
    EXPECT_FALSE(ring.take_overflow(event));
    EXPECT_EQ(ring.resyncs(), 1u);
    // Taken up, the ring carries events again.
    EXPECT_TRUE(ring.push(numbered(capacity + 2)));
    ASSERT_TRUE(ring.peek(event));
    expect_same(event, numbered(capacity + 2));
}

// The consumer found the ring empty, and before it looks at the overflow
// the producer fills the ring and overflows it again: what the ring holds
// still comes first.
TEST(tone_event_ring, a_ring_that_filled_again_comes_before_the_state_that_overflowed) {
    tone_event_ring ring;
    tone_event event;
    ASSERT_FALSE(ring.peek(event));
    const auto capacity = static_cast<std::int64_t>(tone_event_ring::capacity);
    for (std::int64_t i = 0; i < capacity; ++i) ASSERT_TRUE(ring.push(numbered(i)));
    EXPECT_FALSE(ring.push(numbered(capacity)));
    EXPECT_FALSE(ring.take_overflow(event));
    for (std::int64_t i = 0; i < capacity; ++i) {
        ASSERT_TRUE(ring.peek(event));
        ring.pop();
    }
    ASSERT_TRUE(ring.take_overflow(event));
    expect_same(event, numbered(capacity));
}

// The note clock and the callback on threads of their own, the producer
// far faster: whatever the consumer reads comes in order, and the last
// thing it reads is the last event written.
TEST(tone_event_ring, a_producer_and_a_consumer_on_their_own_threads_end_on_the_last_event) {
    constexpr std::int64_t events = 200'000;
    tone_event_ring ring;
    std::atomic<bool> done{false};
    std::thread producer([&ring, &done] {
        for (std::int64_t i = 0; i < events; ++i) static_cast<void>(ring.push(numbered(i)));
        done.store(true, std::memory_order_release);
    });
    std::int64_t last = -1;
    bool in_order = true;
    auto read_all = [&] {
        tone_event event;
        while (ring.peek(event)) {
            in_order = in_order && event.note_tick > last;
            last = event.note_tick;
            ring.pop();
        }
        if (ring.take_overflow(event)) {
            in_order = in_order && event.note_tick > last;
            last = event.note_tick;
        }
    };
    while (!done.load(std::memory_order_acquire)) read_all();
    producer.join();
    read_all();
    EXPECT_TRUE(in_order);
    EXPECT_EQ(last, events - 1);
}

}  // namespace
}  // namespace molpe::testing
