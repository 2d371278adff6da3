#include "platform/posix_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "base/time_units.h"
#include "platform/posix_threads.h"

extern char** environ;
// The first byte of the program's image, placed by the linker.
extern "C" char __executable_start;

namespace molpe {

namespace {

constexpr long ns_per_hundredth = 10'000'000;
constexpr int killed_by_signal_base = 128;

int fd_of(std_handle handle) { return static_cast<int>(handle); }

struct timespec timespec_of(std::int64_t ns) {
    return {static_cast<time_t>(ns / ns_per_second), static_cast<long>(ns % ns_per_second)};
}

// What is left of a wait to an absolute deadline; none once it has passed.
struct timespec time_left_until(std::int64_t deadline_ns) {
    return timespec_of(std::max<std::int64_t>(deadline_ns - monotonic_now_ns(), 0));
}

// ---- What the signal handlers share with the program -------------------
//
// Handlers touch only these: flags, a pipe that wakes a blocked wait, and
// what a dying process needs to give the terminal back, all prepared in
// advance so that the handler makes async-signal-safe calls alone.

volatile sig_atomic_t end_signal_number = 0;
std::atomic<unsigned> noted_events{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);
int wake_pipe[2] = {-1, -1};

// The terminal's own settings while raw mode is on.
struct termios saved_termios {};
volatile sig_atomic_t raw_mode_on = 0;
int raw_fd = -1;

constexpr std::size_t max_restore_bytes = 64;
std::array<char, max_restore_bytes> restore_bytes{};
volatile sig_atomic_t restore_length = 0;
// Whether the cursor stands right of column 1, where the shell's prompt
// would follow the text on its row: the restore then ends with a new line.
volatile sig_atomic_t restore_line_end = 0;
constexpr char new_line[] = {'\r', '\n'};

// Enough stack for a handler after the program's own stack overflowed.
constexpr std::size_t handler_stack_bytes = 64 * 1024;
alignas(16) std::array<char, handler_stack_bytes> handler_stack{};

constexpr int end_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int event_signals[] = {SIGTSTP, SIGCONT, SIGWINCH};
// Every other signal whose default action ends the process at once.
constexpr int fatal_signals[] = {SIGSEGV, SIGBUS,    SIGILL,  SIGABRT, SIGFPE,  SIGUSR1, SIGUSR2,
                                 SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGSYS,  SIGTRAP};

void wake_the_wait() {
    const int saved_errno = errno;
    const char wake = 1;
    // A full pipe already wakes the wait, so a failed write loses nothing.
    if (wake_pipe[1] >= 0 && ::write(wake_pipe[1], &wake, 1) < 0) {
    }
    errno = saved_errno;
}

void drain_wake_pipe() {
    char drained[64];
    while (wake_pipe[0] >= 0 && ::read(wake_pipe[0], drained, sizeof drained) > 0) {
    }
}

bool signal_pending() { return end_signal_number != 0 || noted_events.load() != 0; }

// The handlers leave errno as they found it: the call they interrupted may
// be about to look at it.
void note_end_signal(int signal) {
    const int saved_errno = errno;
    if (end_signal_number == 0) end_signal_number = signal;
    wake_the_wait();
    errno = saved_errno;
}

void note_event(int signal) {
    const int saved_errno = errno;
    const unsigned event = signal == SIGTSTP   ? suspend_requested
                           : signal == SIGCONT ? resumed
                                               : resized;
    noted_events.fetch_or(event);
    wake_the_wait();
    errno = saved_errno;
}

// A terminal whose input reads as ended has hung up: noted as an event, so
// that the program ends as at the end of redirected input.
void note_hang_up() {
    noted_events.fetch_or(input_hung_up);
    wake_the_wait();
}

// The terminal back in its own state, from a handler: the prepared control
// sequences without waiting for a terminal that may not read, then the
// saved settings.
void restore_terminal_now() {
    if (restore_length > 0) {
        const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
        if (flags >= 0) ::fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK);
        // Nothing more can be done for a terminal that takes none of it.
        if (::write(STDOUT_FILENO, restore_bytes.data(), static_cast<std::size_t>(restore_length)) <
            0) {
        }
        if (restore_line_end != 0 && ::write(STDOUT_FILENO, new_line, sizeof new_line) < 0) {
        }
        if (flags >= 0) ::fcntl(STDOUT_FILENO, F_SETFL, flags);
    }
    if (raw_mode_on != 0) ::tcsetattr(raw_fd, TCSANOW, &saved_termios);
}

[[noreturn]] void die_by(int signal) {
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
    ::_exit(killed_by_signal_base + signal);
}

void on_fatal_signal(int signal) {
    restore_terminal_now();
    die_by(signal);
}

[[noreturn]] void on_terminate() {
    restore_terminal_now();
    std::abort();
}

bool ignored_at_start(int signal) {
    struct sigaction before {};
    return ::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN;
}

void set_handler(int signal, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);
    action.sa_flags = flags;
    ::sigaction(signal, &action, nullptr);
}

