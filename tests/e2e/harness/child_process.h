// What the end-to-end harness needs to start a program of its own: a clean
// environment, the path of the binary under test, how a child ended, and a
// short command run to completion.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace molpe::e2e {

// Long enough for a loaded two-core machine running the sanitized build.
inline constexpr std::chrono::milliseconds default_timeout{10'000};

// How a child ended: its exit code, or the signal that killed it.
struct exit_status {
    int code = -1;   // the exit code; -1 when a signal ended it
    int signal = 0;  // the signal that ended it; 0 when it exited

    friend bool operator==(const exit_status&, const exit_status&) = default;
};
exit_status exited_with(int code);
exit_status killed_by(int signal);
// Decodes a status from waitpid.
exit_status decode_wait_status(int wait_status);
std::ostream& operator<<(std::ostream& out, const exit_status& status);
std::ostream& operator<<(std::ostream& out, const std::optional<exit_status>& status);

// The path of the molpe binary that this build produced.
const char* molpe_binary();

// The absolute path of an installed program, looked up in the folders of
// the children's PATH; nullopt when it is not there.
std::optional<std::string> installed_program(std::string_view name);
// The same, for a program the test cannot do without: throws when missing.
std::string find_program(std::string_view name);

// The environment every child starts from: TERM=xterm-256color, PATH and
// HOME, plus the sanitizer options when the tests run under them, so a
// sanitized child still stops at its first error.
std::vector<std::string> clean_environment();
// Sets NAME=value, in place when the name is there, else at the end.
void set_variable(std::vector<std::string>& environment, std::string_view name,
                  std::string_view value);
// Removes the entry of that name, if any.
void unset_variable(std::vector<std::string>& environment, std::string_view name);

struct command_result {
    exit_status status;
    std::string output;  // everything it wrote to standard output
};
// Runs argv[0] (an absolute path) with standard input from /dev/null and
// standard error kept, collects its output and waits for it. A command that
// outlives the timeout is killed, and the result says so.
command_result run_command(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment,
                           std::chrono::milliseconds timeout = default_timeout);

// argv and envp as execve wants them, built before fork so that the child
// only makes async-signal-safe calls.
class exec_arguments {
public:
    exec_arguments(std::vector<std::string> argv, std::vector<std::string> environment);
    exec_arguments(const exec_arguments&) = delete;
    exec_arguments& operator=(const exec_arguments&) = delete;

    const char* path() const { return argv_.front().c_str(); }
    char* const* argv() { return argv_pointers_.data(); }
    char* const* envp() { return envp_pointers_.data(); }

private:
    std::vector<std::string> argv_;
    std::vector<std::string> environment_;
    std::vector<char*> argv_pointers_;
    std::vector<char*> envp_pointers_;
};

// In a forked child: every signal back to its default and none blocked, so
// that what the test runner ignores (a background job ignores SIGINT) does
// not leak into the program under test; no core files; then every
// descriptor above standard error closed at the exec.
void prepare_child_for_exec();

// Moves a descriptor of the harness above 0..2, where it would be in the way
// of the child's standard handles when the test runner started with them
// closed; the result is close-on-exec. Throws on a negative fd.
int above_standard_handles(int fd);

}  // namespace molpe::e2e
