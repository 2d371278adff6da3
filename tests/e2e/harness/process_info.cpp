/*
 * Reads a process's state from the text files under /proc and builds timed waits on top. The
 * readers parse a fresh copy of a file at each call and turn one that cannot be opened into 0, -1
 * or an empty result. sleeps_without_writing() combines two of them into the condition of a
 * wait_for(), which polls until it holds or time runs out.
 */
#include "process_info.h"

#include <poll.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

namespace molpe::e2e {

namespace {

std::string proc_file(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

char process_state(pid_t pid) {
    // "PID (COMMAND) S ...": the command may hold blanks and parentheses,
    // so the state is found after the last ')'.
    const std::string stat = proc_file(pid, "stat");
    // In "42 (a) b) S 1" the last ')' is at index 8, so the state is at 10; a search for the first
    // ')' would stop at 5.
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= stat.size()) return 0;
    return stat[name_end + 2];
}

// The text after "NAME:" on its line of /proc/PID/status; empty if none.
std::string status_field(pid_t pid, std::string_view name) {
    std::istringstream status(proc_file(pid, "status"));
    std::string line;
    while (std::getline(status, line)) {
        // The colon check keeps a name from matching a longer field that merely starts with it.
        if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
            // What follows the colon still starts with blanks, which std::stoi and std::stoull
            // skip.
            return line.substr(name.size() + 1);
        }
    }
    return {};
}

int thread_count(pid_t pid) {
    const std::string threads = status_field(pid, "Threads");
    return threads.empty() ? 0 : std::stoi(threads);
}

std::uint64_t pending_signals(pid_t pid) {
    const std::string pending = status_field(pid, "ShdPnd");
    return pending.empty() ? 0 : std::stoull(pending, nullptr, 16);
}

std::map<pid_t, std::uint64_t> blocked_signals(pid_t pid) {
    std::map<pid_t, std::uint64_t> masks;
    std::error_code missing;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    // With the error code, a missing directory yields no entries instead of an exception.
    for (const auto& task : std::filesystem::directory_iterator(tasks, missing)) {
        std::ifstream in(task.path() / "status");
        std::string line;
        while (std::getline(in, line)) {
            if (!line.starts_with("SigBlk:")) continue;
            const pid_t tid = std::stoi(task.path().filename().string());
            masks[tid] = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
        }
    }
    return masks;
}

long long bytes_written(pid_t pid) {
    std::istringstream io(proc_file(pid, "io"));
    std::string name;
    long long value = 0;
    while (io >> name >> value) {
        if (name == "wchar:") return value;
    }
    return -1;
}

bool sleeps_without_writing(pid_t pid, std::chrono::milliseconds quiet,
                            std::chrono::milliseconds timeout) {
    long long written = bytes_written(pid);
    auto since = std::chrono::steady_clock::now();
    return wait_for(
        [&] {
            const long long now_written = bytes_written(pid);
            const auto now = std::chrono::steady_clock::now();
            // New output or a state other than 'S' starts the quiet time again, so a single
            // wake-up seen here costs the full wait.
            if (now_written != written || process_state(pid) != 'S') {
                written = now_written;
                since = now;
            }
            return written >= 0 && now - since >= quiet;
        },
        timeout);
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    constexpr int check_interval_ms = 1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Checked before the deadline, so a timeout of zero still gets one look.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ::poll(nullptr, 0, check_interval_ms);
    }
}

}  // namespace molpe::e2e
