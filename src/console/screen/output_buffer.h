// Bytes on their way to one standard handle, gathered so that each flush is
// a single write.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "base/status.h"
#include "platform/platform.h"

namespace molpe {

class output_buffer {
public:
    // A flush once this much is waiting keeps each write within what a
    // terminal takes in one go.
    static constexpr std::size_t flush_bytes = 4096;
    // Output that waits longer than a frame would look like a stall.
    static constexpr std::int64_t flush_interval_ns = 16'000'000;
    // Reading the clock costs about as much as a whole cycle of the
    // generator, so only every so many pieces of output look at it.
    static constexpr int clock_check_interval = 64;

    output_buffer(std_handles& handles, clock_source& clock, std_handle handle);

    void append(std::uint8_t byte) {
        if (used_ == capacity_bytes) flush();
        bytes_[used_++] = byte;
    }
    void append(std::span<const std::uint8_t> bytes) {
        if (bytes.size() <= capacity_bytes - used_) {
            std::memcpy(bytes_.data() + used_, bytes.data(), bytes.size());
            used_ += bytes.size();
        } else {
            append_in_parts(bytes);
        }
    }
    void append(std::string_view text) {
        append(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    // Called after each piece of output: flushes when enough is waiting or
    // the last flush is a frame old.
    void piece_done() {
        if (used_ >= flush_bytes) {
            flush();
        } else if (--until_clock_check_ == 0) {
            check_clock();
        }
    }

    // Writes what is waiting in one write. Returns 0, or the errno of the
    // first write that failed; the bytes of a failed write are given up.
    int flush();
    // 0 while every write has succeeded, else the errno of the first failure.
    int error() const { return error_; }
    bool pending() const { return used_ != 0; }
    // Every byte handed to the handle so far, for the measurements.
    std::uint64_t bytes_written() const { return bytes_written_; }

private:
    // Room for a full buffer plus the largest piece of output a display
    // makes at once (a row repainted cell by cell).
    static constexpr std::size_t capacity_bytes = 4 * flush_bytes;

    void check_clock();
    void append_in_parts(std::span<const std::uint8_t> bytes);

    std_handles& handles_;
    clock_source& clock_;
    std_handle handle_;
    std::array<std::uint8_t, capacity_bytes> bytes_;
    std::size_t used_ = 0;
    std::int64_t last_flush_ns_ = 0;
    int until_clock_check_ = clock_check_interval;
    int error_ = 0;
    std::uint64_t bytes_written_ = 0;
};

// A failed write of redirected standard output is a device failure: the
// numbered error of its errno. Ok while every write has succeeded.
status write_failure(int error);
inline status write_status(const output_buffer& output) {
    return output.error() == 0 ? status::ok() : write_failure(output.error());
}

}  // namespace molpe
