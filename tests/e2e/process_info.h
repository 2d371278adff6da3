// What the kernel says about a process of the test's own: whether it runs,
// sleeps, is stopped or has ended, and where it sleeps.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

#include "child_process.h"

namespace molpe::e2e {

// The state letter of /proc/PID/stat: 'R' running, 'S' sleeping, 'T'
// stopped, 'Z' ended but not yet reaped; 0 when there is no such process.
char process_state(pid_t pid);
// The kernel function the process sleeps in (/proc/PID/wchan), for example
// "wait_woken" for a write to a terminal that takes no more; "" if unknown.
std::string wait_channel(pid_t pid);

// Checks done() every millisecond until it holds or the timeout passes,
// without touching anything else; returns whether it held. For waits in
// which the test must not read the pty.
bool wait_for(const std::function<bool()>& done,
              std::chrono::milliseconds timeout = default_timeout);

}  // namespace molpe::e2e
