/*
 * Gathers output bytes in a fixed array and writes them to one standard handle when the array is
 * full, when a finished piece leaves enough waiting, or when the last flush is too old. The first
 * write error sticks, and write_failure turns it into a status.
 */
#include "console/screen/output_buffer.h"

#include <algorithm>
#include <cerrno>

namespace molpe {

namespace {

constexpr std::uint16_t device_io_error = numbered_error(57);
constexpr std::uint16_t device_unavailable = numbered_error(68);
constexpr std::uint16_t access_denied = numbered_error(70);

}  // namespace

status write_failure(int error) {
    switch (error) {
        case 0:
            return status::ok();
        case EACCES:
        case EPERM:
        case EROFS:
            return status::error(access_denied);
        case ENXIO:
        case ENODEV:
            return status::error(device_unavailable);
        default:
            return status::error(device_io_error);
    }
}

output_buffer::output_buffer(std_handles& handles, clock_source& clock, std_handle handle)
    : handles_(handles), clock_(clock), handle_(handle) {
    last_flush_ns_ = clock_.monotonic_ns();
}

// Flushing before the part is measured leaves room for at least one byte on each pass, so the loop
// ends.
void output_buffer::append_in_parts(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        if (used_ == capacity_bytes) flush();
        const std::size_t part = std::min(bytes.size(), capacity_bytes - used_);
        std::memcpy(bytes_.data() + used_, bytes.data(), part);
        used_ += part;
        bytes = bytes.subspan(part);
    }
}

int output_buffer::flush() {
    last_flush_ns_ = clock_.monotonic_ns();
    until_clock_check_ = clock_check_interval;
    if (used_ == 0) return error_;
    const call_result written = handles_.write_bytes(handle_, std::span(bytes_.data(), used_));
    if (written.ok()) {
        bytes_written_ += used_;
    } else if (error_ == 0) {
        error_ = written.error;
    }
    // Emptied after a failed write too, or a full array would have no room for the next append.
    used_ = 0;
    return error_;
}

void output_buffer::check_clock() {
    // piece_done acts when the countdown is exactly 0, so it has to start again even if no flush
    // follows.
    until_clock_check_ = clock_check_interval;
    if (clock_.monotonic_ns() - last_flush_ns_ >= flush_interval_ns) flush();
}

}  // namespace molpe
