/*
 * Drives the whole program, from start-up to exit, against a fake platform and a recording sound
 * device, and checks the bytes written, the exit codes, the waits asked for and the sound state. A
 * test scripts the platform's input, wait results and errors, builds a program on it, and then
 * runs a start table, calls start_program or drives single parts such as end, console and adapter.
 * The program's exit arrives as a program_exit exception, which carries the exit code. The traced
 * start table reads the globals trace, failing_step and failure_id, so these must be set before a
 * run. Later fixtures hold a started program and test waits for keys, tones and signals.
 */
#include "startup/program.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_platform.h"
#include "recording_tone_device.h"
#include "sound_fixture.h"
#include "startup/messages.h"

namespace molpe {
namespace {

using testing::current_state;
using testing::fake_platform;
using testing::program_exit;

// The literal reaches this function through a string_view, so it would end at the first zero byte;
// the inputs used here hold none.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The take-over as start-up wires it: the keyboard reads the answer to the
// screen's cursor query.
void take_over(program& p) {
    keyboard_reply_reader reply(p.keys, p.os, p.os);
    p.console.take_over({}, reply);
}

// What the steps of a traced table did, in order.
std::vector<std::string> trace;
std::size_t failing_step = start_step_count;  // none fails
// A value from fault_base upwards is reported as a fault, anything below it as a numbered error.
std::uint16_t failure_id = numbered_error(7);

// The step number is a template argument because the table holds plain functions, which cannot
// carry an index of their own. The name goes into the trace before the failure check, so a step
// that fails is still listed as started, though its real start never runs.
template <std::size_t I>
void traced_start(program& p) {
    trace.push_back(std::string("start ") + start_steps[I].name);
    if (I == failing_step) {
        // Neither report comes back here: the exit leaves as an exception. The subtraction
        // restores the bare fault number, so fault_base + 2 is reported as fault 2, which prints
        // R6002.
        if (failure_id >= fault_base) p.end.report_fault(failure_id - fault_base);
        // This made-up address is what the reports of traced runs print as 1234:ABCD.
        p.end.report_error_at(failure_id, {0x1234, 0xABCD});
    }
    start_steps[I].start(p);
}

// Wraps the real undo, so a traced run still gives the terminal and the signals back while it
// records the order.
template <std::size_t I>
void traced_undo(program& p) {
    trace.push_back(std::string("undo ") + start_steps[I].name);
    if (start_steps[I].undo != nullptr) start_steps[I].undo(p);
}

// Builds one entry for each step in the order of start_steps, so a start_step value indexes both
// tables alike. A step without an undo keeps a null one here; wrapping it would put an undo line
// in the trace that the real table has no counterpart for.
template <std::size_t... I>
start_table traced_table(std::index_sequence<I...>) {
    return {{{start_steps[I].name, traced_start<I>,
              start_steps[I].undo != nullptr ? traced_undo<I> : nullptr}...}};
}

std::string name_of(start_step step) { return start_steps[static_cast<std::size_t>(step)].name; }

// The fixture is made anew for each test, but the trace and the failure settings are globals that
// outlive it, hence the reset in the constructor. A program refers to os and does not copy it, so
// tests may go on changing os after the program is built.
struct program_test : ::testing::Test {
    fake_platform os;
    testing::recording_sound_platform sound_os;

