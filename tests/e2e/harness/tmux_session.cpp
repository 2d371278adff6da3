/*
 * Drives a command in a detached tmux pane through separate tmux client calls, which nearly all
 * pass through run() and so throw when tmux reports failure. The exit status takes another path:
 * the keeper shell writes it to status_, where exit_code() reads it without asking tmux. Sending
 * keys does not wait for the command to react, so a caller follows it with wait_until() on a
 * capture, the state or the exit code.
 */
#include "tmux_session.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace molpe::e2e {

namespace {

constexpr const char* session_name = "e2e";
constexpr std::chrono::milliseconds check_interval{10};
// Runs the command with SIGINT caught (so that Ctrl+C ends only the command,
// which gets the default action back), writes its status and keeps the pane
// with its screen and cursor unchanged. A crashed test leaves the pane for
// ten minutes at most.
constexpr const char* keeper_script = "trap : INT; \"$@\"; echo $? > \"$0\"; exec sleep 600";

// The process id separates test programs running side by side, the counter the sessions within
// one: process 1234 gets molpe-e2e-1234-0, then molpe-e2e-1234-1.
std::string next_socket_name() {
    static std::atomic<int> sessions{0};
    return "molpe-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(sessions++);
}

std::string trim_line_end(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

tmux_session::tmux_session(std::vector<std::string> command, int columns, int rows,
                           std::vector<std::string> environment)
    : tmux_(find_program("tmux")),
      socket_name_(next_socket_name()),
      environment_(std::move(environment)) {
    if (command.empty() || command.front().empty() || command.front().front() != '/') {
        throw std::invalid_argument("the command must start with an absolute path");
    }
    // After sh -c and the script, the next argument becomes $0 and the rest "$@". The status path
    // must therefore come directly before the command, which is appended below.
    std::vector<std::string> start{"new-session", "-d",
                                   "-s",          session_name,
                                   "-x",          std::to_string(columns),
                                   "-y",          std::to_string(rows),
                                   "/bin/sh",     "-c",
                                   keeper_script, status_.path()};
    start.insert(start.end(), command.begin(), command.end());
    // The destructor does not run for an object whose constructor throws, so a server that did
    // start has to be killed here.
    try {
        run(start);
        socket_path_ = trim_line_end(display("#{socket_path}"));
    } catch (...) {
        run_command({tmux_, "-L", socket_name_, "kill-server"}, environment_);
        throw;
    }
}

tmux_session::~tmux_session() {
    try {
        // This bypasses run(), so a server that is already gone does not count as an error.
        run_command({tmux_, "-L", socket_name_, "kill-server"}, environment_);
    } catch (...) {
        // Nothing more to do: a destructor must not throw.
    }
    if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
}

std::string tmux_session::run(std::vector<std::string> arguments) const {
    // The private socket keeps the user's own tmux server out of it, and /dev/null as
    // configuration keeps their settings from changing the results.
    std::vector<std::string> argv{tmux_, "-L", socket_name_, "-f", "/dev/null"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    command_result result = run_command(argv, environment_);
    if (result.status != exited_with(0)) {
        std::ostringstream what;
        what << "tmux " << arguments.front() << " failed: " << result.status;
        throw std::runtime_error(what.str());
    }
    return result.output;
}

void tmux_session::send_keys(std::string_view key) {
    run({"send-keys", "-t", session_name, std::string(key)});
}

void tmux_session::send_bytes(std::string_view bytes) {
    std::vector<std::string> arguments{"send-keys", "-t", session_name, "-H"};
    for (const char byte : bytes) {
        char hex[3];
        // Without the cast a byte such as 0xc3 could be sign-extended to ffffffc3 and cut to "ff"
        // by the three-character buffer.
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(byte));
        arguments.emplace_back(hex);
    }
    run(arguments);
}

std::string tmux_session::capture() const {
    return run({"capture-pane", "-p", "-e", "-t", session_name});
}

std::string tmux_session::capture_text() const {
    return run({"capture-pane", "-p", "-t", session_name});
}

std::string tmux_session::display(std::string_view format) const {
    return run({"display-message", "-p", "-t", session_name, std::string(format)});
}

tmux_state tmux_session::state() const {
    // One call fetches all six fields, so they describe the same moment.
    std::istringstream fields(display(
        "#{cursor_y} #{cursor_x} #{cursor_flag} #{scroll_region_upper} #{scroll_region_lower} "
        "#{wrap_flag}"));
    int row = 0;
    int column = 0;
    int visible = 0;
    int top = 0;
    int bottom = 0;
    int wrap = 0;
    if (!(fields >> row >> column >> visible >> top >> bottom >> wrap)) {
        throw std::runtime_error("tmux gave no pane state");
    }
    return {{row + 1, column + 1}, visible != 0, top + 1, bottom + 1, wrap != 0};
}

bool tmux_session::wait_until(const std::function<bool()>& done,
                              std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The condition is tested before the clock, so it is tried at least once, and once more
        // after the last sleep.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(check_interval);
    }
}

std::optional<int> tmux_session::exit_code() const {
    const std::string text = status_.contents();
    // The shell writes the status and its newline at once; no newline yet
    // means it has not.
    if (text.empty() || text.back() != '\n') return std::nullopt;
    // stoi stops at the newline, so "143\n" gives 143.
    return std::stoi(text);
}

}  // namespace molpe::e2e
