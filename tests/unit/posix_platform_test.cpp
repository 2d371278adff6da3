#include "platform/posix_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "termios_difference.h"

namespace molpe {
namespace {

using e2e::termios_difference;
using std::chrono::steady_clock;

constexpr auto deadline_limit = std::chrono::seconds(10);

int remaining_ms(steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads exactly `size` bytes, or gives up at the deadline or the end.
bool read_all(int fd, void* data, std::size_t size, steady_clock::time_point deadline) {
    auto* next = static_cast<char*>(data);
    while (size > 0) {
        struct pollfd waiting {
            fd, POLLIN, 0
        };
        if (::poll(&waiting, 1, remaining_ms(deadline)) <= 0) return false;
        const ssize_t got = ::read(fd, next, size);
        if (got <= 0) return false;
        next += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// Checks done() every millisecond until it holds or the deadline passes.
bool holds_by(const std::function<bool()>& done, steady_clock::time_point deadline) {
    constexpr int check_interval_ms = 1;
    while (!done()) {
        if (steady_clock::now() >= deadline) return false;
        ::poll(nullptr, 0, check_interval_ms);
    }
    return true;
}

bool send_all(int fd, const void* data, std::size_t size) {
    return ::send(fd, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

// The POSIX platform on a pseudo-terminal. The platform keeps the settings
// it found for the rest of the process, so each run is a child process with
// the pty's slave as its standard input and output. The parent types at the
// master, and the two take turns over a socket pair, so that no step waits
// for a guessed time.
struct posix_terminal_test : ::testing::Test {
    int master = -1;
    int slave = -1;
    int channel = -1;  // the parent's end
    pid_t child = -1;
    termios before{};
    steady_clock::time_point deadline = steady_clock::now() + deadline_limit;

    void SetUp() override {
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        // Cooked settings in which every change of raw mode shows.
        termios cooked{};
        ASSERT_EQ(::tcgetattr(slave, &cooked), 0);
        cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        cooked.c_iflag |= IXON | ICRNL;
        cooked.c_cc[VMIN] = 1;
        cooked.c_cc[VTIME] = 1;
        ASSERT_EQ(::tcsetattr(slave, TCSANOW, &cooked), 0);
        ASSERT_EQ(::tcgetattr(slave, &before), 0);
    }

    void TearDown() override {
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        for (const int fd : {master, slave, channel}) {
            if (fd >= 0) ::close(fd);
        }
    }

    // Runs `body` in a child whose standard input is `input` (the slave when
    // negative) and whose standard output is the slave.
    void start_child(const std::function<void(int channel)>& body, int input = -1) {
        int ends[2] = {-1, -1};
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ends[0]);
            ::close(master);
            ::dup2(input >= 0 ? input : slave, STDIN_FILENO);
            ::dup2(slave, STDOUT_FILENO);
            ::close(slave);
            body(ends[1]);
            ::_exit(0);
        }
        ::close(ends[1]);
        channel = ends[0];
    }
    // The same, with the POSIX platform made in the child.
    void start(const std::function<void(posix_platform&, int channel)>& body, int input = -1) {
        start_child(
            [&](int to_parent) {
                posix_platform os;
                body(os, to_parent);
            },
            input);
    }

    char receive() {
        char got = 0;
        return read_all(channel, &got, 1, deadline) ? got : '\0';
    }
    termios receive_settings() {
        termios got{};
        EXPECT_TRUE(read_all(channel, &got, sizeof got, deadline)) << "no settings came";
        return got;
    }
    void type(std::string_view keys) {
        ASSERT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Until the line discipline holds at least `count` bytes.
    bool wait_for_queued_input(int count) {
        for (;;) {
            int queued = 0;
            if (::ioctl(slave, FIONREAD, &queued) != 0) return false;
            if (queued >= count) return true;
            struct pollfd waiting {
                slave, POLLIN, 0
            };
            if (::poll(&waiting, 1, remaining_ms(deadline)) <= 0) return false;
        }
    }
    // The child's wait status (0: it exited with 0), once it has closed its
    // end of the channel with nothing more said.
    int wait_for_exit() {
        char rest = 0;
        EXPECT_FALSE(read_all(channel, &rest, 1, deadline)) << "unexpected " << rest;
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) != child) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        child = -1;
        return status;
    }
};

void send_settings(int channel) {
    termios now{};
    ::tcgetattr(STDIN_FILENO, &now);
    send_all(channel, &now, sizeof now);
}

TEST_F(posix_terminal_test, raw_mode_changes_what_the_keys_need_and_break_checking_turns_off_isig) {
    start([](posix_platform& os, int channel) {
        if (!os.enter_raw_mode(std_handle::input).ok()) ::_exit(1);
        send_settings(channel);
        if (!os.set_break_checking(false).ok()) ::_exit(1);
        send_settings(channel);
        if (!os.leave_raw_mode().ok()) ::_exit(1);
        send_settings(channel);
    });
    const termios raw = receive_settings();
    const termios without_break_checking = receive_settings();
    const termios after = receive_settings();
    EXPECT_EQ(wait_for_exit(), 0) << "the child's wait status";

    struct flag_case {
        const char* name;
        tcflag_t termios::*field;
        tcflag_t bit;
        bool in_raw_mode;
        bool without_break_checking;
    };
    const std::vector<flag_case> flags = {
        {"ICANON", &termios::c_lflag, ICANON, false, false},
        {"ECHO", &termios::c_lflag, ECHO, false, false},
        {"IEXTEN", &termios::c_lflag, IEXTEN, false, false},
        {"ISIG", &termios::c_lflag, ISIG, true, false},
        {"IXON", &termios::c_iflag, IXON, false, false},
        {"ICRNL", &termios::c_iflag, ICRNL, false, false},
    };
    for (const flag_case& test : flags) {
        EXPECT_EQ((raw.*test.field & test.bit) != 0, test.in_raw_mode) << test.name;
        EXPECT_EQ((without_break_checking.*test.field & test.bit) != 0, test.without_break_checking)
            << test.name << " without break checking";
    }
    for (const termios& settings : {raw, without_break_checking}) {
        EXPECT_EQ(settings.c_cc[VMIN], 0);
        EXPECT_EQ(settings.c_cc[VTIME], 0);
    }
    EXPECT_EQ(termios_difference(before, after), "");
}

// A key typed before the start waits for the first poll, and the keys
// typed after the one that ends the program belong to the shell: neither
// taking the terminal nor giving its settings back throws keys away.
TEST_F(posix_terminal_test, the_end_gives_the_settings_back_and_keeps_the_keys_typed_after) {
    type("q");
    std::string echo(1, '\0');
    ASSERT_TRUE(read_all(master, echo.data(), echo.size(), deadline));
    ASSERT_EQ(echo, "q") << "the line discipline has the key once it echoes it";
    start([](posix_platform& os, int channel) {
        if (!os.enter_raw_mode(std_handle::input).ok()) ::_exit(1);
        if (!os.set_break_checking(false).ok()) ::_exit(1);
        std::vector<std::uint8_t> typed;
        os.read_waiting(std_handle::input, typed, 0);
        const char key = typed.size() == 1 ? static_cast<char>(typed[0]) : '\0';
        send_all(channel, &key, 1);
        char go = 0;
        if (::read(channel, &go, 1) != 1) return;
        if (!os.leave_raw_mode().ok()) ::_exit(1);
        send_all(channel, "L", 1);
    });
    ASSERT_EQ(receive(), 'q') << "the key typed before the start, which ends the program";
    const std::string after_the_end = "ls\r";
    type(after_the_end);
    ASSERT_TRUE(wait_for_queued_input(static_cast<int>(after_the_end.size())));
    ASSERT_TRUE(send_all(channel, "E", 1));
    ASSERT_EQ(receive(), 'L');
    EXPECT_EQ(wait_for_exit(), 0) << "the child's wait status";

    termios now{};
    ASSERT_EQ(::tcgetattr(slave, &now), 0);
    EXPECT_EQ(termios_difference(before, now), "");
    // The keys were queued before the settings went back, so nothing is
    // waited for.
    std::string left(after_the_end.size(), '\0');
    EXPECT_TRUE(read_all(slave, left.data(), left.size(), steady_clock::now()));
    EXPECT_EQ(left, after_the_end);
}

// A signal during the wait for input does not start the wait over: a
// terminal that does not answer the cursor query still lets the start go on
// in time, however often signals come.
TEST_F(posix_terminal_test, signals_do_not_lengthen_the_wait_for_input) {
    constexpr int timeout_ms = 300;
    start([](posix_platform& os, int channel) {
        if (!os.enter_raw_mode(std_handle::input).ok()) ::_exit(1);
        struct sigaction noted {};
        noted.sa_handler = [](int) {};  // without SA_RESTART: each one cuts a poll short
        ::sigaction(SIGALRM, &noted, nullptr);
        constexpr suseconds_t interval_us = 20'000;
        const itimerval often{{0, interval_us}, {0, interval_us}};
        ::setitimer(ITIMER_REAL, &often, nullptr);
        std::vector<std::uint8_t> typed;
        const auto began = steady_clock::now();
        os.read_waiting(std_handle::input, typed, timeout_ms);
        const auto waited = steady_clock::now() - began;
        const itimerval stopped{};
        ::setitimer(ITIMER_REAL, &stopped, nullptr);
        const auto waited_ms = static_cast<std::int32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
        send_all(channel, &waited_ms, sizeof waited_ms);
    });
    std::int32_t waited_ms = -1;
    ASSERT_TRUE(read_all(channel, &waited_ms, sizeof waited_ms, deadline))
        << "the wait never ended";
    EXPECT_GE(waited_ms, timeout_ms);
    EXPECT_LT(waited_ms, 3 * timeout_ms);
    EXPECT_EQ(wait_for_exit(), 0);
}

// Where a standard input that can give no more is seen: a pipe whose writer
// has gone polls as a hang-up alone, /dev/null reads nothing. Either is the
// end of the input for the wait, the read of what is waiting and the
// blocking read alike; a pipe whose writer is still there is not.
enum class input_source { pipe_without_writer, dev_null, pipe_with_writer };
struct input_end_case {
    const char* name;
    input_source source;
    bool ended;
};
void PrintTo(const input_end_case& c, std::ostream* out) { *out << c.name; }

struct input_end_test : posix_terminal_test, ::testing::WithParamInterface<input_end_case> {};

// What the child saw of its standard input.
struct input_seen {
    call_result made_raw;
    wait_outcome waited = wait_outcome::signal;
    bool hung_up = false;
};

TEST_P(input_end_test, the_wait_and_both_reads_see_the_end) {
    const input_end_case& test = GetParam();
    int input = -1;
    int writer = -1;
    if (test.source == input_source::dev_null) {
        input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    } else {
        int ends[2] = {-1, -1};
        ASSERT_EQ(::pipe(ends), 0);
        input = ends[0];
        writer = ends[1];
        if (test.source == input_source::pipe_without_writer) {
            ::close(writer);
            writer = -1;
        }
    }
    ASSERT_GE(input, 0);
    const bool ended = test.ended;
    start(
        [ended](posix_platform& os, int to_parent) {
            constexpr std::int64_t wait_ns = 100'000'000;
            input_seen seen;
            seen.made_raw = os.enter_raw_mode(std_handle::input);
            seen.waited = os.wait_until_ns(os.monotonic_ns() + wait_ns, std_handle::input, true);
            // A read that ends the input sets no errno; one left over from
            // before must not decide for it.
            errno = 0;
            std::vector<std::uint8_t> waiting;
            os.read_waiting(std_handle::input, waiting, 0);
            seen.hung_up = (os.take_signal_events() & input_hung_up) != 0;
            send_all(to_parent, &seen, sizeof seen);
            if (!ended) return;
            const read_status blocking_read = os.read_byte(std_handle::input).status;
            send_all(to_parent, &blocking_read, sizeof blocking_read);
        },
        input);
    ::close(input);
    if (writer >= 0) ::close(writer);
    input_seen seen;
    ASSERT_TRUE(read_all(channel, &seen, sizeof seen, deadline)) << "the wait never ended";
    EXPECT_EQ(seen.made_raw.call, failed_call::tcgetattr) << "no terminal to make raw";
    EXPECT_EQ(seen.made_raw.error, ENOTTY);
    EXPECT_EQ(seen.waited, test.ended ? wait_outcome::input : wait_outcome::deadline);
    EXPECT_EQ(seen.hung_up, test.ended);
    if (test.ended) {
        read_status blocking_read = read_status::interrupted;
        ASSERT_TRUE(read_all(channel, &blocking_read, sizeof blocking_read, deadline))
            << "the blocking read never returned";
        EXPECT_EQ(blocking_read, read_status::end_of_input);
    }
    EXPECT_EQ(wait_for_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(posix, input_end_test,
                         ::testing::Values(input_end_case{"pipe_without_writer",
                                                          input_source::pipe_without_writer, true},
                                           input_end_case{"dev_null", input_source::dev_null, true},
                                           input_end_case{"pipe_with_writer",
                                                          input_source::pipe_with_writer, false}),
                         [](const ::testing::TestParamInfo<input_end_case>& info) {
                             return std::string(info.param.name);
                         });

// A process group in the background that reads its controlling terminal
// with SIGTTIN ignored gets EIO from the kernel, the way a terminal that has
// gone away answers too: the end of the input.
TEST_F(posix_terminal_test, a_read_refused_with_eio_is_the_end_of_the_input) {
    type("x\n");
    ASSERT_TRUE(wait_for_queued_input(2)) << "the line never reached the line discipline";
    start_child([](int to_parent) {
        // The child leads a session with the pty as its terminal, and the
        // reader runs in a group of its own, so not in the foreground.
        if (::setsid() < 0 || ::ioctl(STDIN_FILENO, TIOCSCTTY, 0) != 0) ::_exit(1);
        const pid_t reader = ::fork();
        if (reader == 0) {
            ::setpgid(0, 0);
            ::signal(SIGTTIN, SIG_IGN);
            posix_platform os;
            errno = 0;
            std::vector<std::uint8_t> waiting;
            os.read_waiting(std_handle::input, waiting, 0);
            const bool hung_up = (os.take_signal_events() & input_hung_up) != 0;
            char byte = 0;
            const bool refused = ::read(STDIN_FILENO, &byte, 1) < 0 && errno == EIO;
            const char seen[] = {refused ? 'E' : '-', hung_up ? 'H' : '-'};
            send_all(to_parent, seen, sizeof seen);
            ::_exit(0);
        }
        int status = 0;
        if (reader < 0 || ::waitpid(reader, &status, 0) != reader || status != 0) ::_exit(1);
    });
    const char refused = receive();
    ASSERT_EQ(refused, 'E') << "the kernel did not refuse the background read with EIO";
    EXPECT_EQ(receive(), 'H') << "the refused read was not taken for the end of the input";
    EXPECT_EQ(wait_for_exit(), 0);
}

// Input that is there already is taken at once: the wait is for the first
// input, not for the whole time allowed. (A terminal that answers the cursor
// query would otherwise hold the first text for the full wait.)
TEST_F(posix_terminal_test, waiting_input_is_taken_without_waiting_out_the_time) {
    constexpr int timeout_ms = 2000;
    type("abc");
    start([](posix_platform& os, int to_parent) {
        if (!os.enter_raw_mode(std_handle::input).ok()) ::_exit(1);
        std::vector<std::uint8_t> typed;
        const auto began = steady_clock::now();
        os.read_waiting(std_handle::input, typed, timeout_ms);
        const auto waited = steady_clock::now() - began;
        const std::int32_t seen[] = {
            static_cast<std::int32_t>(typed.size()),
            static_cast<std::int32_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(waited).count())};
        send_all(to_parent, seen, sizeof seen);
    });
    std::int32_t seen[2] = {-1, -1};
    ASSERT_TRUE(read_all(channel, seen, sizeof seen, deadline)) << "the read never ended";
    EXPECT_EQ(seen[0], 3) << "bytes taken";
    // Well short of the full time on any machine, and never below it when
    // the read goes on waiting after the first input.
    EXPECT_LT(seen[1], timeout_ms) << "ms waited";
    EXPECT_EQ(wait_for_exit(), 0);
}

// The state letter of /proc/PID/stat ('S': asleep in a call), found after
// the last ')', since the command may hold blanks and parentheses.
char state_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::size_t name_end = stat.rfind(')');
    return name_end == std::string::npos || name_end + 2 >= stat.size() ? '\0' : stat[name_end + 2];
}

// Writes to standard output without waiting until the terminal takes no
// more, and goes on until it has taken nothing for a while, so that no room
// that the line discipline frees later is left; returns how much went out.
int fill_output() {
    constexpr int settle_ms = 50;
    const char chunk[1024] = {};
    int filled = 0;
    for (;;) {
        const ssize_t put = ::write(STDOUT_FILENO, chunk, sizeof chunk);
        if (put > 0) {
            filled += static_cast<int>(put);
            continue;
        }
        struct pollfd room {
            STDOUT_FILENO, POLLOUT, 0
        };
        if (::poll(&room, 1, settle_ms) == 0) return filled;
    }
}

int told_fd = -1;
void tell_parent(int) {
    const char delivered = 'W';
    if (::write(told_fd, &delivered, 1) < 0) {
    }
}

struct ending_write {
    std::int32_t error = -1;
    std::int32_t waited_ms = -1;
};

// The terminal has stopped reading when the end begins, and a SIGWINCH
// comes while the end waits for room: the wait goes on, so that when the
// terminal reads again within it, the text on its way arrives and is not
// thrown away as a stalled terminal's would be. Standard output is left
// non-blocking, so that the one place the program sleeps is that wait.
TEST_F(posix_terminal_test, a_signal_during_the_ends_wait_for_room_does_not_cut_it_short) {
    const std::string last_text = "the last text";
    start([&](posix_platform& os, int to_parent) {
        os.watch_signals();
        told_fd = to_parent;
        struct sigaction telling {};
        telling.sa_handler = tell_parent;
        telling.sa_flags = SA_RESTART;
        ::sigaction(SIGWINCH, &telling, nullptr);
        ::fcntl(STDOUT_FILENO, F_SETFL, ::fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
        const std::int32_t filled = fill_output();
        ::raise(SIGTERM);
        send_all(to_parent, &filled, sizeof filled);
        const auto began = steady_clock::now();
        ending_write result;
        result.error =
            os.write_bytes(std_handle::output,
                           std::span(reinterpret_cast<const std::uint8_t*>(last_text.data()),
                                     last_text.size()))
                .error;
        result.waited_ms = static_cast<std::int32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - began)
                .count());
        send_all(to_parent, &result, sizeof result);
    });
    std::int32_t filled = 0;
    ASSERT_TRUE(read_all(channel, &filled, sizeof filled, deadline)) << "the output never filled";
    ASSERT_TRUE(holds_by([&] { return state_of(child) == 'S'; }, deadline))
        << "never waited for room";
    ASSERT_EQ(::kill(child, SIGWINCH), 0);
    ASSERT_EQ(receive(), 'W') << "the SIGWINCH never came";

    std::string arrived(static_cast<std::size_t>(filled) + last_text.size(), '\0');
    const bool all_arrived = read_all(master, arrived.data(), arrived.size(), deadline);
    ending_write result;
    ASSERT_TRUE(read_all(channel, &result, sizeof result, deadline)) << "the write never ended";
    constexpr std::int64_t ns_per_ms = 1'000'000;
    if (result.error != 0 && result.waited_ms >= ending_write_wait_ns / ns_per_ms) {
        GTEST_SKIP() << "this machine did not read the terminal within the end's wait";
    }
    EXPECT_EQ(result.error, 0) << "given up after " << result.waited_ms << " ms";
    EXPECT_TRUE(all_arrived);
    EXPECT_TRUE(arrived.ends_with(last_text));
    EXPECT_EQ(wait_for_exit(), 0);
}

// Reads what the master holds, up to `most` bytes, without waiting.
void take_from(int master, std::size_t most) {
    char taken[1024];
    while (most > 0) {
        struct pollfd waiting {
            master, POLLIN, 0
        };
        if (::poll(&waiting, 1, 0) <= 0) return;
        const ssize_t got = ::read(master, taken, std::min(most, sizeof taken));
        if (got <= 0) return;
        most -= static_cast<std::size_t>(got);
    }
}

// A terminal that trickles: it takes a little now and then, never pausing
// for as long as the end's wait for room, while the end writes far more
// than it holds in several writes. All the writes together still wait only
// the end's limit; each waiting afresh would take seconds here.
TEST_F(posix_terminal_test, the_ends_writes_wait_for_room_once_in_all_for_a_trickling_terminal) {
    constexpr int writes = 16;
    constexpr std::size_t write_bytes = 16 * 1024;
    constexpr int trickle_interval_ms = 50;
    constexpr std::size_t trickle_bytes = 4 * 1024;
    // Trickled, the writes take writes * write_bytes / trickle_bytes
    // intervals: over three seconds.
    constexpr std::int32_t end_limit_ms = 1500;
    start([&](posix_platform& os, int to_parent) {
        os.watch_signals();
        ::fcntl(STDOUT_FILENO, F_SETFL, ::fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
        static_cast<void>(fill_output());
        ::raise(SIGTERM);
        const char full = 'F';
        send_all(to_parent, &full, 1);
        const std::vector<std::uint8_t> text(write_bytes, 'x');
        const auto began = steady_clock::now();
        for (int write = 0; write < writes; ++write) {
            static_cast<void>(os.write_bytes(std_handle::output, text));
        }
        const auto took_ms = static_cast<std::int32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - began)
                .count());
        send_all(to_parent, &took_ms, sizeof took_ms);
    });
    ASSERT_EQ(receive(), 'F') << "the output never filled";
    std::int32_t took_ms = -1;
    for (;;) {
        struct pollfd told {
            channel, POLLIN, 0
        };
        if (::poll(&told, 1, trickle_interval_ms) > 0) break;
        ASSERT_LT(steady_clock::now(), deadline) << "the writes never ended";
        take_from(master, trickle_bytes);
    }
    ASSERT_TRUE(read_all(channel, &took_ms, sizeof took_ms, deadline));
    EXPECT_LT(took_ms, end_limit_ms) << "ms the end's writes took";
    EXPECT_EQ(wait_for_exit(), 0);
}

// Stands in for the terminal driver: every change of the settings is
// recorded, and the first drain fails with the errno given (EINTR: as when a
// signal cuts it short, and an end signal may come with it). The rest goes
// to the real driver.
class refused_drain final : public termios_calls {
public:
    refused_drain(int error, bool end_signal_with_it)
        : error_(error), end_signal_with_it_(end_signal_with_it) {}

