// A platform for unit tests: scripted input, fixed clocks, recorded output,
// and an exit that throws instead of ending the process.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace molpe::testing {

struct program_exit {
    int code;
};

class fake_platform final : public platform {
public:
    time_of_day now{};
    std::int64_t monotonic_now_ns = 0;
    std::map<int, bool> terminals;       // handle number → is a terminal
    std::deque<read_result> byte_reads;  // an exhausted script reads as the end of input
    std::map<int, std::string> written;  // handle number → every byte written
    std::map<int, int> write_errors;     // handle number → errno of every write
    terminal_size window{80, 25};
    bool raw_mode = false;
    int raw_mode_entries = 0;
    std::deque<std::vector<std::uint8_t>> waiting_input;  // one entry per read_waiting
    std::vector<std::string> environment_entries;
    std::vector<int> exit_codes;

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
    int write_bytes(std_handle handle, std::span<const std::uint8_t> bytes) override {
        const int number = static_cast<int>(handle);
        if (const auto error = write_errors.find(number); error != write_errors.end()) {
            return error->second;
        }
        written[number].append(bytes.begin(), bytes.end());
        return 0;
    }

    terminal_size size(std_handle) override { return window; }
    bool enter_raw_mode(std_handle handle) override {
        if (!is_terminal(handle)) return false;
        raw_mode = true;
        ++raw_mode_entries;
        return true;
    }
    void leave_raw_mode() override { raw_mode = false; }
    std::size_t read_waiting(std_handle, std::vector<std::uint8_t>& buffer, int) override {
        if (waiting_input.empty()) return 0;
        const std::vector<std::uint8_t> next = waiting_input.front();
        waiting_input.pop_front();
        buffer.insert(buffer.end(), next.begin(), next.end());
        return next.size();
    }

    std::vector<std::string> environment() override { return environment_entries; }

    [[noreturn]] void exit(int code) override {
        exit_codes.push_back(code);
        throw program_exit{code};
    }
};

}  // namespace molpe::testing