// Descriptors of the program's own never take 0, 1 or 2: a handle closed at
// the start is held by /dev/null, opened so that reads end and writes fail.
void claim_standard_handles() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

// Whether the descriptor can take more bytes by the deadline (negative: no
// deadline). A signal neither ends the wait nor restarts it; only an end
// signal ends a wait without a deadline, so that the end's limit can take
// over.
bool writable_by(int fd, std::int64_t deadline_ns) {
    for (;;) {
        struct pollfd waiting {
            fd, POLLOUT, 0
        };
        struct timespec left {};
        if (deadline_ns >= 0) {
            left = time_left_until(deadline_ns);
        }
        const int ready = ::ppoll(&waiting, 1, deadline_ns >= 0 ? &left : nullptr, nullptr);
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
        if (deadline_ns < 0 && end_signal_number != 0) return false;
    }
}

struct termios raw_settings(bool break_checking_on) {
    struct termios raw = saved_termios;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    if (!break_checking_on) raw.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    // Every key byte as typed: no CR or NL translation, no stripped eighth
    // bit, no break turned into a signal or a marker.
    raw.c_iflag &=
        ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK | IGNBRK);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    return raw;
}

}  // namespace

posix_platform::posix_platform() {
    claim_standard_handles();
    // Sleeps to the note clock's deadlines end when asked.
    wake_on_time();
}

posix_platform::posix_platform(termios_calls& terminal_driver) : posix_platform() {
    driver_ = &terminal_driver;
}

time_of_day posix_platform::local_time() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    ::localtime_r(&now.tv_sec, &local);
    return {local.tm_hour, local.tm_min, local.tm_sec,
            static_cast<int>(now.tv_nsec / ns_per_hundredth)};
}

std::int64_t posix_platform::monotonic_ns() { return monotonic_now_ns(); }

void posix_platform::sleep_until_ns(std::int64_t deadline_ns) {
    const struct timespec deadline = timespec_of(deadline_ns);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

bool posix_platform::is_terminal(std_handle handle) { return ::isatty(fd_of(handle)) == 1; }

read_result posix_platform::read_byte(std_handle handle) {
    const int fd = fd_of(handle);
    for (;;) {
        // A signal cuts the wait short, so that the program can act on it
        // instead of waiting for the next byte; a wait that failed for any
        // other reason leaves the answer to the read.
        if (wait_until_ns(-1, handle, true) == wait_outcome::signal && signal_pending()) {
            return {read_status::interrupted, 0, EINTR};
        }
        std::uint8_t byte = 0;
        const ssize_t got = ::read(fd, &byte, 1);
        if (got == 1) return {read_status::byte, byte, 0};
        if (got == 0) return {read_status::end_of_input, 0, 0};
        if (errno == EINTR || errno == EAGAIN) continue;
        return {read_status::failed, 0, errno};
    }
}

bool posix_platform::room_while_ending(int fd) {
    // After the one stall the end allows, only room that is there at once.
    if (end_write_stalled_) return writable_by(fd, monotonic_now_ns());
    // One limit for all the end's writes together: a terminal that takes a
    // few bytes now and then would otherwise earn each write a wait of its
    // own, and the end would last as long as it pleased.
    if (end_write_deadline_ns_ < 0) {
        end_write_deadline_ns_ = monotonic_now_ns() + ending_write_wait_ns;
    }
    if (writable_by(fd, end_write_deadline_ns_)) return true;
    end_write_stalled_ = true;
    // What a terminal that stopped reading still holds is text it has not
    // shown; thrown away, it leaves room for the bytes that give the
    // terminal back. The write that stalled is given up.
    if (::isatty(fd) == 1) driver_->flush(fd, TCOFLUSH);
    return false;
}

call_result posix_platform::write_bytes(std_handle handle, std::span<const std::uint8_t> bytes) {
    const int fd = fd_of(handle);
    while (!bytes.empty()) {
        if (end_signal_number != 0 && !room_while_ending(fd)) return {failed_call::write, EINTR};
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(put));
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno == EAGAIN) {
            // Standard output was left non-blocking by whoever shares it:
            // the room is waited for, within the end's limit once it has
            // begun.
            if (end_signal_number == 0) static_cast<void>(writable_by(fd, -1));
            continue;
        }
        return {failed_call::write, put < 0 ? errno : EIO};
    }
    return {};
}

