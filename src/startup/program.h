// The program as a whole: what it owns from start-up to exit, the adapter
// that serves the generator's calls, and the one end sequence.
#pragma once

#include <array>
#include <cstdint>

#include "console/keyboard/keyboard.h"
#include "console/screen/terminal_console.h"
#include "generator/generator.h"
#include "platform/platform.h"
#include "platform/sound_platform.h"
#include "sound/sound_output.h"
#include "sound/tone_wait.h"
#include "startup/program_end.h"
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
    sound_queue,       // sound_start_up, step 1
    arithmetic_again,  // the arithmetic reset once more
    sound_reset,       // sound_start_up, step 2
    generator,         // run_generator, which never returns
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
class end_sequence final : public program_end {
public:
    explicit end_sequence(program& p) : p_(p) {}

    [[noreturn]] void end_program() override;
    // The location is the caller's.
    [[noreturn]] void report_error(std::uint16_t id) override;
    [[noreturn]] void report_error_at(std::uint16_t id, report_location where);
    [[noreturn]] void report_fault(int fault_number);
    // A failed write of standard output: the numbered error of the errno
    // when it is redirected; on the terminal itself, an end without a
    // report, since there is nowhere to show one.
    [[noreturn]] void output_failed(int error, const void* return_point);

    // The closing steps that the end runs, in order.
    [[noreturn]] void close(int exit_code);

private:
    report_location location_of(const void* return_point);

    program& p_;
    bool closing_ = false;
};

// What the generator calls, and what waits on its behalf.
class generator_adapter final : public generator_io, public signal_handling, public tone_wait {
public:
    explicit generator_adapter(program& p) : p_(p) {}

    key_result poll_key() override;
    void play_tone(std::int16_t frequency_hz, float duration) override;
    void set_foreground(int colour) override;
    void write_text(std::span<const std::uint8_t> text) override;
    [[noreturn]] void end_program() override;

    // A signal noted: an end, a suspended job, a resize.
    void handle_signals() override;
    // The tone output's wait: the text written so far goes out first, and a
    // key that the poll would deliver ends the program at once.
    void wait_until_ns(std::int64_t deadline_ns) override;

private:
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
    terminal_console console{os, end};
    sound_output sound;
    random_numbers random;
    generator_state generator_vars;

    bool has_begun(start_step step) const { return begun[static_cast<std::size_t>(step)]; }
};

// The entry point's work: the start-up steps, then the generator.
[[noreturn]] void start_program(program& p);
// The same with a table of its own.
[[noreturn]] void run_start_steps(program& p, const start_table& steps);

}  // namespace molpe
