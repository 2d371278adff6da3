// The note queue's ring: byte by byte, wrapping, and the limit above 187.
#include "sound/note_queue.h"

#include <gtest/gtest.h>

namespace molpe::testing {
namespace {

// q works on the bytes of block, so block must be declared first and outlive it. The block starts
// zeroed, which lets a test see a stray write as a byte that is not 0.
struct ring_rig {
    queue_block block{};
    note_queue q{block.data()};
};

TEST(note_queue, it_holds_38_records_and_refuses_above_187_bytes) {
    ring_rig r;
    int accepted = 0;
    // A record takes 5 bytes. After 37 records the count is 185, not yet above 187, so one more
    // goes in and brings it to 190; only then is the queue full.
    while (!queue_full(r.q)) {
        put_record(r.q, {1, static_cast<std::uint16_t>(accepted), 2711});
        ++accepted;
    }
    EXPECT_EQ(accepted, 38);
    EXPECT_EQ(r.q.byte_count, 190);
    // The bytes after the ring are never touched.
    for (std::size_t i = note_queue_bytes; i < queue_block_bytes; ++i) EXPECT_EQ(r.block[i], 0);
}

TEST(note_queue, a_record_may_wrap_from_the_last_byte_to_the_first) {
    ring_rig r;
    // Both positions move together while the byte count stays 0, so the queue is still empty but
    // its next record has just two bytes left before the end.
    r.q.read_position = r.q.write_position = note_queue_bytes - 2;
    const note_record wrapping{1, 0x1234, 0xABCD};
    put_record(r.q, wrapping);
    EXPECT_EQ(r.q.write_position, 3);
    EXPECT_EQ(r.block[note_queue_bytes - 2], 1);
    EXPECT_EQ(r.block[note_queue_bytes - 1], 0x34);
    EXPECT_EQ(r.block[0], 0x12);
    EXPECT_EQ(r.block[1], 0xCD);
    EXPECT_EQ(r.block[2], 0xAB);
    EXPECT_EQ(take_record(r.q), wrapping);
    EXPECT_TRUE(queue_empty(r.q));
}

TEST(note_queue, records_come_out_in_order_through_many_rounds_of_the_ring) {
    ring_rig r;
    std::uint16_t next_in = 0;
    std::uint16_t next_out = 0;
    // Each round leaves one record more behind until the queue fills. From then on two go in and
    // two come out per round, so the test runs on both a filling and a full ring.
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 3 && !queue_full(r.q); ++i, ++next_in) {
            put_record(r.q, {1, next_in, static_cast<std::uint16_t>(next_in * 7)});
        }
        for (int i = 0; i < 2 && !queue_empty(r.q); ++i, ++next_out) {
            ASSERT_EQ(take_record(r.q),
                      (note_record{1, next_out, static_cast<std::uint16_t>(next_out * 7)}));
        }
    }
    EXPECT_GT(next_out, 300);
}

}  // namespace
}  // namespace molpe::testing
