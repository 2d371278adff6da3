// The one interface between molpe and the operating system.
//
// Every subsystem receives the narrow part it needs by reference; the POSIX
// implementation lives beside this file and the tests use a fake that
// scripts input, fixes the clocks and records what goes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace molpe {

struct time_of_day {
    int hours = 0;       // 0..23
    int minutes = 0;     // 0..59
    int seconds = 0;     // 0..59
    int hundredths = 0;  // 0..99
};

class clock_source {
public:
    virtual ~clock_source() = default;
    // Local wall-clock time, truncated to whole hundredths.
    virtual time_of_day local_time() = 0;
    // CLOCK_MONOTONIC in nanoseconds.
    virtual std::int64_t monotonic_ns() = 0;
    // Sleeps until the monotonic clock reaches the deadline; returns at once
    // when it already has.
    virtual void sleep_until_ns(std::int64_t deadline_ns) = 0;
};

enum class std_handle : int { input = 0, output = 1, error = 2 };

// The outcome of a blocking one-byte read.
enum class read_status { byte, end_of_input, failed };
struct read_result {
    read_status status = read_status::end_of_input;
    std::uint8_t byte = 0;
    int error = 0;  // errno of a failed read
};

class std_handles {
public:
    virtual ~std_handles() = default;
    virtual bool is_terminal(std_handle handle) = 0;
    // One blocking read of one byte. Once end signals are watched, one that
    // comes meanwhile makes it return failed (EINTR) instead of waiting on.
    virtual read_result read_byte(std_handle handle) = 0;
    // Writes all the bytes, retrying partial writes, EINTR and EAGAIN.
    // Returns 0, or the errno of the write that failed.
    virtual int write_bytes(std_handle handle, std::span<const std::uint8_t> bytes) = 0;
};

struct terminal_size {
    int columns = 0;
    int rows = 0;
};

class terminal_control {
public:
    virtual ~terminal_control() = default;
    // The window size of the terminal on the handle; {0, 0} when unknown.
    virtual terminal_size size(std_handle handle) = 0;
    // Saves the terminal's settings and switches it to raw input (no
    // canonical mode, echo, signals or flow control; reads never wait).
    // The change takes effect at once, so type-ahead survives. Returns
    // false when the handle is no terminal or the change failed.
    virtual bool enter_raw_mode(std_handle handle) = 0;
    // Gives back the saved settings after the pending output has drained.
    virtual void leave_raw_mode() = 0;
    // Waits at most timeout_ms (0: not at all) for input, then appends every
    // byte that is waiting to the buffer; returns how many were appended.
    virtual std::size_t read_waiting(std_handle handle, std::vector<std::uint8_t>& buffer,
                                     int timeout_ms) = 0;
};

class environment_source {
public:
    virtual ~environment_source() = default;
    // The process environment, "NAME=value" entries in their order.
    virtual std::vector<std::string> environment() = 0;
};

class signal_watch {
public:
    virtual ~signal_watch() = default;
    // From now on the signals that ask the program to end (SIGINT, SIGTERM,
    // SIGHUP, SIGQUIT) are only noted, so that the program can end in
    // order; one that was ignored at the start stays ignored. SIGPIPE is
    // ignored, so that a write to a closed pipe fails like any other.
    virtual void watch_end_signals() = 0;
    // The first such signal that has come, 0 while none has.
    virtual int end_signal() = 0;
};

class process_control {
public:
    virtual ~process_control() = default;
    // Ends the process with the exit code. Nothing else in molpe ends it.
    [[noreturn]] virtual void exit(int code) = 0;
    // Ends the process by the signal's default action, so that whoever
    // started it sees that the signal ended it.
    [[noreturn]] virtual void exit_by_signal(int signal) = 0;
};

class platform : public clock_source,
                 public std_handles,
                 public terminal_control,
                 public environment_source,
                 public signal_watch,
                 public process_control {};

}  // namespace molpe