    program_test() {
        trace.clear();
        failing_step = start_step_count;
        failure_id = numbered_error(7);
        os.terminals = {{0, true}, {1, true}, {2, true}};
        os.environment_entries = {"TERM=xterm"};
        // The answer to the cursor query, then a key for the first poll.
        os.waiting_input = {bytes("\x1b[10;17R\x1b[?1;2c"), bytes("x")};
    }
    // With output redirected no cursor query goes out, so the input holds the key alone. Call it
    // after any assignment to os, which would overwrite both settings.
    void redirect_output() {
        os.terminals[1] = false;
        os.waiting_input = {bytes("x")};
    }
    // Returns the exit code of a run that fails at the given step; the default matches no step, so
    // nothing fails. The table is built once and shared by later runs, which works because its
    // functions look up failing_step and failure_id when they are called.
    int run(std::size_t fail_at = start_step_count) {
        failing_step = fail_at;
        static const start_table table = traced_table(std::make_index_sequence<start_step_count>());
        program p(os, sound_os);
        try {
            run_start_steps(p, table);
        } catch (const program_exit& exit) {
            return exit.code;
        }
        // Reached when the steps return without an exit. No test expects -1, so such a run fails
        // its check.
        return -1;
    }
    std::string output() { return os.written[1]; }
};

// The closing steps in their order, each named by the step it undoes.
const std::vector<start_step> closing_order = {start_step::sound_queue, start_step::console,
                                               start_step::redirection, start_step::handlers};

// The loop goes one past the last step: that last pass has no failure and ends through the waiting
// key instead, also with code 0. It must show every start and all four undos, but no prompt.
TEST_F(program_test, a_start_that_fails_at_a_step_undoes_what_began_before_and_with_it) {
    for (std::size_t fail_at = 0; fail_at <= start_step_count; ++fail_at) {
        SCOPED_TRACE(fail_at);
        fake_platform fresh;
        // Assigning a new fake clears the counters and output of the previous pass; without it
        // signals_restored, for one, would add up over the passes.
        os = fresh;
        os.terminals = {{0, true}, {1, true}, {2, true}};
        os.environment_entries = {"TERM=xterm"};
        os.waiting_input = {bytes("\x1b[10;17R\x1b[?1;2c"), bytes("x")};
        trace.clear();
        EXPECT_EQ(run(fail_at), 0);

        std::vector<std::string> expected;
        // The comparison takes in fail_at itself, since the failing step is traced before it
        // fails. With fail_at at 1 the list holds the starts of steps 0 and 1.
        for (std::size_t step = 0; step < start_step_count && step <= fail_at; ++step) {
            expected.push_back(std::string("start ") + start_steps[step].name);
        }
        for (const start_step step : closing_order) {
            // A step that fails is undone as well, as it may have done part of its work; steps
            // after it must leave no undo in the trace.
            if (static_cast<std::size_t>(step) <= fail_at)
                expected.push_back("undo " + name_of(step));
        }
        EXPECT_EQ(trace, expected);
        // Whatever began, the terminal is the user's again.
        EXPECT_FALSE(os.raw_mode);
        // Runs that fail at step 0 or 1 must not restore the signals at all; those that get to
        // step 2 or beyond restore them exactly once.
        EXPECT_EQ(os.signals_restored, fail_at >= 2 ? 1 : 0);
        const bool prompted = output().find("Beliebige Taste") != std::string::npos;
        // A prompt needs a report, so the pass without a failure has none, and failures before the
        // redirection step end without one too.
        EXPECT_EQ(prompted, fail_at >= static_cast<std::size_t>(start_step::redirection) &&
                                fail_at < start_step_count);
    }
}

// MOLPE_VOLUME=0 opens no sound device at all; any other value, good or
// bad, tries the device, at the first tone. The run ends with a key that
// comes while the second tone waits for the first.
TEST_F(program_test, volume_0_never_asks_for_an_audio_stream) {
    struct volume_case {
        const char* entry;
        int opens;
    };
    // Naming the type in the first entry lets the loop deduce its element type, so the others can
    // be bare braces. The last entry leaves the volume variable unset.
    for (const volume_case c : {volume_case{"MOLPE_VOLUME=0", 0},
                                {"MOLPE_VOLUME=50", 1},
                                {"MOLPE_VOLUME=x", 1},
                                {"HOME=/", 1}}) {
        SCOPED_TRACE(c.entry);
        // The same fake devices serve all four passes, so the count and the scripted input are set
        // again each time; a leftover count would hide whether this pass opened a stream.
        sound_os.stream_opens = 0;
        os.environment_entries = {"TERM=xterm", c.entry};
        os.waiting_input = {bytes("\x1b[10;17R\x1b[?1;2c")};
        // The key is not in waiting_input, where the first poll would find it and end the run
        // before any tone. It comes with the first wait instead, by which time the first tone has
        // been asked for.
        os.wait_outcomes = {wait_outcome::input};
        os.input_with_wait = {bytes("x")};
        program p(os, sound_os);
        EXPECT_THROW(start_program(p), program_exit);
        EXPECT_EQ(sound_os.stream_opens, c.opens);
    }
}

// A run that ends before its first tone, as with standard input at its end
// at once, never opens a sound device, nor waits for one.
TEST_F(program_test, an_end_before_the_first_tone_opens_no_audio_stream) {
    sound_os.stream_opens = 0;
    os.waiting_input = {bytes("\x1b[10;17R\x1b[?1;2c"), bytes("x")};
    program p(os, sound_os);
    EXPECT_THROW(start_program(p), program_exit);
    EXPECT_EQ(sound_os.stream_opens, 0);
}

// The device may take a while to open: the first line, which holds no
// tone, is on the screen before it is asked for.
TEST_F(program_test, the_text_before_the_first_tone_is_shown_before_the_device_opens) {
    os.waiting_input = {bytes("\x1b[10;17R\x1b[?1;2c")};
    os.wait_outcomes = {wait_outcome::input};
    os.input_with_wait = {bytes("x")};
    // The device gets a pointer to the text written to handle 1, and so can keep what was there at
    // the moment its stream was first opened.
    sound_os.watched = &os.written[1];
    program p(os, sound_os);
    EXPECT_THROW(start_program(p), program_exit);
    ASSERT_EQ(sound_os.stream_opens, 1);
    // The first line ends in "Chezjfxwffjsxajrtq."; its capital has a colour of its own.
    EXPECT_NE(sound_os.watched_at_first_open.find("hezjfxwffjsxajrtq"), std::string::npos)
        << sound_os.watched_at_first_open;
}

TEST_F(program_test, a_full_start_breaks_checking_off_and_gives_everything_back) {
    os.waiting_input = {bytes("\x1b[10;17R\x1b[?1;2c"), bytes("x")};
    program p(os, sound_os);
    EXPECT_THROW(start_program(p), program_exit);
    EXPECT_TRUE(os.signals_watched);
    EXPECT_FALSE(os.break_checking);  // it stays off; the settings given back hold it
    EXPECT_FALSE(os.raw_mode);
    EXPECT_EQ(os.signals_restored, 1);
    EXPECT_EQ(os.exit_codes, std::vector<int>{0});
    // ESC[6n asks for the cursor position and ESC[c for the device attributes; the scripted input
    // answers both, with row 10, column 17 and then ESC[?1;2c.
    EXPECT_EQ(output(), "\x1b[6n\x1b[c") << "a key before any output: nothing drawn";
}

// Three layouts by number: below 0x9400 the text, " in " and the place; from 0x9400 the place
// follows the text directly, which gives "werdenModul"; from 0x9800 the text stands alone. Output
// is redirected so that no query or prompt mixes with the report.
TEST_F(program_test, reports_name_where_they_arose_below_9800h_and_say_in_below_9400h) {
    struct layout_case {
        std::uint16_t id;
        std::string text;
    };
    const std::string where = "Modul MOLPE    an Adresse 1234:ABCD";
    const std::vector<layout_case> cases = {
        {numbered_error(7), "\r\nSpeicherkapazit\u00e4t reicht nicht aus in " + where + "\r\n"},
        {numbered_error(57), "\r\nGer\u00e4te-E/A-Fehler in " + where + "\r\n"},
        {0x9400, "\r\nFehler kann nicht ausgegeben werden" + where + "\r\n"},
        {0x9800, "\r\nDOS 2.10 oder h\u00f6here Version erforderlich\r\n"},
    };
    for (const layout_case& c : cases) {
        SCOPED_TRACE(c.id);
        fake_platform fresh;
        os = fresh;
        redirect_output();
        failure_id = c.id;
        EXPECT_EQ(run(static_cast<std::size_t>(start_step::generator)), 0);
        EXPECT_EQ(output(), c.text);
    }
}

// Faults take the other branch of traced_start: no module or address is printed, and the exit code
// is 255 where a numbered error gives 0.
TEST_F(program_test, a_fault_report_ends_with_255) {
    struct fault_case {
        int fault;
        std::string text;
    };
    const std::vector<fault_case> cases = {
        {2, "\r\nLaufzeitfehler R6002\r\n- Gleitkomma nicht geladen\r\n"},
        {3, "\r\nLaufzeitfehler R6003\r\n- Ganzzahl dividiert durch 0\r\n"},
    };
    for (const fault_case& c : cases) {
        fake_platform fresh;
        os = fresh;
        redirect_output();
        failure_id = static_cast<std::uint16_t>(fault_base + c.fault);
        EXPECT_EQ(run(static_cast<std::size_t>(start_step::generator)), 255);
        EXPECT_EQ(output(), c.text);
        EXPECT_TRUE(os.waits.empty()) << "no prompt after a fault";
    }
}

TEST_F(program_test, error_7_on_the_console_prompts_and_waits_for_a_key) {
    const std::int64_t started_ns = os.monotonic_now_ns;
    EXPECT_EQ(run(static_cast<std::size_t>(start_step::sound_queue)), 0);
    // Before the generator runs there is no call to name.
    EXPECT_EQ(output(),
              "\x1b[6n\x1b[c"
              "\r\nSpeicherkapazit\u00e4t reicht nicht aus in Modul MOLPE    an Adresse 1234:ABCD"
              "\r\n\r\nBeliebige Taste zum Fortsetzen dr\u00fccken\r\n");
    // The size is asserted first because the next lines index the entry. The pause is not among
    // the waits; it shows in the fake clock alone, which must have moved by at least 200 ms.
    ASSERT_EQ(os.waits.size(), 1U);
    EXPECT_LT(os.waits[0].deadline_ns, 0) << "the wait for the key has no end";
    EXPECT_TRUE(os.waits[0].watch_input);
    EXPECT_GE(os.monotonic_now_ns - started_ns, 200'000'000) << "the pause comes first";
}

// The same failure as in the console test above, but without a terminal on handle 1: the queries,
// the prompt and the wait for a key all fall away.
TEST_F(program_test, error_7_with_output_redirected_goes_into_the_output_without_a_prompt) {
    redirect_output();
    EXPECT_EQ(run(static_cast<std::size_t>(start_step::sound_queue)), 0);
    EXPECT_EQ(output(),
              "\r\nSpeicherkapazit\u00e4t reicht nicht aus in Modul MOLPE    an Adresse "
              "1234:ABCD\r\n");
    EXPECT_TRUE(os.waits.empty());
}

// Calls end_with on a program that has run no step, with a status that carries no place, so both
// halves of the address print as zero.
TEST_F(program_test, a_report_during_start_up_names_no_address) {
    redirect_output();
    program p(os, sound_os);
    EXPECT_THROW(p.end.end_with(status::error(numbered_error(7))), program_exit);
    EXPECT_EQ(output(),
              "\r\nSpeicherkapazit\u00e4t reicht nicht aus in Modul MOLPE    an Adresse "
              "0000:0000\r\n");
}

// The cases fix how the entry is read: leading spaces are dropped, an empty value still picks the
// integer path but prints nothing, the name must be in capitals, and the first of two entries
// counts.
TEST_F(program_test, the_no87_entry_comes_first_and_picks_the_integer_path) {
    struct no87_case {
        std::vector<std::string> environment;
        std::string first_output;
        bool integer_path;
    };
    const std::vector<no87_case> cases = {
        {{"NO87=   word"}, "word\r\n", true},
        {{"NO87="}, "", true},
        {{"no87=x"}, "", false},
        {{"NO87=one", "NO87=two"}, "one\r\n", true},
    };
    for (const no87_case& c : cases) {
        SCOPED_TRACE(c.environment.front());
        fake_platform fresh;
        os = fresh;
        os.terminals = {{0, false}, {1, false}};
        os.environment_entries = c.environment;
        program p(os, sound_os);
        EXPECT_THROW(start_program(p), program_exit) << "the empty input ends it";
        EXPECT_EQ(output(), c.first_output);
        // The program is built outside the throwing statement, so it outlives the exception and
        // its state can still be read here.
        EXPECT_EQ(p.random.integer_path, c.integer_path);
    }
}

TEST_F(program_test, a_failed_write_of_redirected_output_reports_the_device_error) {
    struct errno_case {
        int error;
        std::string text;
    };
    // Eight error numbers fall into three messages: refused access for EACCES, EPERM and EROFS, a
    // missing device for ENXIO and ENODEV, and an input/output error for EIO, ENOSPC and EPIPE.
    const std::vector<errno_case> cases = {
        {EACCES, "Zugriff nicht gestattet"},         {EPERM, "Zugriff nicht gestattet"},
        {EROFS, "Zugriff nicht gestattet"},          {ENXIO, "Ger\u00e4t nicht verf\u00fcgbar"},
        {ENODEV, "Ger\u00e4t nicht verf\u00fcgbar"}, {EIO, "Ger\u00e4te-E/A-Fehler"},
        {ENOSPC, "Ger\u00e4te-E/A-Fehler"},          {EPIPE, "Ger\u00e4te-E/A-Fehler"},
    };
    for (const errno_case& c : cases) {
        SCOPED_TRACE(c.error);
        fake_platform fresh;
        os = fresh;
        redirect_output();
        program p(os, sound_os);
        // No step runs in this test, so the generator is marked as begun by hand; the failure then
        // counts as one from the running program, with a place to name.
        p.begun[static_cast<std::size_t>(start_step::generator)] = true;
        status failed = write_failure(c.error);
        // Serves as a number and points at nothing: the upper 16 bits print as 0002 and the lower
        // 16 as 1F3A.
        failed.where = reinterpret_cast<const void*>(0x00021F3A);
        try {
            p.end.end_with(failed);
        } catch (const program_exit& exit) {
            EXPECT_EQ(exit.code, 0);
        }
        EXPECT_EQ(output(), "\r\n" + c.text + " in Modul MOLPE    an Adresse 0002:1F3A\r\n");
    }
}

TEST_F(program_test, a_report_that_cannot_be_written_is_given_up) {
    redirect_output();
    // Handle 1 refuses the report just as it refused the output. A second failure must not start
    // another report: one exit code is recorded and nothing is written.
    os.write_errors[1] = ENOSPC;
    program p(os, sound_os);
    try {
        p.end.end_with(write_failure(ENOSPC));
    } catch (const program_exit& exit) {
        EXPECT_EQ(exit.code, 0);
    }
    EXPECT_EQ(os.exit_codes, std::vector<int>{0});
    EXPECT_TRUE(output().empty());
}

// A report of a failed output goes to standard error as well, unless that
// is the same file; handles that cannot be compared get the copy.
TEST_F(program_test, a_failed_outputs_report_is_copied_to_standard_error_unless_it_is_the_same) {
    struct copy_case {
        const char* name;
        bool same;
        int compare_error;
        bool copied;
    };
    // The third case marks the files as the same and makes the comparison fail, which shows that
    // the failed comparison decides and the copy is made.
    const std::vector<copy_case> cases = {
        {"another file", false, 0, true},
        {"the same file", true, 0, false},
        {"not to be compared", true, EBADF, true},
    };
    for (const copy_case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_platform fresh;
        os = fresh;
        redirect_output();
        os.terminals[2] = false;
        if (c.same) os.same_files = {{1, 2}};
        os.same_file_error = c.compare_error;
        os.write_errors[1] = ENOSPC;
        program p(os, sound_os);
        take_over(p);
        p.console.set_output_redirected();
        // Writing merely collects the text, so the full device is not noticed until the flush. The
        // exit code after such a failure is 1, where the test above, with no failed flush before
        // the report, ends with 0.
        EXPECT_TRUE(p.console.write_text(bytes("ab")).result.is_ok());
        EXPECT_EQ(p.console.flush().kind, outcome::error);
        EXPECT_THROW(p.end.end_with(write_failure(ENOSPC)), program_exit);
        EXPECT_EQ(os.written[2].find("Ger\u00e4te-E/A-Fehler") != std::string::npos, c.copied);
        EXPECT_EQ(os.exit_codes, std::vector<int>{1});
    }
}

// Here handle 1 is a terminal, unlike in the copy test, so a failed flush counts as the end of the
// input and the program ends with 0. If an end signal is pending, that signal decides the exit
// instead; 0 in the loop means none.
TEST_F(program_test, a_failed_write_to_the_terminal_ends_without_a_report) {
    for (const int signal : {0, 1}) {
        fake_platform fresh;
        os = fresh;
        os.terminals = {{0, true}, {1, true}};
        os.pending_end_signal = signal;
        os.waiting_input = {bytes("\x1b[10;17R\x1b[?1;2c")};
        program p(os, sound_os);
        take_over(p);
        p.console.set_output_redirected();
        // Drops the queries of the take-over, so that the check for empty output below sees just
        // what came after it.
        os.written.clear();
        os.write_errors[1] = EIO;
        EXPECT_TRUE(p.console.write_text(bytes("ab")).result.is_ok()) << "nothing written yet";
        const status failed = p.console.flush();
        EXPECT_EQ(failed.kind, signal == 0 ? outcome::end_of_input : outcome::end_signal);
        int code = -1;
        try {
            p.end.end_with(failed);
        } catch (const program_exit& exit) {
            code = exit.code;
        }
        EXPECT_EQ(code, signal == 0 ? 0 : testing::killed_by_signal_base + signal);
        EXPECT_TRUE(output().empty());
    }
}

// The signal is pending before the first step, and a key that would end the run with 0 is waiting
// too; the exit must still be by the signal, with the terminal out of raw mode.
TEST_F(program_test, an_end_signal_ends_the_program_by_that_signal) {
    os.pending_end_signal = 15;
    EXPECT_EQ(run(), testing::killed_by_signal_base + 15);
    EXPECT_EQ(os.exit_signals, std::vector<int>{15});
    EXPECT_FALSE(os.raw_mode);
}

TEST_F(program_test, a_suspend_gives_the_terminal_back_and_takes_it_again) {
    os.waiting_input = {bytes("\x1b[10;17R\x1b[?1;2c"), {}};
    program p(os, sound_os);
    start_keyboard(p.keys, default_esc_delay_ms);
    take_over(p);
    EXPECT_TRUE(p.console.write_text(bytes("ab")).result.is_ok());
    EXPECT_TRUE(p.console.flush().is_ok());
    os.pending_events = suspend_requested;
    os.written.clear();
    EXPECT_TRUE(act_on_signals(p).is_ok());
    EXPECT_EQ(os.stops, 1);
    EXPECT_TRUE(os.raw_mode) << "taken again once the job runs on";
    // The cursor shown at the end of the text, then the text drawn again
    // with the cursor hidden.
    EXPECT_EQ(output(),
              "\x1b[r\x1b[?7h\x1b[0m\x1b[10;19H\r\n\x1b[?25h"
              "\x1b[?25l\x1b[?7l\x1b[10;17H\x1b[0;37;40mab");
}

// A job stopped in the middle of a long tone must not leave it sounding
// while the shell has the terminal, nor queued to sound again on resume.
TEST_F(program_test, a_suspend_silences_the_tone_output_before_the_process_stops) {
    constexpr std::int16_t tone_hz = 440;
    constexpr float long_duration = 500.0F;
    constexpr std::int64_t into_the_tone_ns = 10'000'000;  // a few note ticks
    os.waiting_input = {bytes("\x1b[10;17R\x1b[?1;2c"), {}};
    program p(os, sound_os);
    start_keyboard(p.keys, default_esc_delay_ms);
    take_over(p);
    // The tones need the queue block, which start-up takes in a step of its own; this test runs no
    // steps and must take it before the first tone.
    ASSERT_TRUE(p.sound.take_queue_block().is_ok());
    generator_io& io = p.adapter;
    ASSERT_TRUE(io.play_tone(tone_hz, long_duration).is_ok());
    ASSERT_TRUE(io.play_tone(tone_hz * 2, long_duration).is_ok());
    // Moved by hand, because nothing here waits: 10 ms puts the clock inside the first tone while
    // the second is still queued.
    os.monotonic_now_ns += into_the_tone_ns;
    const sound_state before = current_state(p.sound);
    // Without this check the zeros found at the stop would prove nothing, since they could have
    // been zero all along.
    ASSERT_TRUE(before.clock_hooked && before.ticks_left > 0 && before.tones_waiting > 0)
        << "a tone sounds and another waits before the stop";

    // The state has to be taken while the process is stopped, as a look after the resume could not
    // tell when the silence came. It stays empty if no stop happens, which the assertion below
    // catches.
    std::optional<sound_state> at_stop;
    os.while_stopped = [&] { at_stop = current_state(p.sound); };
    os.pending_events = suspend_requested;
    // The suspend is met through an ordinary poll, as the generator would meet it, and not by
    // calling act_on_signals directly.
    EXPECT_TRUE(io.poll_key().is_ok());
    ASSERT_TRUE(at_stop.has_value()) << "the process never stopped";
    EXPECT_FALSE(at_stop->clock_hooked);
    EXPECT_EQ(at_stop->ticks_left, 0);
    EXPECT_EQ(at_stop->tones_waiting, 0);
}

TEST_F(program_test, a_resize_draws_again_within_the_new_size_and_keeps_the_model) {
    os.waiting_input = {bytes("\x1b[10;17R\x1b[?1;2c"), {}};
    program p(os, sound_os);
    take_over(p);
    EXPECT_TRUE(p.console.write_text(bytes("ab")).result.is_ok());
    EXPECT_TRUE(p.console.flush().is_ok());
    // Width, then height. Row 10 fits into 12 rows, so the text is drawn again where it was, while
    // the model keeps its 80 by 25; with 5 rows, further down, nothing but the two mode settings
    // goes out.
    os.window = {40, 12};
    os.pending_events = resized;
    os.written.clear();
    EXPECT_TRUE(act_on_signals(p).is_ok());
    EXPECT_EQ(p.console.model().state.screen_width, 80);
    EXPECT_EQ(p.console.model().state.screen_height, 25);
    EXPECT_EQ(output(), "\x1b[?25l\x1b[?7l\x1b[10;17H\x1b[0;37;40mab");
    os.window = {80, 5};
    os.pending_events = resized;
    os.written.clear();
    EXPECT_TRUE(act_on_signals(p).is_ok());
    EXPECT_EQ(output(), "\x1b[?25l\x1b[?7l") << "row 10 is outside the terminal now";
}

}  // namespace
}  // namespace molpe