call_answer<bool> posix_platform::same_file(std_handle first, std_handle second) {
    struct stat one {};
    struct stat other {};
    if (::fstat(fd_of(first), &one) != 0 || ::fstat(fd_of(second), &other) != 0) {
        return {false, {failed_call::fstat, errno}};
    }
    return {one.st_dev == other.st_dev && one.st_ino == other.st_ino, {}};
}

call_answer<terminal_size> posix_platform::size(std_handle handle) {
    struct winsize window {};
    if (::ioctl(fd_of(handle), TIOCGWINSZ, &window) != 0) return {{}, {failed_call::ioctl, errno}};
    return {{window.ws_col, window.ws_row}, {}};
}

call_result posix_platform::enter_raw_mode(std_handle handle) {
    const int fd = fd_of(handle);
    // Applied again even while on: a job that was stopped and continued
    // may find that its shell has changed the settings meanwhile.
    if (!termios_saved_) {
        if (driver_->get(fd, saved_termios) != 0) return {failed_call::tcgetattr, errno};
        termios_saved_ = true;
        raw_fd = fd;
    }
    const struct termios raw = raw_settings(break_checking_on_);
    // TCSANOW rather than TCSAFLUSH: keys typed before the start stay queued.
    if (driver_->set(raw_fd, TCSANOW, raw) != 0) return {failed_call::tcsetattr, errno};
    raw_mode_on = 1;
    return {};
}

call_result posix_platform::leave_raw_mode() {
    if (raw_mode_on == 0) return {};
    // Draining waits for the terminal to take the last output, which one
    // that stopped reading never does; after an end signal it is not waited
    // for. TCSAFLUSH would throw away the keys typed after the ending one,
    // which belong to the shell.
    // An end signal that interrupts the drain is the reason not to wait.
    call_result given_back;
    while (driver_->set(raw_fd, end_signal_number != 0 ? TCSANOW : TCSADRAIN, saved_termios) != 0) {
        if (errno != EINTR) {
            given_back = {failed_call::tcsetattr, errno};
            break;
        }
    }
    // Raw mode counts as off even when its settings did not go back: trying
    // again would not move a terminal that refuses them, and the emergency
    // restore must not try either.
    raw_mode_on = 0;
    return given_back;
}

call_result posix_platform::set_break_checking(bool on) {
    break_checking_on_ = on;
    if (raw_mode_on == 0) return {};
    const struct termios raw = raw_settings(break_checking_on_);
    if (driver_->set(raw_fd, TCSANOW, raw) != 0) return {failed_call::tcsetattr, errno};
    return {};
}

std::size_t posix_platform::read_waiting(std_handle handle, std::vector<std::uint8_t>& buffer,
                                         int timeout_ms) {
    const int fd = fd_of(handle);
    constexpr std::size_t chunk_bytes = 256;
    std::size_t appended = 0;
    // Signals come and go during the wait; it ends at this moment all the
    // same.
    std::int64_t deadline_ns = monotonic_now_ns() + timeout_ms * ns_per_ms;
    for (;;) {
        struct pollfd waiting {
            fd, POLLIN, 0
        };
        const struct timespec left = time_left_until(deadline_ns);
        const int ready = ::ppoll(&waiting, 1, &left, nullptr);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return appended;
        if ((waiting.revents & POLLIN) == 0) {
            if ((waiting.revents & (POLLHUP | POLLERR)) != 0) note_hang_up();
            return appended;
        }
        std::uint8_t chunk[chunk_bytes];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        // Only a read that failed has an errno of its own: whatever an
        // earlier call left there says nothing about this one.
        const int read_error = got < 0 ? errno : 0;
        if (read_error == EINTR || read_error == EAGAIN) continue;
        if (got <= 0) {
            // Readable, yet nothing to read, or EIO: the terminal is gone.
            if (got == 0 || read_error == EIO) note_hang_up();
            return appended;
        }
        buffer.insert(buffer.end(), chunk, chunk + got);
        appended += static_cast<std::size_t>(got);
        deadline_ns = 0;
    }
}

std::vector<std::string> posix_platform::environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

