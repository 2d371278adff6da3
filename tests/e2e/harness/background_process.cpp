/*
 * Starts a program with fork and execve, and later ends and reaps it. The constructor prepares
 * arguments and descriptors in the parent, and the child only rewires them before the exec. From
 * then on status() collects the exit without blocking and stores it, and stop() and the destructor
 * build on that stored result.
 */
#include "background_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace molpe::e2e {

namespace {

constexpr int passed_fd = 3;
constexpr int exec_failed_code = 127;
constexpr std::chrono::milliseconds check_interval{5};

}  // namespace

background_process::background_process(std::vector<std::string> argv,
                                       std::vector<std::string> environment, int pass_fd) {
    // Built before the fork, so that the child has its pointer arrays ready and need not allocate
    // memory.
    exec_arguments exec(std::move(argv), std::move(environment));
    const int null_input = above_standard_handles(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int log = above_standard_handles(::open(log_.path().c_str(), O_WRONLY | O_CLOEXEC));
    pid_ = ::fork();
    if (pid_ < 0) {
        // Saved first, since the close calls may overwrite errno.
        const int error = errno;
        ::close(null_input);
        ::close(log);
        throw std::runtime_error(std::string("fork: ") + std::strerror(error));
    }
    if (pid_ == 0) {
        ::dup2(null_input, STDIN_FILENO);
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
        // Must come before the passed descriptor is set up: it marks everything from 3 upwards
        // close-on-exec, which would take descriptor 3 from the program.
        prepare_child_for_exec();
        // A test killed before its destructors run takes the server and the
        // window with it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // dup2 onto itself would keep the close-on-exec mark.
        if (pass_fd == passed_fd) {
            ::fcntl(passed_fd, F_SETFD, 0);
        } else if (pass_fd >= 0) {
            ::dup2(pass_fd, passed_fd);
        }
        ::execve(exec.path(), exec.argv(), exec.envp());
        ::_exit(exec_failed_code);
    }
    ::close(null_input);
    ::close(log);
}

background_process::~background_process() {
    if (pid_ > 0) stop();
}

std::optional<exit_status> background_process::status() {
    // Once the child is reaped its pid may belong to another process, so the stored result is
    // returned without another waitpid.
    if (ended_ || pid_ <= 0) return ended_;
    int wait_status = 0;
    if (::waitpid(pid_, &wait_status, WNOHANG) == pid_) ended_ = decode_wait_status(wait_status);
    return ended_;
}

exit_status background_process::stop(std::chrono::milliseconds grace) {
    // The signal goes out only while the child is unreaped; a second stop() just returns the
    // stored status.
    if (!status()) ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!status() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(check_interval);
    }
    if (!status()) {
        ::kill(pid_, SIGKILL);
        int wait_status = 0;
        // Blocks until the kill has taken effect, starting again when a signal interrupts the
        // wait.
        while (::waitpid(pid_, &wait_status, 0) < 0 && errno == EINTR) {
        }
        ended_ = decode_wait_status(wait_status);
    }
    return *ended_;
}

}  // namespace molpe::e2e
