// A platform for unit tests: scripted input, fixed clocks, recorded output,
// and an exit that throws instead of ending the process.
#pragma once

#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace molpe::testing {

struct program_exit {
    int code;
};

// How a shell reports a process that a signal ended.
constexpr int killed_by_signal_base = 128;

class fake_platform final : public platform {
public:
    time_of_day now{};
    std::int64_t monotonic_now_ns = 0;
    std::map<int, bool> terminals;       // handle number → is a terminal
    std::deque<read_result> byte_reads;  // an exhausted script reads as the end of input
    std::map<int, std::string> written;  // handle number → every byte written
    std::map<int, int> write_errors;     // handle number → errno of every write
    terminal_size window{80, 25};
    std::map<int, terminal_size> handle_windows;  // handle number → its own size, else window
    bool raw_mode = false;
    int raw_mode_entries = 0;
    int raw_mode_entries_allowed = 1'000;  // after these, the terminal refuses raw mode
    int leave_raw_mode_error = 0;          // errno of every leave_raw_mode; 0: none
    std::deque<std::vector<std::uint8_t>> waiting_input;  // one entry per read_waiting
    std::vector<int> waiting_timeouts_ms;                 // the limit of every read_waiting
    std::int64_t ns_per_waiting_read = 0;                 // the monotonic clock moves on by it
    std::vector<std::string> environment_entries;
    std::vector<int> exit_codes;
    bool signals_watched = false;
    int signals_restored = 0;
    int pending_end_signal = 0;
    unsigned pending_events = 0;
    int stops = 0;
    // Runs as the process stops, while it would be stopped: a test looks at
    // what the program left running then.
    std::function<void()> while_stopped;
    std::string restore_bytes;
    bool restore_line_end = false;
    std::set<std::pair<int, int>> same_files;  // handle numbers that share a file, lower first
    int same_file_error = 0;                   // errno of every same_file; 0: none
    // errno of every size of the handle; the size that comes with it is the
    // handle's all the same, so a caller that trusts it shows.
    std::map<int, int> size_errors;
    bool break_checking = true;
    std::vector<int> exit_signals;
    // Every wait: its deadline, whether it watched the input, and what
    // standard output had received when it began. A wait takes the next
    // scripted outcome, else it reaches its deadline.
    struct wait_call {
        std::int64_t deadline_ns;
        bool watch_input;
        std::string output_so_far;
    };
    std::vector<wait_call> waits;
    std::deque<wait_outcome> wait_outcomes;
    // Bytes that arrive with a scripted input outcome, for read_waiting.
    std::deque<std::vector<std::uint8_t>> input_with_wait;

    time_of_day local_time() override { return now; }
    std::int64_t monotonic_ns() override { return monotonic_now_ns; }
    void sleep_until_ns(std::int64_t deadline_ns) override {
        if (deadline_ns > monotonic_now_ns) monotonic_now_ns = deadline_ns;
    }

    bool is_terminal(std_handle handle) override { return terminals[static_cast<int>(handle)]; }
    read_result read_byte(std_handle) override {
        if (byte_reads.empty()) return {read_status::end_of_input, 0, 0};
        const read_result next = byte_reads.front();
        byte_reads.pop_front();
        return next;
    }
    call_result write_bytes(std_handle handle, std::span<const std::uint8_t> bytes) override {
        const int number = static_cast<int>(handle);
        if (const auto error = write_errors.find(number); error != write_errors.end()) {
            return {failed_call::write, error->second};
        }
        written[number].append(bytes.begin(), bytes.end());
        return {};
    }

    call_answer<terminal_size> size(std_handle handle) override {
        const int number = static_cast<int>(handle);
        const auto own = handle_windows.find(number);
        const terminal_size found = own != handle_windows.end() ? own->second : window;
        const auto error = size_errors.find(number);
        if (error == size_errors.end()) return {found, {}};
        return {found, {failed_call::ioctl, error->second}};
    }
    call_result enter_raw_mode(std_handle handle) override {
        if (!is_terminal(handle)) return {failed_call::tcgetattr, ENOTTY};
        if (raw_mode_entries >= raw_mode_entries_allowed) return {failed_call::tcsetattr, EIO};
        raw_mode = true;
        ++raw_mode_entries;
        return {};
    }
    call_result leave_raw_mode() override {
        raw_mode = false;
        if (leave_raw_mode_error != 0) return {failed_call::tcsetattr, leave_raw_mode_error};
        return {};
    }
    call_result set_break_checking(bool on) override {
        break_checking = on;
        return {};
    }
    std::size_t read_waiting(std_handle, std::vector<std::uint8_t>& buffer,
                             int timeout_ms) override {
        waiting_timeouts_ms.push_back(timeout_ms);
        monotonic_now_ns += ns_per_waiting_read;
        if (waiting_input.empty()) return 0;
        const std::vector<std::uint8_t> next = waiting_input.front();
        waiting_input.pop_front();
        buffer.insert(buffer.end(), next.begin(), next.end());
        return next.size();
    }

    std::vector<std::string> environment() override { return environment_entries; }

    void watch_signals() override { signals_watched = true; }
    void restore_signals() override { ++signals_restored; }
    int end_signal() override { return pending_end_signal; }
    unsigned take_signal_events() override { return std::exchange(pending_events, 0U); }
    bool signal_noted() override { return pending_end_signal != 0 || pending_events != 0; }
    void stop_process() override {
        ++stops;
        if (while_stopped) while_stopped();
    }
    void restore_terminal_with(std::span<const std::uint8_t> bytes) override {
        restore_bytes.assign(bytes.begin(), bytes.end());
    }
    void restore_with_line_end(bool needed) override { restore_line_end = needed; }
    call_answer<bool> same_file(std_handle first, std_handle second) override {
        // minmax of two temporaries hands back references to them: copied.
        const std::pair<int, int> ordered =
            std::minmax(static_cast<int>(first), static_cast<int>(second));
        const auto [low, high] = ordered;
        const bool same = low == high || same_files.contains({low, high});
        if (same_file_error != 0) return {same, {failed_call::fstat, same_file_error}};
        return {same, {}};
    }
    wait_outcome wait_until_ns(std::int64_t deadline_ns, std_handle, bool watch_input) override {
        waits.push_back({deadline_ns, watch_input, written[1]});
        if (!wait_outcomes.empty()) {
            const wait_outcome next = wait_outcomes.front();
            wait_outcomes.pop_front();
            if (next == wait_outcome::input && !input_with_wait.empty()) {
                waiting_input.push_front(input_with_wait.front());
                input_with_wait.pop_front();
            }
            return next;
        }
        // A wait without end ends with a key.
        if (deadline_ns < 0) return wait_outcome::input;
        if (deadline_ns > monotonic_now_ns) monotonic_now_ns = deadline_ns;
        return wait_outcome::deadline;
    }
    std::uint32_t code_offset(const void* address) override {
        return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address));
    }

    [[noreturn]] void exit(int code) override {
        exit_codes.push_back(code);
        throw program_exit{code};
    }
    [[noreturn]] void exit_by_signal(int signal) override {
        exit_signals.push_back(signal);
        throw program_exit{killed_by_signal_base + signal};
    }
};

}  // namespace molpe::testing