    int set(int fd, int when, const struct termios& settings) override {
        if (whens_count < max_whens) whens[whens_count++] = when;
        if (when == TCSADRAIN && !refused_) {
            refused_ = true;
            if (end_signal_with_it_) ::raise(SIGTERM);
            errno = error_;
            return -1;
        }
        return termios_calls::set(fd, when, settings);
    }

    static constexpr int max_whens = 8;
    int whens[max_whens] = {};
    int whens_count = 0;

private:
    int error_;
    bool end_signal_with_it_;
    bool refused_ = false;
};

struct drain_case {
    const char* name;
    int error;
    bool end_signal_with_it;
    std::vector<int> whens;  // of each change of the settings, raw mode's first
    int given_back_error;    // what leave_raw_mode says of its tcsetattr; 0: done
};
void PrintTo(const drain_case& c, std::ostream* out) { *out << c.name; }

struct refused_drain_test : posix_terminal_test, ::testing::WithParamInterface<drain_case> {};

// A drain that a signal interrupts is tried again, and the settings go back
// all the same: drained as before, or at once when the signal was an end.
// A drain that fails otherwise is not tried again, and says so.
TEST_P(refused_drain_test, gives_the_settings_back_or_says_why_not) {
    const drain_case& test = GetParam();
    const int error = test.error;
    const bool end_signal_with_it = test.end_signal_with_it;
    start_child([error, end_signal_with_it](int to_parent) {
        refused_drain driver(error, end_signal_with_it);
        posix_platform os(driver);
        os.watch_signals();
        if (!os.enter_raw_mode(std_handle::input).ok()) ::_exit(1);
        const call_result given_back = os.leave_raw_mode();
        send_all(to_parent, &given_back, sizeof given_back);
        send_all(to_parent, &driver.whens_count, sizeof driver.whens_count);
        send_all(to_parent, driver.whens, sizeof driver.whens);
        send_settings(to_parent);
    });
    call_result given_back;
    int count = 0;
    int whens[refused_drain::max_whens] = {};
    ASSERT_TRUE(read_all(channel, &given_back, sizeof given_back, deadline));
    ASSERT_TRUE(read_all(channel, &count, sizeof count, deadline));
    ASSERT_TRUE(read_all(channel, whens, sizeof whens, deadline));
    const termios after = receive_settings();
    EXPECT_EQ(std::vector<int>(whens, whens + count), test.whens);
    EXPECT_EQ(given_back.call,
              test.given_back_error == 0 ? failed_call::none : failed_call::tcsetattr);
    EXPECT_EQ(given_back.error, test.given_back_error);
    if (test.given_back_error == 0) {
        EXPECT_EQ(termios_difference(before, after), "");
    }
    EXPECT_EQ(wait_for_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    posix, refused_drain_test,
    ::testing::Values(drain_case{"by_any_signal", EINTR, false, {TCSANOW, TCSADRAIN, TCSADRAIN}, 0},
                      drain_case{"by_an_end_signal", EINTR, true, {TCSANOW, TCSADRAIN, TCSANOW}, 0},
                      drain_case{
                          "by_a_terminal_that_has_gone", EIO, false, {TCSANOW, TCSADRAIN}, EIO}),
    [](const ::testing::TestParamInfo<drain_case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace molpe
