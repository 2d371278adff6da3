// How molpe ends when its standard handles fail or are missing, when a key
// comes during a tone, and where it leaves the cursor for the shell.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "file_growth.h"
#include "process_info.h"
#include "pty_terminal.h"
#include "scratch_file.h"
#include "taken_over.h"
#include "tmux_session.h"

namespace molpe::e2e {
namespace {

using namespace std::chrono_literals;

// The stream's first line on redirected output, up to the first line break:
// the same on every run, since the clock comes in only at that break. Every
// draw of the line shows in it, the tone tests' too.
constexpr std::string_view stream_start =
    "ycib gmz. akor! ijsxcuiexrzpjsctogxtetva, . Odwcki dseivyujunudmudpyu, Eukuxdgnv"
    "\r\n"
    "pcj. Vmcfyzcgrpzexr, yazsxxcaefryxqkqaomvn, jygzekywplrmbiqrrxanwqnidff. Chezjfx"
    "\r\n"
    "wffjsxajrtq.\r\n";

pty_options shell(std::string script) {
    pty_options options;
    options.command = {"/bin/sh", "-c", std::move(script), molpe_binary()};
    return options;
}

// Standard output that takes nothing: the numbered error is reported into
// the same output, which fails too, and into standard error, the terminal,
// when that is another file; the exit code 1 tells a script. The script
// gets a scratch file as $1.
struct failed_output_case {
    const char* name;
    const char* script;
    bool report_on_terminal;
};
constexpr std::string_view error_report_start =
    "Ger\xC3\xA4te-E/A-Fehler in Modul MOLPE    an Adresse ";
void PrintTo(const failed_output_case& c, std::ostream* out) { *out << c.name; }

class failed_output : public ::testing::TestWithParam<failed_output_case> {};

TEST_P(failed_output, is_reported_on_standard_error_and_ends_it_with_1) {
    scratch_file file;
    pty_options options = shell(GetParam().script);
    options.command.push_back(file.path());
    pty_terminal t(options);
    t.start();
    EXPECT_EQ(t.wait_exit(), exited_with(1)) << t.report();
    const std::string report = "\r\r\n" + std::string(error_report_start);
    if (GetParam().report_on_terminal) {
        EXPECT_EQ(t.output().substr(0, report.size()), report) << t.report();
    } else {
        EXPECT_EQ(t.output(), "") << t.report();
    }
    EXPECT_EQ(file.contents(), "") << "standard error is the file of the output that failed";
    EXPECT_EQ(termios_difference(t.start_termios(), t.termios_now()), "");
}

INSTANTIATE_TEST_SUITE_P(
    molpe, failed_output,
    ::testing::Values(failed_output_case{"dev_full", R"(exec "$0" > /dev/full)", true},
                      failed_output_case{"closed", R"(exec "$0" >&-)", true},
                      failed_output_case{"dev_full_as_standard_error_too",
                                         R"(exec "$0" > /dev/full 2>&1)", false},
                      failed_output_case{"read_only_file_as_standard_error_too",
                                         R"(exec "$0" 1< "$1" 2>> "$1")", false}),
    [](const ::testing::TestParamInfo<failed_output_case>& info) { return info.param.name; });

TEST(failing_output, a_pipe_that_closes_ends_it_quietly_with_0) {
    scratch_file taken;
    pty_options options;
    options.command = {"/bin/bash", "-c", R"("$0" | head -c 100 > "$1"; exit ${PIPESTATUS[0]})",
                       molpe_binary(), taken.path()};
    pty_terminal t(options);
    t.start();
    EXPECT_EQ(t.wait_exit(), exited_with(0)) << t.report();
    EXPECT_EQ(t.output(), "") << "nothing on standard error or the terminal";
    EXPECT_EQ(taken.contents(), stream_start.substr(0, 100));
    EXPECT_EQ(termios_difference(t.start_termios(), t.termios_now()), "");
}

// Standard output on a pipe that someone left non-blocking, and that the
// reader lets fill: each write that would block waits for room, however
// long the reader takes. Nothing is reported, and the stream goes on once
// the pipe is read again.
TEST(full_output, a_non_blocking_pipe_that_fills_is_waited_for) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe2(pipe_ends, O_NONBLOCK | O_CLOEXEC), 0);
    const int reader = pipe_ends[0];
    const int writer = pipe_ends[1];
    constexpr int small_pipe_bytes = 4096;
    ASSERT_GT(::fcntl(writer, F_SETPIPE_SZ, small_pipe_bytes), 0);
    pty_options options;
    options.stdout_fd = writer;
    pty_terminal t(options);
    t.start();
    ::close(writer);
    // Full within a second or two at the stream's pace, as full as the
    // stream's pieces let it be (a piece that does not fit whole waits):
    // the stream never stops for longer than a tone or two otherwise.
    constexpr auto longer_than_the_stream_stops = 300ms;
    int queued = 0;
    int queued_before = -1;
    auto unchanged_since = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_for([&] {
        if (::ioctl(reader, FIONREAD, &queued) != 0) return false;
        const auto now = std::chrono::steady_clock::now();
        if (queued != queued_before) {
            queued_before = queued;
            unchanged_since = now;
        }
        return queued > 0 && now - unchanged_since >= longer_than_the_stream_stops;
    })) << "the pipe never filled: "
        << queued << "\n"
        << t.report();
    t.pump_for(500ms);
    EXPECT_EQ(t.status(), std::nullopt) << "ended on a full pipe\n" << t.report();

    std::string taken;
    const auto drain = [&] {
        char chunk[4096];
        ssize_t n = 0;
        while ((n = ::read(reader, chunk, sizeof chunk)) > 0) {
            taken.append(chunk, static_cast<std::size_t>(n));
        }
    };
    const std::size_t full_size = static_cast<std::size_t>(queued);
    ASSERT_TRUE(t.pump_until([&] {
        drain();
        return taken.size() > 2 * full_size;
    })) << "the stream did not go on once read";
    t.send("a");
    EXPECT_EQ(t.wait_exit(), exited_with(0)) << t.report();
    drain();
    ::close(reader);
    EXPECT_EQ(taken.substr(0, stream_start.size()), stream_start);
    EXPECT_EQ(t.output(), "") << "nothing reported";
    EXPECT_EQ(termios_difference(t.start_termios(), t.termios_now()), "");
}

