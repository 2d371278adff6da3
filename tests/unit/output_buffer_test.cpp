/*
 * Tests when output_buffer passes its bytes on and what it reports when a write fails. The fixture
 * gives it a platform that records the size of each write and a fake clock that moves only when a
 * test moves it, so the limits on size and age can be hit exactly. Most steps go through piece,
 * which appends text and then marks the piece as done.
 */
#include "console/screen/output_buffer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace molpe {
namespace {

// Counts the writes that reach the handle.
class counting_platform final : public std_handles {
public:
    std::vector<std::size_t> writes;
    int error = 0;
    bool is_terminal(std_handle) override { return true; }
    read_result read_byte(std_handle) override { return {}; }
    // The size is noted before the error is returned, so a refused write counts as an attempt too.
    call_result write_bytes(std_handle, std::span<const std::uint8_t> bytes) override {
        writes.push_back(bytes.size());
        if (error != 0) return {failed_call::write, error};
        return {};
    }
    call_answer<bool> same_file(std_handle, std_handle) override { return {}; }
};

// output is built from handles and clock, so it must stay declared after them.
struct output_buffer_test : ::testing::Test {
    testing::fake_platform clock;
    counting_platform handles;
    output_buffer output{handles, clock, std_handle::output};

    // One piece of output of the size, as a display makes it.
    void piece(std::size_t bytes) {
        output.append(std::string(bytes, 'x'));
        output.piece_done();
    }
};

TEST_F(output_buffer_test, small_pieces_wait_for_the_flush_and_go_out_in_one_write) {
    for (int i = 0; i < 10; ++i) piece(3);
    EXPECT_TRUE(handles.writes.empty());
    EXPECT_EQ(output.flush(), 0);
    EXPECT_EQ(handles.writes, std::vector<std::size_t>{30});
    EXPECT_EQ(output.flush(), 0);
    EXPECT_EQ(handles.writes.size(), 1U) << "nothing waiting, nothing written";
}

TEST_F(output_buffer_test, a_few_kib_waiting_are_flushed) {
    // The loop stops with less than flush_bytes waiting, but by no more than 100, so one further
    // piece reaches the limit. With a limit of 4096, for example, 40 pieces make 4000 and the next
    // makes 4100.
    for (std::size_t sent = 0; sent < output_buffer::flush_bytes - 100; sent += 100) piece(100);
    EXPECT_TRUE(handles.writes.empty());
    piece(100);
    ASSERT_EQ(handles.writes.size(), 1U);
    EXPECT_GE(handles.writes[0], output_buffer::flush_bytes);
}

// A frame at 60 Hz is about 16 ms: text held longer would look like a stall.
TEST_F(output_buffer_test, output_older_than_a_frame_is_flushed_at_the_next_clock_check) {
    constexpr std::int64_t frame_ns = 16'000'000;
    piece(1);
    clock.monotonic_now_ns += frame_ns - 1;
    // Together with the piece above, this makes exactly clock_check_interval pieces, so the last
    // one looks at the clock, 1 ns too early.
    for (int i = 1; i < output_buffer::clock_check_interval; ++i) piece(1);
    EXPECT_TRUE(handles.writes.empty()) << "checked, but not old enough yet";
    clock.monotonic_now_ns += 1;
    // The count towards the next check has started again, so these pieces stop one short of it.
    for (int i = 1; i < output_buffer::clock_check_interval; ++i) piece(1);
    EXPECT_TRUE(handles.writes.empty()) << "old enough, but not checked yet";
    piece(1);
    EXPECT_EQ(handles.writes.size(), 1U);
}

TEST_F(output_buffer_test, a_piece_larger_than_the_buffer_goes_out_whole_and_in_order) {
    testing::fake_platform os;
    // The fixture's handles keep only sizes, so this test uses a fake platform that keeps the
    // bytes, as both handles and clock.
    output_buffer big{os, os, std_handle::output};
    std::string piece;
    // The repeating alphabet makes a lost or swapped stretch show up in the comparison.
    for (int i = 0; i < 70'000; ++i) piece += static_cast<char>('a' + i % 26);
    big.append(std::string_view("<"));
    big.append(piece);
    big.append(std::string_view(">"));
    big.flush();
    EXPECT_EQ(os.written[1], "<" + piece + ">");
}

TEST_F(output_buffer_test, the_first_failure_is_kept_and_reported) {
    handles.error = EIO;
    piece(5);
    EXPECT_EQ(output.flush(), EIO);
    handles.error = 0;
    piece(5);
    EXPECT_EQ(output.flush(), EIO) << "a later success does not hide the failure";
    EXPECT_EQ(output.error(), EIO);
    // Only the second piece counts: the 5 bytes of the failed write are not in the total.
    EXPECT_EQ(output.bytes_written(), 5U);
}

TEST_F(output_buffer_test, a_later_failure_with_another_errno_keeps_the_first) {
    handles.error = ENOSPC;
    piece(5);
    EXPECT_EQ(output.flush(), ENOSPC);
    handles.error = EIO;
    piece(5);
    EXPECT_EQ(output.flush(), ENOSPC);
    EXPECT_EQ(output.error(), ENOSPC);
    EXPECT_EQ(handles.writes.size(), 2U) << "the later bytes were still tried";
    EXPECT_EQ(output.bytes_written(), 0U);
}

}  // namespace
}  // namespace molpe
