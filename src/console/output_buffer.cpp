/*
 * Gathers output in memory and writes it in one go once enough waits, it grows old, or a caller
 * flushes.
 */
#include "console/output_buffer.h"

namespace molpe {

output_buffer::output_buffer(std_handles& handles, clock_source& clock, std_handle handle)
    : handles_(handles), clock_(clock), handle_(handle) {
    // Room for a full buffer plus the largest single piece of output.
    constexpr std::size_t reserve_bytes = 4 * flush_bytes;
    bytes_.reserve(reserve_bytes);
    last_flush_ns_ = clock_.monotonic_ns();
}

int output_buffer::flush() {
    // Restarts the interval even when nothing is waiting.
    last_flush_ns_ = clock_.monotonic_ns();
    until_clock_check_ = clock_check_interval;
    if (bytes_.empty()) return error_;
    const int failed = handles_.write_bytes(handle_, bytes_);
    if (failed == 0) {
        bytes_written_ += bytes_.size();
    } else if (error_ == 0) {
        // Later failures don't replace it, and later successful flushes still return it.
        error_ = failed;
    }
    bytes_.clear();
    return error_;
}

void output_buffer::check_clock() {
    until_clock_check_ = clock_check_interval;
    // Reached after 64 pieces without a flush, so slow output can wait beyond 16 ms.
    if (clock_.monotonic_ns() - last_flush_ns_ >= flush_interval_ns) flush();
}

}  // namespace molpe