// A closed standard input is redirected input at its end: the first poll
// ends the program, before anything is written.
TEST(closed_handle, standard_input_closed_ends_it_at_once_with_0) {
    pty_terminal t(shell(R"(exec "$0" <&-)"));
    t.start();
    EXPECT_EQ(t.wait_exit(), exited_with(0)) << t.report();
    EXPECT_EQ(t.output(), "");
    EXPECT_EQ(termios_difference(t.start_termios(), t.termios_now()), "");
}

// Every character of the screen, to tell whether anything was drawn.
std::string whole_screen(const pty_terminal& t) {
    std::string shown;
    for (int row = 1; row <= t.rows(); ++row) shown += t.row_text(row) + "\n";
    return shown;
}

// While a tone sounds the generator waits for it, with all it wrote sent,
// so the output pauses. The test reads the pty all the time, so molpe
// cannot be held up in a write for long: a pause of several milliseconds
// while it sleeps is such a wait. The waits follow the start of each tone
// by a millisecond or two, and the key is sent early in one.
constexpr auto tone_wait_pause = 8ms;
constexpr double samples_per_second = 48000;
constexpr double bytes_per_sample = 2;
// What the tone device may still play after the key: the placement of
// events behind the note clock, one callback's buffer, and the test's own
// lateness in seeing the file grow.
constexpr double latency_samples = 0.040 * samples_per_second;
constexpr double callback_samples = 960;
constexpr double observation_slack_samples = 0.005 * samples_per_second;
// Long enough after the key for a tone that goes on to reach the file,
// through the sound driver's own buffering.
constexpr double held_end_samples = 0.4 * samples_per_second;

// Where the last sample that is not silence lies; 0 if there is none.
std::size_t sound_end(const std::string& bytes) {
    const std::size_t count = bytes.size() / 2;
    for (std::size_t i = count; i > 0; --i) {
        const auto low = static_cast<unsigned char>(bytes[2 * (i - 1)]);
        const auto high = static_cast<unsigned char>(bytes[2 * (i - 1) + 1]);
        if (low != 0 || high != 0) return i;
    }
    return 0;
}

