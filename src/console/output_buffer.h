// Bytes on their way to one standard handle, gathered so that each flush is
// a single write.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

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

    void append(std::uint8_t byte) { bytes_.push_back(byte); }
    void append(std::span<const std::uint8_t> bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }
    void append(std::string_view text) { bytes_.insert(bytes_.end(), text.begin(), text.end()); }

    // Called after each piece of output: flushes when enough is waiting or
    // the last flush is a frame old.
    void piece_done() {
        if (bytes_.size() >= flush_bytes) {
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
    bool pending() const { return !bytes_.empty(); }
    // Every byte handed to the handle so far, for the measurements.
    std::uint64_t bytes_written() const { return bytes_written_; }

private:
    void check_clock();

    std_handles& handles_;
    clock_source& clock_;
    std_handle handle_;
    std::vector<std::uint8_t> bytes_;
    std::int64_t last_flush_ns_ = 0;
    int until_clock_check_ = clock_check_interval;
    int error_ = 0;
    std::uint64_t bytes_written_ = 0;
};

}  // namespace molpe
