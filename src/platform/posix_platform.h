// The platform on Linux: POSIX calls, nothing cached behind the caller's back
// but the terminal settings that raw mode must give back.
#pragma once

#include <termios.h>

#include "platform/platform.h"

namespace molpe {

class posix_platform final : public platform {
public:
    time_of_day local_time() override;
    std::int64_t monotonic_ns() override;
    void sleep_until_ns(std::int64_t deadline_ns) override;

    bool is_terminal(std_handle handle) override;
    read_result read_byte(std_handle handle) override;
    int write_bytes(std_handle handle, std::span<const std::uint8_t> bytes) override;

    terminal_size size(std_handle handle) override;
    bool enter_raw_mode(std_handle handle) override;
    void leave_raw_mode() override;
    std::size_t read_waiting(std_handle handle, std::vector<std::uint8_t>& buffer,
                             int timeout_ms) override;

    std::vector<std::string> environment() override;

    void watch_end_signals() override;
    int end_signal() override;

    [[noreturn]] void exit(int code) override;
    [[noreturn]] void exit_by_signal(int signal) override;

private:
    bool raw_mode_ = false;
    int raw_fd_ = -1;
    struct termios saved_termios_ {};
};

}  // namespace molpe