// A key while a tone sounds ends the program at once, with nothing drawn
// after it, and the tone with it. The terminal's output is held from just
// before the key, so the end waits to write its give-back while the sound
// driver goes on writing samples: a tone that went on would be in them.
TEST(key_during_tone, ends_it_with_0_and_nothing_more_is_drawn_or_heard) {
    scratch_file samples;
    pty_options options;
    set_variable(options.environment, "SDL_AUDIODRIVER", "disk");
    set_variable(options.environment, "SDL_DISKAUDIOFILE", samples.path());
    pty_terminal t(options);
    const file_growth growth(samples.path());
    ASSERT_TRUE(start_and_take_over(t)) << t.report();
    // A second of sound first, so that the sound driver's pace is known.
    t.pump_for(1s);

    std::size_t seen = t.output().size();
    auto last_change = std::chrono::steady_clock::now();
    ASSERT_TRUE(t.pump_until([&] {
        const auto now = std::chrono::steady_clock::now();
        if (t.output().size() != seen) {
            seen = t.output().size();
            last_change = now;
        }
        return now - last_change >= tone_wait_pause && process_state(t.pid()) == 'S';
    })) << "the output never paused for a tone\n"
        << t.report();
    const std::string before_key = whole_screen(t);
    t.hold_output(true);
    const auto key_at = std::chrono::steady_clock::now();
    t.send("a");
    const double key_sample = bytes_produced_at(growth.steps(), key_at) / bytes_per_sample;
    ASSERT_GE(key_sample, 0) << "the sound driver wrote no samples";
    EXPECT_TRUE(wait_for([&] {
        const std::vector<growth_step> steps = growth.steps();
        return static_cast<double>(steps.back().size) / bytes_per_sample >=
               key_sample + held_end_samples;
    })) << "the sound driver stopped writing while the end waited";
    t.hold_output(false);
    EXPECT_EQ(t.wait_exit(), exited_with(0)) << t.report();
    EXPECT_EQ(whole_screen(t), before_key) << "drawn after the key";

    const std::string sound = file_contents(samples.path());
    ASSERT_GE(static_cast<double>(sound.size()) / bytes_per_sample, key_sample + held_end_samples);
    const double allowed_end =
        key_sample + latency_samples + callback_samples + observation_slack_samples;
    EXPECT_LE(static_cast<double>(sound_end(sound)), allowed_end)
        << "sound " << (static_cast<double>(sound_end(sound)) - key_sample) / samples_per_second
        << " s after the key";
    EXPECT_GT(sound_end(sound), 0u) << "no tone was heard at all";
    EXPECT_EQ(given_back_difference(t), "");
}

// The shell's prompt ends in the last column, so tmux holds a pending wrap
// when molpe starts, and the key typed ahead ends molpe before it writes
// anything. The shell's next character must then start the next row, and
// the last character before it stay.
TEST(end_in_last_column, keeps_the_terminals_pending_wrap_for_the_shell) {
    const std::string prompt(79, '-');
    const std::string script = "stty -echo -icanon; printf '\\033[5;1H" + prompt +
                               "Z'; head -c 1 > /dev/null; \"$0\"; printf Q";
    tmux_session tmux({"/bin/sh", "-c", script, molpe_binary()}, 80, 25);
    ASSERT_TRUE(tmux.wait_until([&] { return tmux.state().cursor.column >= 80; }))
        << tmux.capture_text();
    tmux.send_bytes("xa");  // x lets the script go on; a is the key for molpe
    ASSERT_TRUE(tmux.wait_until([&] { return tmux.exit_code().has_value(); }))
        << tmux.capture_text();
    EXPECT_EQ(tmux.exit_code(), 0);
    const std::string screen = tmux.capture_text();
    EXPECT_NE(screen.find(prompt + "Z\nQ\n"), std::string::npos) << screen;
}

// What a user sees after `molpe; printf PROMPT`: the shell's next output
// starts in column 1 of a row of its own, whether the text ended mid-row,
// the window had to scroll for it, or the terminal takes no control
// sequences at all.
struct prompt_case {
    const char* name;
    int rows;
    const char* term;
};
void PrintTo(const prompt_case& c, std::ostream* out) { *out << c.name; }

class prompt_after_the_end : public ::testing::TestWithParam<prompt_case> {};

TEST_P(prompt_after_the_end, starts_in_column_1_on_a_row_of_its_own) {
    const prompt_case& c = GetParam();
    std::vector<std::string> environment = clean_environment();
    set_variable(environment, "TERM", c.term);
    tmux_session tmux({"/bin/sh", "-c", R"("$0"; printf PROMPT; sleep 100)", molpe_binary()}, 80,
                      c.rows, environment);
    // Several rows of text first, so that the end comes in mid-stream.
    ASSERT_TRUE(tmux.wait_until([&] {
        const std::string shown = tmux.capture_text();
        return std::count(shown.begin(), shown.end(), '.') >= 20;
    })) << tmux.capture_text();
    tmux.send_bytes("a");
    std::string screen;
    ASSERT_TRUE(tmux.wait_until([&] {
        screen = tmux.capture_text();
        return screen.find("PROMPT") != std::string::npos;
    })) << screen;
    const tmux_state state = tmux.state();
    EXPECT_EQ(state.cursor.column, 7) << screen;
    const std::size_t at = screen.find("PROMPT");
    EXPECT_TRUE(at == 0 || screen[at - 1] == '\n') << screen;
    EXPECT_EQ(screen.find('\n', at), screen.find("PROMPT\n", at) + 6) << "nothing after it";
}

INSTANTIATE_TEST_SUITE_P(molpe, prompt_after_the_end,
                         ::testing::Values(prompt_case{"at_80_by_25", 25, "xterm-256color"},
                                           prompt_case{"at_80_by_24", 24, "xterm-256color"},
                                           prompt_case{"on_a_dumb_terminal", 25, "dumb"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace molpe::e2e
