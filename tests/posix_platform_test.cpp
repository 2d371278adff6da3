#include "platform/posix_platform.h"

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

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "e2e/termios_difference.h"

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

    // Runs `body` in a child whose standard input and output are the slave.
    void start(const std::function<void(posix_platform&, int channel)>& body) {
        int ends[2] = {-1, -1};
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ends[0]);
            ::close(master);
            ::dup2(slave, STDIN_FILENO);
            ::dup2(slave, STDOUT_FILENO);
            ::close(slave);
            posix_platform os;
            body(os, ends[1]);
            ::_exit(0);
        }
        ::close(ends[1]);
        channel = ends[0];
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
        if (!os.enter_raw_mode(std_handle::input)) ::_exit(1);
        send_settings(channel);
        os.set_break_checking(false);
        send_settings(channel);
        os.leave_raw_mode();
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
        if (!os.enter_raw_mode(std_handle::input)) ::_exit(1);
        os.set_break_checking(false);
        std::vector<std::uint8_t> typed;
        os.read_waiting(std_handle::input, typed, 0);
        const char key = typed.size() == 1 ? static_cast<char>(typed[0]) : '\0';
        send_all(channel, &key, 1);
        char go = 0;
        if (::read(channel, &go, 1) != 1) return;
        os.leave_raw_mode();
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
        if (!os.enter_raw_mode(std_handle::input)) ::_exit(1);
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

}  // namespace
}  // namespace molpe
