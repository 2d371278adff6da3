/*
 * Reads a process's state and the place it sleeps from /proc, afresh at each call, and polls a
 * condition against a steady-clock deadline.
 */
#include "process_info.h"

#include <poll.h>

#include <fstream>
#include <iterator>
#include <string>

namespace molpe::e2e {

namespace {

// A file that cannot be opened reads as "", which process_state turns into 0.
std::string proc_file(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

char process_state(pid_t pid) {
    // "PID (COMMAND) S ...": the command may hold blanks and parentheses,
    // so the state is found after the last ')'.
    const std::string stat = proc_file(pid, "stat");
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= stat.size()) return 0;
    // In "7 (a) b) S" the last ')' is at 7, so the letter is at 9.
    return stat[name_end + 2];
}

std::string wait_channel(pid_t pid) { return proc_file(pid, "wchan"); }

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    constexpr int check_interval_ms = 1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Tested before the deadline, so done() runs at least once even with a zero timeout.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ::poll(nullptr, 0, check_interval_ms);
    }
}

}  // namespace molpe::e2e
