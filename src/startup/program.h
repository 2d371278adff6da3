// The program as a whole: what it owns from start-up to exit, the adapter
// that serves the generator's calls, and the one end sequence.
#pragma once

#include <array>
#include <cstdint>

#include "base/status.h"
#include "console/keyboard/keyboard.h"
#include "console/screen/terminal_console.h"
#include "generator/generator.h"
#include "platform/platform.h"
#include "platform/sound_platform.h"
#include "sound/sound_output.h"
#include "startup/reports.h"
#include "startup/settings.h"

namespace molpe {

struct program;

// The start-up steps, in their order.
enum class start_step : std::uint8_t {
    arithmetic,        // the generator's state cleared, the arithmetic reset
    no87,              // the NO87 entry echoed; it selects the integer path
    handlers,          // the signal handlers
    keyboard,          // start_keyboard
    console,           // raw input, the display found, start_screen
    redirection,       // test_redirection, and break checking off
    sound_queue,       // the tone output's first step: the note queue
    arithmetic_again,  // the arithmetic reset once more
    sound_reset,       // the tone output's second step: the driver idle
    generator,         // run_generator, whose end is the program's
};
constexpr std::size_t start_step_count = static_cast<std::size_t>(start_step::generator) + 1;

// One step of the start-up: what it does, and what undoes it at the end
// (none: nothing to undo). A step that fails reports and so ends the
// program, which undoes the steps begun before it.
struct start_entry {
    const char* name;
    void (*start)(program&);
    void (*undo)(program&);
};
using start_table = std::array<start_entry, start_step_count>;
extern const start_table start_steps;

// Every way out: the closing steps of what start-up began, in their fixed
// order, and the exit.
class end_sequence final {
public:
    explicit end_sequence(program& p) : p_(p) {}

    // The orderly end after a key or the end of redirected input; exit
    // code 0, or the end by the signal that asked for it.
    [[noreturn]] void end_program();
    // Reports the message id and ends the program.
    [[noreturn]] void report_error_at(std::uint16_t id, report_location where);
    [[noreturn]] void report_fault(int fault_number);
    // The end that a status from below asks for: a report of its error at
    // the place it names, else the orderly end.
    [[noreturn]] void end_with(const status& why);

    // The closing steps that the end runs, in order.
    [[noreturn]] void close(int exit_code);

private:
    report_location location_of(const void* return_point);

    program& p_;
    bool closing_ = false;
};

// What the generator calls. An error that comes back from a call is
// stamped with the generator's place of the call.
class generator_adapter final : public generator_io {
public:
    explicit generator_adapter(program& p) : p_(p) {}

    status poll_key() override;
    // Asks the tone output again each time it names the tick at which
    // there is room, and waits until then.
    status play_tone(std::int16_t frequency_hz, float duration) override;
    status set_foreground(int colour) override;
    // A bell in the text waits until the tones have fallen silent.
    status write_text(std::span<const std::uint8_t> text) override;
    // The flood guard's wait.
    status wait_until_ns(std::int64_t deadline_ns) override;

private:
    [[gnu::noinline]] status poll_beyond_quiet(bool quiet);
    status play_tone_when_room(std::int16_t frequency_hz, float duration);
    status write_text_with_bells(std::span<const std::uint8_t> text);
    status wait_for_silence();

    program& p_;
};

struct program {
    program(platform& os, sound_platform& sound_os);

    platform& os;
    settings config;
    std::uint16_t error_code = 0;  // the id being reported; 0: none
    std::array<bool, start_step_count> begun{};
    const start_table* steps = &start_steps;
    end_sequence end{*this};
    generator_adapter adapter{*this};
    keyboard keys;
    terminal_console console{os};
    sound_output sound;
    random_numbers random;
    generator_state generator_vars;

    bool has_begun(start_step step) const { return begun[static_cast<std::size_t>(step)]; }
};

// The program's one wait, for the tones, the bell and the flood guard
// alike: the text written so far goes out first, then the keys and the
// signals are watched until the deadline. A key that the poll would
// deliver ends the wait at once with its status; after any other signal
// the wait goes on to the same deadline.
status watched_wait(program& p, std::int64_t deadline_ns);
// A signal noted: an end (its status), a suspended job, a resize.
status act_on_signals(program& p);

// The entry point's work: the start-up steps, then the generator, then the
// end it asks for.
[[noreturn]] void start_program(program& p);
// The same with a table of its own.
[[noreturn]] void run_start_steps(program& p, const start_table& steps);

}  // namespace molpe
