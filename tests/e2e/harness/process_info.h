// What the kernel says about a process of the test's own: whether it runs,
// sleeps, is stopped or has ended, and how much it has written.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "child_process.h"

namespace molpe::e2e {

// The state letter of /proc/PID/stat: 'R' running, 'S' sleeping, 'T'
// stopped, 'Z' ended but not yet reaped; 0 when there is no such process.
char process_state(pid_t pid);
// How many threads the process has (Threads: of /proc/PID/status); 0 if
// there is no such process.
int thread_count(pid_t pid);
// The signals that each thread of the process blocks (SigBlk of
// /proc/PID/task/TID/status, bit n - 1 for signal n), by thread id; empty
// if there is no such process.
std::map<pid_t, std::uint64_t> blocked_signals(pid_t pid);
// The signals sent to the process as a whole that no thread has taken yet
// (ShdPnd of /proc/PID/status, bit n - 1 for signal n); 0 if there is no
// such process.
std::uint64_t pending_signals(pid_t pid);
// The bytes that the process's writes have passed to the kernel so far
// (wchar of /proc/PID/io); -1 if unknown.
long long bytes_written(pid_t pid);
// Whether the process sleeps and has written nothing for the whole quiet
// time: blocked in a write, when it has something to write all the time.
bool sleeps_without_writing(pid_t pid, std::chrono::milliseconds quiet,
                            std::chrono::milliseconds timeout = default_timeout);

// Checks done() every millisecond until it holds or the timeout passes,
// without touching anything else; returns whether it held. For waits in
// which the test must not read the pty.
bool wait_for(const std::function<bool()>& done,
              std::chrono::milliseconds timeout = default_timeout);

}  // namespace molpe::e2e
