/*
 * Common ground for running programs from the tests: finding them, building their environment,
 * preparing the child between fork and exec, and decoding how it ended. run_command ties these
 * together for a command whose standard output is collected through a pipe. Environments are plain
 * lists of NAME=value strings, edited by name and finally handed to exec_arguments, which lays
 * them out as execve wants them. Failed system calls in the parent mostly surface as exceptions
 * carrying the errno text, while a failed exec in the child can only show as an exit code.
 */
#include "child_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace molpe::e2e {

namespace {

constexpr const char* default_path = "/usr/local/bin:/usr/bin:/bin";
constexpr const char* program_folders[] = {"/usr/local/bin", "/usr/bin", "/bin"};
constexpr const char* default_home = "/";
constexpr const char* default_term = "xterm-256color";
// Passed on from the test's own environment when set.
constexpr const char* sanitizer_variables[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};

constexpr int exec_failed_code = 127;
constexpr std::size_t read_chunk_bytes = 4096;

// An entry without "=" counts as a name as a whole, since substr then takes everything.
std::string entry_name(std::string_view entry) {
    return std::string(entry.substr(0, entry.find('=')));
}

// Reads errno itself, so call it straight after the failing call, before anything else can change
// the value.
[[noreturn]] void throw_errno(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

exit_status exited_with(int code) { return {code, 0}; }
// The code of -1 lies outside the 0 to 255 a normal exit can give, so the two kinds of ending
// never compare equal.
exit_status killed_by(int signal) { return {-1, signal}; }

// Expects the status of a child that has ended. A wait status of 0x7f00 gives exit code 127, and
// one of 9 gives signal 9.
exit_status decode_wait_status(int wait_status) {
    if (WIFSIGNALED(wait_status)) return killed_by(WTERMSIG(wait_status));
    return exited_with(WEXITSTATUS(wait_status));
}

std::ostream& operator<<(std::ostream& out, const exit_status& status) {
    if (status.signal != 0) return out << "killed by signal " << status.signal;
    return out << "exit code " << status.code;
}

std::ostream& operator<<(std::ostream& out, const std::optional<exit_status>& status) {
    if (!status) return out << "still running";
    return out << *status;
}

const char* molpe_binary() { return MOLPE_BINARY; }

// Looks only in the fixed folders, in their order, and never at the PATH of the test's own
// environment. The result is absolute, as exec_arguments demands.
std::optional<std::string> installed_program(std::string_view name) {
    for (const char* folder : program_folders) {
        std::string path = std::string(folder) + "/" + std::string(name);
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return std::nullopt;
}

std::string find_program(std::string_view name) {
    if (std::optional<std::string> path = installed_program(name)) return *path;
    throw std::runtime_error("no " + std::string(name) + " installed");
}

std::vector<std::string> clean_environment() {
    // May be null, and adding a null pointer to a string is undefined, hence the fallback below.
    const char* home = std::getenv("HOME");
    std::vector<std::string> environment{
        std::string("TERM=") + default_term,
        std::string("PATH=") + default_path,
        std::string("HOME=") + (home != nullptr ? home : default_home),
    };
    for (const char* name : sanitizer_variables) {
        if (const char* value = std::getenv(name)) set_variable(environment, name, value);
    }
    return environment;
}

// Replaces the first entry of that name in place, or appends one. Whole names are compared, so
// setting PATH leaves an entry such as PATH_EXTRA alone.
void set_variable(std::vector<std::string>& environment, std::string_view name,
                  std::string_view value) {
    std::string entry = std::string(name) + "=" + std::string(value);
    for (std::string& existing : environment) {
        if (entry_name(existing) == name) {
            existing = std::move(entry);
            return;
        }
    }
    environment.push_back(std::move(entry));
}

void unset_variable(std::vector<std::string>& environment, std::string_view name) {
    std::erase_if(environment, [&](const std::string& e) { return entry_name(e) == name; });
}

exec_arguments::exec_arguments(std::vector<std::string> argv, std::vector<std::string> environment)
    : argv_(std::move(argv)), environment_(std::move(environment)) {
    // The emptiness tests must come first, as front() on an empty vector or string is undefined.
    // The path must be absolute because execve does not search PATH.
    if (argv_.empty() || argv_.front().empty() || argv_.front().front() != '/') {
        throw std::invalid_argument("the command must start with an absolute path");
    }
    // The pointers lead into the strings this object holds, so it has to outlive the exec and its
    // strings must not change afterwards. Each array ends in the null pointer that execve needs.
    for (std::string& a : argv_) argv_pointers_.push_back(a.data());
    argv_pointers_.push_back(nullptr);
    for (std::string& e : environment_) envp_pointers_.push_back(e.data());
    envp_pointers_.push_back(nullptr);
}

// Runs in the child, after its standard handles are in place. Ignored signals and the signal mask
// survive an exec, so without the reset the program would inherit whatever the test runner had
// set.
void prepare_child_for_exec() {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    // The calls for SIGKILL and SIGSTOP fail, as those can't be changed; the result is ignored on
    // purpose of covering the whole range.
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The tests send crash signals on purpose; they must leave no core files.
    const struct rlimit no_core { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &no_core);
    // Marked rather than closed, so that a descriptor the caller still needs
    // until the exec (the pipe that reports a failed exec) stays open.
    constexpr unsigned first_private_fd = 3;
    // Marks all descriptors from 3 up in one call. Where the kernel lacks the call or the flag,
    // the loop below marks 3 to 1023 one by one, and numbers that aren't open merely fail.
    if (::syscall(SYS_close_range, first_private_fd, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    constexpr int fallback_fd_limit = 1024;
    for (int fd = first_private_fd; fd < fallback_fd_limit; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Takes over fd and returns a descriptor of at least 3, closing the old one if it had to move. If
// the test runs with a standard handle closed, open may return 0 to 2, and the child's dup2 calls
// would then overwrite a descriptor they still need. A negative fd throws with the errno of the
// call that produced it.
int above_standard_handles(int fd) {
    if (fd < 0) throw_errno("open");
    if (fd > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) throw_errno("fcntl F_DUPFD_CLOEXEC");
    ::close(fd);
    return moved;
}

command_result run_command(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment,
                           std::chrono::milliseconds timeout) {
    // Owns copies of both lists, made before the fork so that the child only has to pass on
    // pointers.
    exec_arguments exec(argv, environment);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw_errno("pipe2");
    out[0] = above_standard_handles(out[0]);
    out[1] = above_standard_handles(out[1]);
    const int null_input = above_standard_handles(::open("/dev/null", O_RDONLY | O_CLOEXEC));

    const pid_t pid = ::fork();
    if (pid < 0) throw_errno("fork");
    // Standard error is not redirected, so the command's messages go wherever the test's own do.
    if (pid == 0) {
        ::dup2(null_input, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        prepare_child_for_exec();
        ::execve(exec.path(), exec.argv(), exec.envp());
        ::_exit(exec_failed_code);
    }
    ::close(null_input);
    ::close(out[1]);

    command_result result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timed_out = false;
    for (;;) {
        // Worked out afresh on each pass, so output or interruptions don't extend the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        struct pollfd readable {
            out[0], POLLIN, 0
        };
        if (::poll(&readable, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        char chunk[read_chunk_bytes];
        const ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // Zero is end of file, which comes only when every copy of the write end is closed; that
        // is why the parent closes its own before this loop.
        if (n <= 0) break;
        result.output.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (timed_out) ::kill(pid, SIGKILL);
    int wait_status = 0;
    // Waiting comes after reading, because a child with more output than the pipe holds would
    // block in write and never exit.
    while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    result.status = decode_wait_status(wait_status);
    return result;
}

}  // namespace molpe::e2e
