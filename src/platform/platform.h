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
// interrupted: a signal was noted meanwhile, and nothing was read.
enum class read_status { byte, end_of_input, failed, interrupted };
struct read_result {
    read_status status = read_status::end_of_input;
    std::uint8_t byte = 0;
    int error = 0;  // errno of a failed read
};

// The call to the operating system that failed, by its own name, as
// termbox2 names each terminal call that fails; none while all went well.
enum class failed_call : std::uint8_t { none, tcgetattr, tcsetattr, write, fstat, ioctl };

// What a platform call that can fail returns: which call failed, and the
// errno it failed with. The caller decides what the failure means.
struct [[nodiscard]] call_result {
    failed_call call = failed_call::none;
    int error = 0;  // the errno of the failed call

    bool ok() const { return call == failed_call::none; }
};

// What a platform call that asks the system something returns: the answer,
// which means nothing when the call failed, and whether it did.
template <typename value>
struct [[nodiscard]] call_answer {
    value answer{};
    call_result asked;

    bool ok() const { return asked.ok(); }
};

class std_handles {
public:
    virtual ~std_handles() = default;
    virtual bool is_terminal(std_handle handle) = 0;
    // One blocking read of one byte. Once signals are watched, one that is
    // noted meanwhile makes it return interrupted instead of waiting on.
    virtual read_result read_byte(std_handle handle) = 0;
    // Writes all the bytes, retrying partial writes, EINTR and EAGAIN.
    // Returns the write that failed with its errno, if one did. Once an end
    // signal has come, the writes wait for room a short time in all, then
    // fail with EINTR, so that output that stops taking bytes cannot hold
    // the end; a terminal that stalled so drops the text it has not shown
    // yet, and what the end writes after that gets through.
    virtual call_result write_bytes(std_handle handle, std::span<const std::uint8_t> bytes) = 0;
    // Whether the two handles are the same file or terminal; the fstat that
    // failed, if one did.
    virtual call_answer<bool> same_file(std_handle first, std_handle second) = 0;
};

struct terminal_size {
    int columns = 0;
    int rows = 0;
};

class terminal_control {
public:
    virtual ~terminal_control() = default;
    // The window size of the terminal on the handle, {0, 0} when the
    // terminal does not know it; the ioctl that failed, if it did.
    virtual call_answer<terminal_size> size(std_handle handle) = 0;
    // Saves the terminal's settings and switches it to raw input (no
    // canonical mode, echo, signals or flow control; reads never wait).
    // The change takes effect at once, so type-ahead survives. Called again
    // (after leave_raw_mode, or to take the terminal back from a shell that
    // changed it), it starts from the settings saved the first time.
    // Returns the call that failed: tcgetattr (ENOTTY for a handle that is
    // no terminal) or tcsetattr.
    virtual call_result enter_raw_mode(std_handle handle) = 0;
    // Gives back the saved settings after the pending output has drained;
    // once an end signal has come, at once, since a terminal that stops
    // reading would never drain it. Raw mode counts as off afterwards,
    // even when the tcsetattr that it returns failed.
    virtual call_result leave_raw_mode() = 0;
    // Break checking: with it off, the keys that send signals (Ctrl+C,
    // Ctrl+\, Ctrl+Z) are bytes like any other while raw mode is on.
    virtual call_result set_break_checking(bool on) = 0;
    // Waits at most timeout_ms (0: not at all) for input, then appends every
    // byte that is waiting to the buffer; returns how many were appended.
    // A signal meanwhile does not make the wait any longer.
    // A terminal that has hung up is noted as the event input_hung_up.
    virtual std::size_t read_waiting(std_handle handle, std::vector<std::uint8_t>& buffer,
                                     int timeout_ms) = 0;
};

class environment_source {
public:
    virtual ~environment_source() = default;
    // The process environment, "NAME=value" entries in their order.
    virtual std::vector<std::string> environment() = 0;
};

// What a signal handler noted besides an end: the user suspended the job,
// it was continued, or the terminal changed its size.
enum signal_event : unsigned {
    suspend_requested = 1U << 0,
    resumed = 1U << 1,
    resized = 1U << 2,
    // The terminal on standard input has hung up: its input has ended.
    input_hung_up = 1U << 3,
};

// Why a wait for input returned.
enum class wait_outcome { input, deadline, signal };

class signal_watch {
public:
    virtual ~signal_watch() = default;
    // From now on the signals that ask the program to end (SIGINT, SIGTERM,
    // SIGHUP, SIGQUIT) are only noted, so that the program can end in
    // order; one that was ignored at the start stays ignored. SIGTSTP,
    // SIGCONT and SIGWINCH are noted as signal events. SIGPIPE is ignored,
    // so that a write to a closed pipe fails like any other. Every signal
    // that would end the process at once first gives the terminal back with
    // the bytes that restore_terminal_with names.
    virtual void watch_signals() = 0;
    // The handlers that were there before watch_signals, back again.
    virtual void restore_signals() = 0;
    // The first end signal that has come, 0 while none has.
    virtual int end_signal() = 0;
    // The signal events noted since the last call, as signal_event bits.
    virtual unsigned take_signal_events() = 0;
    // Whether an end signal or a signal event has been noted: a look cheap
    // enough for every cycle of the generator, which takes nothing.
    virtual bool signal_noted() = 0;
    // Stops the process as SIGTSTP does by default; returns once it runs on.
    virtual void stop_process() = 0;
    // What a handler writes to standard output before the process dies of a
    // signal: the control sequences that give the terminal its own state
    // back. Empty: nothing is written.
    virtual void restore_terminal_with(std::span<const std::uint8_t> bytes) = 0;
    // Whether those bytes end with a new line, for a cursor that stands
    // right of column 1, so that the shell's prompt gets a line of its own.
    virtual void restore_with_line_end(bool needed) = 0;
    // Waits until the handle has input (when watch_input is set), an end
    // signal or a signal event comes, or the monotonic clock reaches the
    // deadline; a negative deadline waits without end.
    virtual wait_outcome wait_until_ns(std::int64_t deadline_ns, std_handle handle,
                                       bool watch_input) = 0;
};

class process_control {
public:
    virtual ~process_control() = default;
    // Where the code address lies in the program's image: the same from run
    // to run of one build.
    virtual std::uint32_t code_offset(const void* address) = 0;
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