void posix_platform::save_action(int signal) {
    if (saved_action_count_ == saved_actions_.size()) return;
    saved_action& saved = saved_actions_[saved_action_count_];
    if (::sigaction(signal, nullptr, &saved.action) != 0) return;
    saved.signal = signal;
    ++saved_action_count_;
}

void posix_platform::install(int signal, void (*handler)(int), int flags) {
    save_action(signal);
    set_handler(signal, handler, flags);
}

void posix_platform::watch_signals() {
    if (saved_action_count_ != 0) return;
    if (wake_pipe[0] < 0 && ::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        wake_pipe[0] = wake_pipe[1] = -1;
    }
    stack_t alternate{};
    alternate.ss_sp = handler_stack.data();
    alternate.ss_size = handler_stack.size();
    ::sigaltstack(&alternate, nullptr);

    // A write to a closed pipe then fails with EPIPE, which the program
    // reports and ends on in order.
    save_action(SIGPIPE);
    ::signal(SIGPIPE, SIG_IGN);
    // Without SA_RESTART, so that an end signal also cuts short a write
    // that a terminal holds up.
    for (const int signal : end_signals) {
        if (!ignored_at_start(signal)) install(signal, note_end_signal, 0);
    }
    for (const int signal : event_signals) {
        if (!ignored_at_start(signal)) install(signal, note_event, SA_RESTART);
    }
    for (const int signal : fatal_signals) {
        if (!ignored_at_start(signal)) {
            install(signal, on_fatal_signal, SA_ONSTACK | SA_RESETHAND | SA_NODEFER);
        }
    }
    std::set_terminate(on_terminate);
}

void posix_platform::restore_signals() {
    while (saved_action_count_ > 0) {
        const saved_action& saved = saved_actions_[--saved_action_count_];
        ::sigaction(saved.signal, &saved.action, nullptr);
    }
}

int posix_platform::end_signal() { return end_signal_number; }

unsigned posix_platform::take_signal_events() {
    if (noted_events.load(std::memory_order_relaxed) == 0) return 0;
    return noted_events.exchange(0);
}

bool posix_platform::signal_noted() { return signal_pending(); }

void posix_platform::stop_process() {
    struct sigaction stopping {};
    stopping.sa_handler = SIG_DFL;
    sigemptyset(&stopping.sa_mask);
    struct sigaction noting {};
    ::sigaction(SIGTSTP, &stopping, &noting);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    ::raise(SIGTSTP);
    // Here the process runs again.
    ::sigaction(SIGTSTP, &noting, nullptr);
}

void posix_platform::restore_with_line_end(bool needed) { restore_line_end = needed ? 1 : 0; }

void posix_platform::restore_terminal_with(std::span<const std::uint8_t> bytes) {
    restore_length = 0;
    const std::size_t length = std::min(bytes.size(), restore_bytes.size());
    std::memcpy(restore_bytes.data(), bytes.data(), length);
    restore_length = static_cast<sig_atomic_t>(length);
}

wait_outcome posix_platform::wait_until_ns(std::int64_t deadline_ns, std_handle handle,
                                           bool watch_input) {
    for (;;) {
        if (signal_pending()) return wait_outcome::signal;
        struct pollfd waiting[2] = {{wake_pipe[0], POLLIN, 0}, {fd_of(handle), POLLIN, 0}};
        const nfds_t count = watch_input ? 2 : 1;
        struct timespec left {};
        if (deadline_ns >= 0) {
            const std::int64_t left_ns = deadline_ns - monotonic_now_ns();
            if (left_ns <= 0) return wait_outcome::deadline;
            left = timespec_of(left_ns);
        }
        const int ready = ::ppoll(waiting, count, deadline_ns >= 0 ? &left : nullptr, nullptr);
        if (ready < 0 && errno != EINTR) {
            // Nothing to poll on: the wait still ends at its deadline.
            if (deadline_ns < 0) return wait_outcome::signal;
            sleep_until_ns(deadline_ns);
            return wait_outcome::deadline;
        }
        if ((waiting[0].revents & POLLIN) != 0) drain_wake_pipe();
        if (watch_input && (waiting[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return wait_outcome::input;
        }
    }
}

std::uint32_t posix_platform::code_offset(const void* address) {
    const auto start = reinterpret_cast<std::uintptr_t>(&__executable_start);
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address) - start);
}

void posix_platform::exit(int code) { std::exit(code); }

void posix_platform::exit_by_signal(int signal) { die_by(signal); }

}  // namespace molpe
