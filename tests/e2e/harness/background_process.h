// A program of the harness's own that runs beside the test (an X server, a
// terminal window) until the test is done with it: standard input from
// /dev/null, standard output and standard error into a log file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "scratch_file.h"

namespace molpe::e2e {

class background_process {
public:
    // Starts argv (argv[0] an absolute path) with that environment. When
    // pass_fd is not negative, the child gets it as descriptor 3. Throws when
    // it cannot be started.
    background_process(std::vector<std::string> argv, std::vector<std::string> environment,
                       int pass_fd = -1);
    // Ends it as stop() does.
    ~background_process();
    background_process(const background_process&) = delete;
    background_process& operator=(const background_process&) = delete;

    pid_t pid() const { return pid_; }
    // How it ended, once it has; nullopt while it runs.
    std::optional<exit_status> status();
    // SIGTERM, then SIGKILL when it has not gone within the grace time.
    exit_status stop(std::chrono::milliseconds grace = default_timeout);
    // What it wrote to standard output and standard error, for failure
    // messages.
    std::string log() const { return log_.contents(); }

private:
    pid_t pid_ = -1;
    std::optional<exit_status> ended_;
    scratch_file log_;
};

}  // namespace molpe::e2e
