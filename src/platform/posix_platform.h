// The platform on Linux: POSIX calls, nothing cached behind the caller's back
// but the terminal settings that raw mode must give back.
#pragma once

#include <signal.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/termios_calls.h"

namespace molpe {

// Once an end signal has come, the end's writes wait only this long for
// room, all of them together: the end is over well within a second,
// whatever the output.
constexpr std::int64_t ending_write_wait_ns = 200'000'000;

class posix_platform final : public platform {
public:
    // Fills a standard handle that is closed at the start with one that
    // behaves as closed would (reads end, writes fail), so that no
    // descriptor of the program's own ever takes its number.
    posix_platform();
    // The same, with the terminal's settings read and changed through the
    // calls given, which must outlive the platform.
    explicit posix_platform(termios_calls& terminal_driver);
    posix_platform(const posix_platform&) = delete;
    posix_platform& operator=(const posix_platform&) = delete;

    time_of_day local_time() override;
    std::int64_t monotonic_ns() override;
    void sleep_until_ns(std::int64_t deadline_ns) override;

    bool is_terminal(std_handle handle) override;
    read_result read_byte(std_handle handle) override;
    call_result write_bytes(std_handle handle, std::span<const std::uint8_t> bytes) override;
    call_answer<bool> same_file(std_handle first, std_handle second) override;

    call_answer<terminal_size> size(std_handle handle) override;
    call_result enter_raw_mode(std_handle handle) override;
    call_result leave_raw_mode() override;
    call_result set_break_checking(bool on) override;
    std::size_t read_waiting(std_handle handle, std::vector<std::uint8_t>& buffer,
                             int timeout_ms) override;

    std::vector<std::string> environment() override;

    void watch_signals() override;
    void restore_signals() override;
    int end_signal() override;
    unsigned take_signal_events() override;
    bool signal_noted() override;
    void stop_process() override;
    void restore_terminal_with(std::span<const std::uint8_t> bytes) override;
    void restore_with_line_end(bool needed) override;
    wait_outcome wait_until_ns(std::int64_t deadline_ns, std_handle handle,
                               bool watch_input) override;

    std::uint32_t code_offset(const void* address) override;
    [[noreturn]] void exit(int code) override;
    [[noreturn]] void exit_by_signal(int signal) override;

private:
    // A handler's disposition from before watch_signals, to give back.
    struct saved_action {
        int signal = 0;
        struct sigaction action {};
    };
    static constexpr std::size_t max_saved_actions = 32;

    void save_action(int signal);
    void install(int signal, void (*handler)(int), int flags);
    // Once an end signal has come: whether the descriptor has room. All the
    // end's writes together wait for room a short time, counted from the
    // first wait; a terminal that has not made room by then drops what it
    // has not shown, and later writes take only the room there is.
    bool room_while_ending(int fd);

    // What no signal handler reads stays here; what one must reach is the
    // file's own.
    termios_calls system_driver_;
    termios_calls* driver_ = &system_driver_;
    std::array<saved_action, max_saved_actions> saved_actions_{};
    std::size_t saved_action_count_ = 0;
    bool termios_saved_ = false;
    bool break_checking_on_ = true;
    bool end_write_stalled_ = false;
    // When the end's writes stop waiting for room; negative until the first
    // wait after an end signal.
    std::int64_t end_write_deadline_ns_ = -1;
};

}  // namespace molpe