namespace molpe {
namespace {

// The base fixture is complete before p is built, so p can refer to its os and sound_os. The input
// is then cleared, because the key scripted by the base would otherwise be there for the waits and
// polls to find.
struct tone_wait_test : program_test {
    program p{os, sound_os};
    static constexpr std::int64_t deadline_ns = 50'000'000;

    tone_wait_test() {
        os.waiting_input.clear();
        start_keyboard(p.keys, default_esc_delay_ms);
    }
    // What ended the wait early; none when it reached its deadline.
    std::optional<outcome> wait() {
        const status waited = p.adapter.wait_until_ns(deadline_ns);
        if (waited.is_ok()) return std::nullopt;
        return waited.kind;
    }
};

TEST_F(tone_wait_test, a_key_the_poll_would_deliver_ends_the_wait_before_its_deadline) {
    os.wait_outcomes = {wait_outcome::input};
    os.input_with_wait = {bytes("a")};
    EXPECT_EQ(wait(), outcome::key);
    EXPECT_LT(os.monotonic_now_ns, deadline_ns);
    ASSERT_EQ(os.waits.size(), 1U);
    EXPECT_TRUE(os.waits[0].watch_input);
}

TEST_F(tone_wait_test, a_discarded_key_lets_the_wait_go_on_to_its_deadline) {
    os.wait_outcomes = {wait_outcome::input};
    os.input_with_wait = {bytes("\x1b[1;5A")};  // Ctrl+Up
    EXPECT_EQ(wait(), std::nullopt);
    EXPECT_EQ(os.monotonic_now_ns, deadline_ns);
    // Two waits: the first ends with the discarded key, the second runs on to the same deadline at
    // 50 ms.
    EXPECT_EQ(os.waits.size(), 2U);
}

TEST_F(tone_wait_test, a_lone_escape_ends_the_wait_once_its_delay_is_over) {
    constexpr int esc_delay_ms = 20;
    // Replaces the delay set by the constructor. A lone escape may be the start of a longer
    // sequence, so it counts as a key after 20 ms have passed, well before the deadline at 50 ms.
    start_keyboard(p.keys, esc_delay_ms);
    os.wait_outcomes = {wait_outcome::input};
    os.input_with_wait = {bytes("\x1b")};
    EXPECT_EQ(wait(), outcome::key);
    EXPECT_EQ(os.monotonic_now_ns, esc_delay_ms * 1'000'000LL);
}

// The wait watched the terminal to its end, so the polls after it make no
// read of their own until the read interval has passed; a key that came
// just after the wait is then delivered.
TEST_F(tone_wait_test, a_wait_to_its_deadline_counts_as_a_read_of_the_terminal) {
    os.waiting_input = {bytes("a")};
    // The key sits in waiting_input and no wait result is scripted, so the wait does not meet it
    // and runs to its deadline.
    EXPECT_EQ(wait(), std::nullopt);
    const std::size_t reads = os.waiting_timeouts_ms.size();
    // Four times as many polls as the loop below needs at most to deliver the key, so a read that
    // came too early would show up in the count.
    for (int i = 0; i < 4 * polls_per_clock_check; ++i) {
        ASSERT_TRUE(p.adapter.poll_key().is_ok()) << "poll " << i;
    }
    EXPECT_EQ(os.waiting_timeouts_ms.size(), reads);
    os.monotonic_now_ns += read_interval_ns;
    status polled = status::ok();
    // The key need not come with the first poll after the interval, but it must come within
    // polls_per_clock_check of them; the loop stops at the first poll that is not ok.
    for (int i = 0; i < polls_per_clock_check && polled.is_ok(); ++i) polled = p.adapter.poll_key();
    EXPECT_EQ(polled.kind, outcome::key);
    EXPECT_EQ(polled.key, key_result::character('a'));
}

TEST_F(tone_wait_test, redirected_input_is_not_watched) {
    p.keys.input_redirected = true;
    EXPECT_EQ(wait(), std::nullopt);
    ASSERT_EQ(os.waits.size(), 1U);
    EXPECT_FALSE(os.waits[0].watch_input);
}

TEST_F(tone_wait_test, the_text_written_so_far_goes_out_before_the_wait) {
    os.terminals[1] = false;
    os.waiting_input = {bytes("x")};
    take_over(p);
    p.console.set_output_redirected();
    EXPECT_TRUE(p.console.write_text(bytes("ab")).result.is_ok());
    EXPECT_TRUE(output().empty());
    EXPECT_EQ(wait(), std::nullopt);
    ASSERT_EQ(os.waits.size(), 1U);
    // The wait keeps a copy of the output as it stood when it began, which proves the order;
    // looking at the output afterwards would not.
    EXPECT_EQ(os.waits[0].output_so_far, "ab") << "sent before the wait began";
}

// A terminal that has gone while the job changes: its output fails, or it
// will not be raw again. The program's input has ended, and a job whose
// terminal is gone does not stop to wait for it.
struct job_change_case {
    const char* name;
    unsigned events;
    int write_error;       // of every write once the text is shown; 0: none
    int raw_mode_entries;  // that the terminal allows in all
    int leave_error;       // of every give-back of the settings; 0: none
    int stops;
};
// GoogleTest finds this overload by its argument type and prints the case name in failure messages
// instead of the raw bytes.
void PrintTo(const job_change_case& c, std::ostream* out) { *out << c.name; }

struct job_change_test : program_test, ::testing::WithParamInterface<job_change_case> {};

TEST_P(job_change_test, on_a_terminal_that_has_gone_is_the_end_of_the_input) {
    const job_change_case& test = GetParam();
    os.waiting_input = {bytes("\x1b[10;17R\x1b[?1;2c"), {}};
    program p(os, sound_os);
    take_over(p);
    EXPECT_TRUE(p.console.write_text(bytes("ab")).result.is_ok());
    EXPECT_TRUE(p.console.flush().is_ok());
    // Set after the first flush has succeeded, so the error strikes the output of the job change
    // and not the text before it.
    if (test.write_error != 0) os.write_errors[1] = test.write_error;
    os.raw_mode_entries_allowed = test.raw_mode_entries;
    os.leave_raw_mode_error = test.leave_error;
    os.window = {40, 12};
    os.pending_events = test.events;
    EXPECT_EQ(act_on_signals(p).kind, outcome::end_of_input);
    EXPECT_EQ(os.stops, test.stops);
}

constexpr int many_entries = 1'000;
// One allowed raw mode entry is used up by the take-over, so the next attempt is refused. After a
// suspend that attempt follows the stop, hence one stop; after a continue no stop takes place.
// Failures that come before the stop prevent it, hence 0.
INSTANTIATE_TEST_SUITE_P(
    program, job_change_test,
    ::testing::Values(
        job_change_case{"output_fails_before_the_stop", suspend_requested, EIO, many_entries, 0, 0},
        job_change_case{"settings_refused_before_the_stop", suspend_requested, 0, many_entries, EIO,
                        0},
        job_change_case{"raw_mode_refused_after_the_stop", suspend_requested, 0, 1, 0, 1},
        job_change_case{"raw_mode_refused_on_a_continue", resumed, 0, 1, 0, 0},
        job_change_case{"output_fails_on_a_continue", resumed, EIO, many_entries, 0, 0},
        job_change_case{"output_fails_at_a_resize", resized, EIO, many_entries, 0, 0}),
    [](const ::testing::TestParamInfo<job_change_case>& info) {
        // This becomes part of the test name, so the case names must be unique and hold nothing
        // but letters, digits and underscores.
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace molpe

namespace molpe {
namespace {

// The waits that the tone output and the bell ask for, as start-up does
// them: the sound on the fake clock, with a device that is never heard, so
// that the ticks fall whenever the driver looks.
struct sound_wait_test : program_test {
    program p{os, sound_os};

    // The order matters: the take-over needs the scripted reply, so the input is cleared after it,
    // and the output is cleared last so that the tests see none of the set-up.
    sound_wait_test() {
        start_keyboard(p.keys, default_esc_delay_ms);
        take_over(p);
        os.waiting_input.clear();
        EXPECT_TRUE(p.sound.take_queue_block().is_ok());
        p.sound.silence();
        os.written.clear();
    }
    sound_state sound() {
        // Held until the state has been copied into the return value, so the driver cannot change
        // it halfway through the copy.
        critical_section inside(p.sound.clock);
        return p.sound.driver.state;
    }
};

// A 440 Hz tone from tick 1 lasts 33 ticks: the tone output falls silent
// as tick 34 falls.
TEST_F(sound_wait_test, a_bell_sounds_once_the_tones_have_ended_after_the_text_before_it) {
    EXPECT_TRUE(p.adapter.play_tone(440, 1.0f).is_ok());
    // The literal is split because a hex escape takes in all hex digits that follow it: written in
    // one piece, \x07c would be the single character 0x7C.
    EXPECT_TRUE(p.adapter
                    .write_text(bytes("ab\x07"
                                      "c"))
                    .is_ok());
    ASSERT_EQ(os.waits.size(), 1U);
    EXPECT_EQ(os.waits[0].deadline_ns, note_tick_ns(0, 34));
    EXPECT_TRUE(os.waits[0].watch_input);
    const std::string& before = os.waits[0].output_so_far;
    EXPECT_EQ(before.substr(before.size() - 2), "ab") << "the text before the bell went out first";
    EXPECT_TRUE(p.console.flush().is_ok());
    // Skips what was already out when the wait began, which leaves the bell and the text after it.
    EXPECT_EQ(output().substr(before.size()),
              "\x07"
              "c");
    EXPECT_FALSE(sound().clock_hooked);
}

// The same text as above, but the scripted key cuts the wait short: write_text returns the key,
// and neither the bell nor the c after it may reach the output.
TEST_F(sound_wait_test, a_key_during_the_bells_wait_ends_the_text_before_the_bell) {
    EXPECT_TRUE(p.adapter.play_tone(440, 1.0f).is_ok());
    os.wait_outcomes = {wait_outcome::input};
    os.input_with_wait = {bytes("k")};
    const status written =
        p.adapter.write_text(bytes("ab\x07"
                                   "c"));
    EXPECT_EQ(written.kind, outcome::key);
    EXPECT_EQ(written.key, key_result::character('k'));
    EXPECT_EQ(output().find('\x07'), std::string::npos);
    EXPECT_EQ(output().find('c'), std::string::npos);
}

// Two tones fill the driver; a third waits until the first has one tick
// left, and is then queued.
TEST_F(sound_wait_test, a_tone_without_room_waits_for_it_with_the_keys_watched_and_is_queued) {
    EXPECT_TRUE(p.adapter.play_tone(440, 1.0f).is_ok());
    EXPECT_TRUE(p.adapter.play_tone(1000, 1.0f).is_ok());
    EXPECT_TRUE(os.waits.empty());
    EXPECT_TRUE(p.adapter.write_text(bytes("ab")).is_ok());
    EXPECT_TRUE(p.adapter.play_tone(100, 1.0f).is_ok());
    ASSERT_EQ(os.waits.size(), 1U);
    // The 440 Hz tone runs from tick 1 for 33 ticks, so it has one tick left once tick 33 has
    // fallen. It still sounds then, and the two tones waiting are those of 1000 and 100 Hz.
    EXPECT_EQ(os.waits[0].deadline_ns, note_tick_ns(0, 33));
    EXPECT_TRUE(os.waits[0].watch_input);
    EXPECT_NE(os.waits[0].output_so_far.find("ab"), std::string::npos);
    EXPECT_EQ(sound().tones_waiting, 2);
    EXPECT_EQ(sound().ticks_left, 1);
}

TEST_F(sound_wait_test, a_key_during_a_tones_wait_ends_it_and_the_tone_is_not_queued) {
    EXPECT_TRUE(p.adapter.play_tone(440, 1.0f).is_ok());
    EXPECT_TRUE(p.adapter.play_tone(1000, 1.0f).is_ok());
    os.wait_outcomes = {wait_outcome::input};
    os.input_with_wait = {bytes("k")};
    const status played = p.adapter.play_tone(100, 1.0f);
    EXPECT_EQ(played.kind, outcome::key);
    EXPECT_LT(os.monotonic_now_ns, note_tick_ns(0, 33));
    // The two are the tones queued at the start; had the 100 Hz tone been queued despite the key,
    // there would be three.
    EXPECT_EQ(sound().tones_waiting, 2);
}

// A signal that a tone's wait meets is acted on, and the wait goes on to
// the same deadline: the suspend silenced the tones, so the next tone
// then finds room at once.
TEST_F(sound_wait_test, a_suspend_during_a_tones_wait_silences_and_the_wait_goes_on) {
    EXPECT_TRUE(p.adapter.play_tone(440, 1.0f).is_ok());
    EXPECT_TRUE(p.adapter.play_tone(1000, 1.0f).is_ok());
    // The first wait ends by a signal, and the suspend is what act_on_signals then finds pending.
    // No result is scripted for the second wait, so it runs to its deadline.
    os.wait_outcomes = {wait_outcome::signal};
    os.pending_events = suspend_requested;
    EXPECT_TRUE(p.adapter.play_tone(100, 1.0f).is_ok());
    EXPECT_EQ(os.stops, 1);
    ASSERT_EQ(os.waits.size(), 2U);
    EXPECT_EQ(os.waits[1].deadline_ns, os.waits[0].deadline_ns);
    EXPECT_EQ(sound().tones_waiting, 1) << "only the third tone, queued after the silence";
}

TEST_F(program_test, a_signal_that_cuts_a_read_of_redirected_input_short_does_not_lose_the_byte) {
    program p(os, sound_os);
    p.keys.input_redirected = true;
    // The first read is cut short and the second delivers q. A single poll must use both, which
    // the empty list at the end confirms.
    os.byte_reads = {{read_status::interrupted, 0, 0}, {read_status::byte, 'q', 0}};
    const status polled = p.adapter.poll_key();
    EXPECT_EQ(polled.kind, outcome::key);
    EXPECT_EQ(polled.key, key_result::character('q'));
    EXPECT_TRUE(os.byte_reads.empty());
}

}  // namespace
}  // namespace molpe
