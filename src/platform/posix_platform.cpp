#include "platform/posix_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

extern char** environ;

namespace molpe {

namespace {

constexpr std::int64_t ns_per_second = 1'000'000'000;
constexpr long ns_per_hundredth = 10'000'000;

int fd_of(std_handle handle) { return static_cast<int>(handle); }

// The only state a signal handler touches: the signal noted, and a pipe
// that wakes a read blocked on redirected input, which would otherwise wait
// for input that may never come.
volatile sig_atomic_t end_signal_number = 0;
int wake_pipe[2] = {-1, -1};

void note_end_signal(int signal) {
    if (end_signal_number == 0) end_signal_number = signal;
    const int saved_errno = errno;
    const char wake = 1;
    if (wake_pipe[1] >= 0) (void)::write(wake_pipe[1], &wake, 1);
    errno = saved_errno;
}

// Waits until the descriptor has input, or an end signal has come; false in
// the second case.
bool wait_readable_or_end_signal(int fd) {
    for (;;) {
        if (end_signal_number != 0) return false;
        struct pollfd waiting[2] = {{fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        const nfds_t count = wake_pipe[0] >= 0 ? 2 : 1;
        if (::poll(waiting, count, -1) < 0 && errno != EINTR) return true;
        if (end_signal_number != 0) return false;
        if ((waiting[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
    }
}

constexpr int end_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int killed_by_signal_base = 128;

// Blocks until the descriptor can take more bytes; used after EAGAIN, when
// standard output was left non-blocking by whoever shares it.
void wait_writable(int fd) {
    struct pollfd waiting {
        fd, POLLOUT, 0
    };
    ::poll(&waiting, 1, -1);
}

}  // namespace

time_of_day posix_platform::local_time() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    ::localtime_r(&now.tv_sec, &local);
    return {local.tm_hour, local.tm_min, local.tm_sec,
            static_cast<int>(now.tv_nsec / ns_per_hundredth)};
}

std::int64_t posix_platform::monotonic_ns() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * ns_per_second + now.tv_nsec;
}

void posix_platform::sleep_until_ns(std::int64_t deadline_ns) {
    struct timespec deadline {
        static_cast<time_t>(deadline_ns / ns_per_second),
            static_cast<long>(deadline_ns % ns_per_second)
    };
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

bool posix_platform::is_terminal(std_handle handle) { return ::isatty(fd_of(handle)) == 1; }

read_result posix_platform::read_byte(std_handle handle) {
    const int fd = fd_of(handle);
    for (;;) {
        // A signal that asks for the end counts as a failed read, so that the
        // program ends in order instead of waiting for the next byte.
        if (!wait_readable_or_end_signal(fd)) return {read_status::failed, 0, EINTR};
        std::uint8_t byte = 0;
        const ssize_t got = ::read(fd, &byte, 1);
        if (got == 1) return {read_status::byte, byte, 0};
        if (got == 0) return {read_status::end_of_input, 0, 0};
        if (errno == EINTR || errno == EAGAIN) continue;
        return {read_status::failed, 0, errno};
    }
}

int posix_platform::write_bytes(std_handle handle, std::span<const std::uint8_t> bytes) {
    const int fd = fd_of(handle);
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(put));
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno == EAGAIN) {
            wait_writable(fd);
            continue;
        }
        return put < 0 ? errno : EIO;
    }
    return 0;
}

terminal_size posix_platform::size(std_handle handle) {
    struct winsize window {};
    if (::ioctl(fd_of(handle), TIOCGWINSZ, &window) != 0) return {};
    return {window.ws_col, window.ws_row};
}

bool posix_platform::enter_raw_mode(std_handle handle) {
    const int fd = fd_of(handle);
    if (raw_mode_ || ::tcgetattr(fd, &saved_termios_) != 0) return raw_mode_;
    struct termios raw = saved_termios_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    // Every key byte as typed: no CR or NL translation, no stripped eighth
    // bit, no break turned into a signal or a marker.
    raw.c_iflag &=
        ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK | IGNBRK);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    // TCSANOW rather than TCSAFLUSH: keys typed before the start stay queued.
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) return false;
    raw_mode_ = true;
    raw_fd_ = fd;
    return true;
}

void posix_platform::leave_raw_mode() {
    if (!raw_mode_) return;
    while (::tcsetattr(raw_fd_, TCSADRAIN, &saved_termios_) != 0 && errno == EINTR) {
    }
    raw_mode_ = false;
}

std::size_t posix_platform::read_waiting(std_handle handle, std::vector<std::uint8_t>& buffer,
                                         int timeout_ms) {
    const int fd = fd_of(handle);
    constexpr std::size_t chunk_bytes = 256;
    std::size_t appended = 0;
    int wait_ms = timeout_ms;
    for (;;) {
        struct pollfd waiting {
            fd, POLLIN, 0
        };
        const int ready = ::poll(&waiting, 1, wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (waiting.revents & POLLIN) == 0) return appended;
        std::uint8_t chunk[chunk_bytes];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0) return appended;
        buffer.insert(buffer.end(), chunk, chunk + got);
        appended += static_cast<std::size_t>(got);
        wait_ms = 0;
    }
}

std::vector<std::string> posix_platform::environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

void posix_platform::watch_end_signals() {
    // A write to a closed pipe then fails with EPIPE, which the program
    // reports and ends on in order, instead of dying with the terminal raw.
    ::signal(SIGPIPE, SIG_IGN);
    if (wake_pipe[0] < 0 && ::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        wake_pipe[0] = wake_pipe[1] = -1;
    }
    for (const int signal : end_signals) {
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
        struct sigaction noting {};
        noting.sa_handler = note_end_signal;
        sigemptyset(&noting.sa_mask);
        noting.sa_flags = SA_RESTART;
        ::sigaction(signal, &noting, nullptr);
    }
}

int posix_platform::end_signal() { return end_signal_number; }

void posix_platform::exit(int code) { std::exit(code); }

void posix_platform::exit_by_signal(int signal) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal);
    ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    ::raise(signal);
    // Only reached when the default action does not end the process.
    std::exit(killed_by_signal_base + signal);
}

}  // namespace molpe
