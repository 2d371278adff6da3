// Every way out gives the terminal back, and none of them hangs: a fault in
// a thread other than main, a sound server that never answers, a terminal
// that hangs up, signals in the middle of waits, and an end while the
// terminal has stopped reading.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/screen/find_display.h"
#include "process_info.h"
#include "pty_terminal.h"
#include "scratch_file.h"
#include "taken_over.h"

namespace molpe::e2e {
namespace {

using namespace std::chrono_literals;

std::uint64_t bit_of(int signal) { return std::uint64_t{1} << (signal - 1); }

constexpr int synchronous_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr int signals_for_main[] = {SIGINT,  SIGTERM, SIGHUP,   SIGQUIT, SIGTSTP, SIGTTIN,
                                    SIGTTOU, SIGCONT, SIGWINCH, SIGPIPE, SIGUSR1, SIGUSR2};

// The main thread, the device's own (which opened it and waits to close it)
// and SDL's audio thread at least.
constexpr int threads_while_playing = 3;

pty_options playing_on_disk(const scratch_file& samples) {
    pty_options options;
    set_variable(options.environment, "SDL_AUDIODRIVER", "disk");
    set_variable(options.environment, "SDL_DISKAUDIOFILE", samples.path());
    return options;
}

bool plays(pty_terminal& t, const scratch_file& samples) {
    return t.pump_until([&] {
        return thread_count(t.pid()) >= threads_while_playing && !samples.contents(1).empty();
    });
}

std::string signal_list(std::uint64_t mask, std::span<const int> signals) {
    std::string names;
    for (const int signal : signals) {
        if ((mask & bit_of(signal)) != 0) names += std::string(sigabbrev_np(signal)) + " ";
    }
    return names;
}

TEST(thread_masks, no_thread_blocks_a_fault_and_only_main_takes_the_asynchronous_ones) {
    scratch_file samples;
    pty_terminal t(playing_on_disk(samples));
    ASSERT_TRUE(start_and_take_over(t)) << t.report();
    ASSERT_TRUE(plays(t, samples)) << "threads: " << thread_count(t.pid());
    const auto masks = blocked_signals(t.pid());
    ASSERT_GE(masks.size(), static_cast<std::size_t>(threads_while_playing));
    std::uint64_t all_asynchronous = 0;
    for (const int signal : signals_for_main) all_asynchronous |= bit_of(signal);
    for (const auto& [tid, mask] : masks) {
        SCOPED_TRACE("thread " + std::to_string(tid) + (tid == t.pid() ? " (main)" : ""));
        EXPECT_EQ(signal_list(mask, synchronous_signals), "");
        const std::uint64_t wanted = tid == t.pid() ? 0 : all_asynchronous;
        EXPECT_EQ(signal_list(mask & all_asynchronous, signals_for_main),
                  signal_list(wanted, signals_for_main));
    }
}

// A fault in a thread other than main (the device's or SDL's): the handler
// runs in that thread, gives the terminal back, and the process dies of the
// fault. The cursor stays below the text, at the start of a line, and the
// shell's prompt does not land on row 1.
struct fault_case {
    const char* name;
    int signal;
};
void PrintTo(const fault_case& c, std::ostream* out) { *out << c.name; }

class fault_in_a_thread : public ::testing::TestWithParam<fault_case> {};

TEST_P(fault_in_a_thread, gives_the_terminal_back_below_the_text) {
    scratch_file samples;
    pty_terminal t(playing_on_disk(samples));
    ASSERT_TRUE(start_and_take_over(t)) << t.report();
    ASSERT_TRUE(plays(t, samples)) << "threads: " << thread_count(t.pid());
    pid_t other = -1;
    for (const auto& [tid, mask] : blocked_signals(t.pid())) {
        if (tid != t.pid()) other = tid;
    }
    ASSERT_GT(other, 0);
    ASSERT_EQ(::syscall(SYS_tgkill, t.pid(), other, GetParam().signal), 0);
    EXPECT_EQ(t.wait_exit(), killed_by(GetParam().signal)) << t.report();
    EXPECT_GE(t.cursor().row, start_row_near_bottom) << t.report();
    EXPECT_EQ(t.cursor().column, 1) << t.report();
    EXPECT_EQ(given_back_difference(t), "");
}

INSTANTIATE_TEST_SUITE_P(molpe, fault_in_a_thread,
                         ::testing::Values(fault_case{"sigsegv", SIGSEGV},
                                           fault_case{"sigbus", SIGBUS},
                                           fault_case{"sigabrt", SIGABRT}),
                         [](const ::testing::TestParamInfo<fault_case>& info) {
                             return std::string(info.param.name);
                         });

// A sound server that takes the connection and never says a word: SDL's
// PulseAudio driver waits for it far longer than any user would.
class silent_sound_server {
public:
    explicit silent_sound_server(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        constexpr int backlog = 16;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, backlog) != 0) {
            throw std::runtime_error("cannot listen on " + path);
        }
    }
    ~silent_sound_server() {
        for (const int client : clients_) ::close(client);
        ::close(fd_);
    }
    // Takes the connections that have come; whether there was any yet.
    bool was_asked() {
        for (int client = 0; (client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            clients_.push_back(client);
        }
        return !clients_.empty();
    }

private:
    int fd_ = -1;
    std::vector<int> clients_;
};

constexpr auto first_text_limit = 1s;
constexpr auto end_limit = 1s;

TEST(hung_sound_server, holds_neither_the_first_text_nor_the_end) {
    // SDL's PulseAudio driver loads this library; without it, the driver
    // fails at once and there is nothing to hang.
    void* pulse = ::dlopen("libpulse-simple.so.0", RTLD_LAZY | RTLD_LOCAL);
    if (pulse == nullptr) GTEST_SKIP() << "no libpulse-simple.so.0 for SDL's PulseAudio driver";
    ::dlclose(pulse);
    scratch_folder folder;
    const std::string socket_path = folder.file("native");
    silent_sound_server server(socket_path);
    pty_options options;
    set_variable(options.environment, "SDL_AUDIODRIVER", "pulseaudio");
    set_variable(options.environment, "PULSE_SERVER", "unix:" + socket_path);
    pty_terminal t(options);
    t.move_cursor(start_row_near_bottom, 1);
    t.start();
    EXPECT_TRUE(
        t.pump_until([&] { return t.cell(start_row_near_bottom, 1).ch != 0; }, first_text_limit))
        << t.report();
    ASSERT_TRUE(t.pump_until([&] { return server.was_asked(); }))
        << "the sound server was never asked, so it could not hang anything";
    EXPECT_EQ(t.status(), std::nullopt) << t.report();
    t.send_signal(SIGTERM);
    EXPECT_TRUE(t.pump_until([&] { return t.status().has_value(); }, end_limit)) << t.report();
    EXPECT_EQ(t.wait_exit(), killed_by(SIGTERM)) << t.report();
    EXPECT_EQ(given_back_difference(t), "");
}

// The terminal window is closed while the stream goes to a file, and the
// hang-up signal is ignored: the dead terminal is the end of the input.
TEST(hung_up_terminal, ends_it_with_0) {
    scratch_file stream;
    pty_options options;
    options.command = {"/bin/sh", "-c", R"(trap '' HUP; exec "$0" > "$1")", molpe_binary(),
                       stream.path()};
    pty_terminal t(options);
    t.start();
    ASSERT_TRUE(t.pump_until([&] {
        return !stream.contents(1).empty() &&
               termios_difference(t.start_termios(), t.termios_now()).find("-ICANON") !=
                   std::string::npos;
    })) << "the stream never started in raw mode";
    t.hang_up();
    EXPECT_TRUE(wait_for([&] { return process_state(t.pid()) == 'Z'; }, end_limit))
        << "still " << process_state(t.pid());
    EXPECT_EQ(t.wait_exit(), exited_with(0));
}

// A pipe that someone left non-blocking is full, and a SIGCONT comes every
// 50 ms while the program waits for room: each wait goes on, no error.
TEST(full_output, a_signal_every_50_ms_while_it_waits_is_no_error) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe2(pipe_ends, O_NONBLOCK | O_CLOEXEC), 0);
    const int reader = pipe_ends[0];
    constexpr int small_pipe_bytes = 4096;
    ASSERT_GT(::fcntl(pipe_ends[1], F_SETPIPE_SZ, small_pipe_bytes), 0);
    pty_options options;
    options.stdout_fd = pipe_ends[1];
    pty_terminal t(options);
    t.start();
    ::close(pipe_ends[1]);
    ASSERT_TRUE(sleeps_without_writing(t.pid(), 300ms)) << "the pipe never filled";
    constexpr auto storm = 1500ms;
    constexpr auto between_signals = 50ms;
    for (auto sent = 0ms; sent < storm; sent += between_signals) {
        t.send_signal(SIGCONT);
        t.pump_for(between_signals);
    }
    EXPECT_EQ(t.status(), std::nullopt) << "ended while the pipe was full\n" << t.report();
    const auto drain = [&] {
        char chunk[4096];
        while (::read(reader, chunk, sizeof chunk) > 0) {
        }
    };
    t.pump_for(100ms);
    drain();
    t.send("a");
    EXPECT_TRUE(t.pump_until([&] {
        drain();
        return t.status().has_value();
    })) << t.report();
    EXPECT_EQ(t.wait_exit(), exited_with(0)) << t.report();
    ::close(reader);
    EXPECT_EQ(t.output(), "") << "nothing reported";
}

// A terminal that never answers the cursor query, while its window is
// dragged: a SIGWINCH every 0.1 s must not stretch the query's wait.
TEST(cursor_query, a_resize_every_tenth_of_a_second_does_not_hold_the_first_text) {
    pty_options options;
    options.answers = false;
    pty_terminal t(options);
    const auto started = std::chrono::steady_clock::now();
    t.start();
    constexpr auto limit = 700ms;
    constexpr auto between_signals = 100ms;
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() - started < limit) {
        t.send_signal(SIGWINCH);
        shown = t.pump_until([&] { return t.cell(1, 1).ch != 0; }, between_signals);
    }
    EXPECT_TRUE(shown) << t.report();
    t.send("a");
    EXPECT_EQ(t.wait_exit(), exited_with(0)) << t.report();
}

// A terminal that answers the cursor query: the first text comes once the
// answer is in, well before the wait for a terminal that never answers is
// over. That wait starts after the start of the program, so the first text
// of a program that waited it out can never come within it.
TEST(cursor_query, an_answer_lets_the_first_text_come_before_the_wait_for_none_is_over) {
    pty_terminal t;
    t.move_cursor(start_row_near_bottom, 1);
    const auto whole_wait = std::chrono::milliseconds(cursor_reply_limit_ms);
    const auto started = std::chrono::steady_clock::now();
    t.start();
    EXPECT_TRUE(t.pump_until(
        [&] {
            return t.cell(start_row_near_bottom, 1).ch != 0 &&
                   std::chrono::steady_clock::now() - started < whole_wait;
        },
        whole_wait))
        << "no text at the answered position within " << whole_wait.count() << " ms\n"
        << t.report();
    t.send("a");
    EXPECT_EQ(t.wait_exit(), exited_with(0)) << t.report();
}

// The terminal stops reading, the parent left SIGALRM ignored, and SIGTERM
// comes: the program ends within a second, and once the terminal reads
// again, the last it gets gives it back.
TEST(stalled_terminal, with_alarms_ignored_ends_it_and_gives_the_terminal_back_once_read) {
    pty_options options;
    options.command = {"/bin/sh", "-c", R"(trap '' ALRM; exec "$0")", molpe_binary()};
    pty_terminal t(options);
    ASSERT_TRUE(start_and_take_over(t)) << t.report();
    // From here on nothing reads the pty.
    constexpr auto longer_than_a_tone = 300ms;
    ASSERT_TRUE(sleeps_without_writing(t.pid(), longer_than_a_tone))
        << "molpe never blocked on its output";
    t.send_signal(SIGTERM);
    EXPECT_TRUE(wait_for([&] { return process_state(t.pid()) == 'Z'; }, end_limit))
        << "still " << process_state(t.pid());
    EXPECT_EQ(t.wait_exit(), killed_by(SIGTERM));
    EXPECT_EQ(given_back_difference(t), "");
}

}  // namespace
}  // namespace molpe::e2e
