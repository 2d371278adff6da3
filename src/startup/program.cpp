#include "startup/program.h"

#include <algorithm>
#include <cerrno>
#include <cfenv>
#include <memory>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "startup/messages.h"

namespace molpe {

namespace {

constexpr int fault_exit_code = 255;
// A failed write of the output must not read as success to a script.
constexpr int write_failure_exit_code = 1;
constexpr int floating_point_not_loaded = 2;  // fault R6002
// How long the prompt waits before it throws away the keys typed so far.
constexpr std::int64_t prompt_pause_ns = 250'000'000;

std::size_t index_of(start_step step) { return static_cast<std::size_t>(step); }

// ---- The start-up steps -------------------------------------------------

void reset_arithmetic(program& p) {
    if (std::fesetround(FE_TONEAREST) != 0 || std::feclearexcept(FE_ALL_EXCEPT) != 0) {
        p.end.report_fault(floating_point_not_loaded);
    }
}

void clear_generator(program& p) {
    p.generator_vars = generator_state{};
    reset_arithmetic(p);
}

// The entry's text after its leading blanks, and a line end, come before
// any other output; the entry also stands for arithmetic without the
// coprocessor. Whether the write succeeds is not looked at.
void take_no87(program& p) {
    if (!p.config.no87) return;
    p.random.integer_path = true;
    std::string_view value = *p.config.no87;
    value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
    if (value.empty()) return;
    std::string echo(value);
    echo += static_cast<char>(carriage_return_byte);
    echo += static_cast<char>(line_feed_byte);
    static_cast<void>(p.os.write_bytes(
        std_handle::output,
        std::span(reinterpret_cast<const std::uint8_t*>(echo.data()), echo.size())));
}

void start_keys(program& p) { start_keyboard(p.keys, p.config.esc_delay_ms); }

// The screen asks where the cursor is, and the keyboard reads the answer:
// the keys typed around it are the keyboard's.
void take_over_console(program& p) {
    keyboard_reply_reader reply(p.keys, p.os, p.os);
    p.console.take_over(p.config.display(), reply);
}

// At the end, a terminal that refuses its settings back leaves nothing
// more to be done about it.
void give_back_input(program& p) { static_cast<void>(p.console.give_back_input()); }

void give_back_console(program& p) {
    // The end goes on whatever became of its last output: a terminal that
    // takes no more has gone or was cut short by an end signal, and the
    // closing steps after this one must run all the same.
    static_cast<void>(p.console.end_screen());
    // Raw input came with the take-over; without the next step begun,
    // nothing else gives it back.
    if (!p.has_begun(start_step::redirection)) give_back_input(p);
}

void test_redirection(program& p) {
    p.console.set_output_redirected();
    p.keys.input_redirected = !p.os.is_terminal(std_handle::input);
    // Break checking that stays on leaves Ctrl+C and its kin to send their
    // signals, which end the program in order all the same.
    static_cast<void>(p.os.set_break_checking(false));
}

void take_note_queue(program& p) {
    if (const status taken = p.sound.take_queue_block(); !taken.is_ok()) p.end.end_with(taken);
}

void start_generator(program& p) {
    generator g{p.generator_vars, p.random, p.adapter, p.os};
    p.end.end_with(run_generator(g));
}

// ---- The end ------------------------------------------------------------

bool either_handle_redirected(program& p) {
    return p.keys.input_redirected || p.console.model().state.output_redirected;
}

// While the prompt waits, an end signal ends the wait and a new size is
// drawn; a suspend is not acted on.
status act_on_prompt_signals(program& p) {
    if (p.os.end_signal() != 0) return status::end_signal();
    const unsigned events = p.os.take_signal_events();
    if ((events & input_hung_up) != 0) return status::end_of_input();
    if ((events & resized) != 0) MOLPE_PASS_UP(p.console.resize());
    return status::ok();
}

void prompt_any_key(program& p) {
    if (p.error_code == 0 || p.error_code >= first_startup_failure) return;
    if (either_handle_redirected(p)) return;
    report_writer out(p.os, p.console);
    out.line_end();
    out.show_message(prompt_message);
    p.os.sleep_until_ns(p.os.monotonic_ns() + prompt_pause_ns);
    discard_typed(p.keys, p.os);
    // Either way the end goes on: a key or an end signal.
    while (wait_for_any_key(p.keys, p.os).interrupted && act_on_prompt_signals(p).is_ok()) {
    }
    out.line_end();
}

enum class closing_kind { undo, prompt };
struct closing_entry {
    start_step step;  // the step that must have begun
    closing_kind kind;
};

// The sound first, while everything it may need is still there; the
// prompt while the screen is still the program's.
constexpr closing_entry closing_steps[] = {
    {start_step::sound_queue, closing_kind::undo}, {start_step::redirection, closing_kind::prompt},
    {start_step::console, closing_kind::undo},     {start_step::redirection, closing_kind::undo},
    {start_step::handlers, closing_kind::undo},
};

}  // namespace

// clang-format off
const start_table start_steps = {{
    {"clear the generator and reset the arithmetic", clear_generator, nullptr},
    {"NO87",                                         take_no87, nullptr},
    {"signal handlers",                              [](program& p) { p.os.watch_signals(); },
                                                     [](program& p) { p.os.restore_signals(); }},
    {"start_keyboard",                               start_keys, nullptr},
    {"console take-over and start_screen",           take_over_console, give_back_console},
    {"test_redirection and break checking off",      test_redirection,
                                                     give_back_input},
    {"the tone output's note queue",                 take_note_queue,
                                                     [](program& p) { p.sound.shut_down(); }},
    {"reset the arithmetic again",                   reset_arithmetic, nullptr},
    {"the tone output idle",                         [](program& p) { p.sound.silence(); }, nullptr},
    {"run_generator",                                start_generator, nullptr},
}};
// clang-format on

namespace {

// At volume 0 nothing is heard, so no device is opened at all: the silent
// device serves, as on a machine without a sound card.
tone_device_source device_for(const settings& config) {
    const int volume_percent = config.volume_percent;
    if (volume_percent == 0) {
        return [](sound_platform&, std::int64_t) { return std::make_unique<silent_tone_device>(); };
    }
    return [volume_percent](sound_platform& os, std::int64_t t0_ns) {
        return open_stream_tone_device_at(os, t0_ns, volume_percent);
    };
}

}  // namespace

program::program(platform& platform_os, sound_platform& sound_os)
    : os(platform_os),
      config(read_settings(platform_os.environment())),
      sound(platform_os, sound_os, device_for(config)) {}

void run_start_steps(program& p, const start_table& steps) {
    p.steps = &steps;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        p.begun[i] = true;
        steps[i].start(p);
    }
    // The last step never returns; a table whose last step does ends here.
    p.end.end_program();
}

void start_program(program& p) { run_start_steps(p, start_steps); }

void end_sequence::close(int exit_code) {
    // A failure while closing (a write that fails in end_screen) must not
    // start the closing again.
    if (!closing_) {
        closing_ = true;
        for (const closing_entry& entry : closing_steps) {
            if (!p_.has_begun(entry.step)) continue;
            if (entry.kind == closing_kind::prompt) {
                prompt_any_key(p_);
                continue;
            }
            const start_entry& step = (*p_.steps)[index_of(entry.step)];
            if (step.undo != nullptr) step.undo(p_);
        }
    }
    if (const int signal = p_.os.end_signal(); signal != 0) p_.os.exit_by_signal(signal);
    p_.os.exit(exit_code);
    // The platform's exits never return, though a call through the
    // interface cannot say so.
    __builtin_unreachable();
}

void end_sequence::end_program() {
    p_.error_code = 0;
    close(0);
}

report_location end_sequence::location_of(const void* return_point) {
    if (!p_.has_begun(start_step::generator) || return_point == nullptr) return {};
    const std::uint32_t offset = p_.os.code_offset(return_point);
    return {static_cast<std::uint16_t>(offset >> 16), static_cast<std::uint16_t>(offset)};
}

void end_sequence::report_error_at(std::uint16_t id, report_location where) {
    p_.error_code = id;
    // A reader that has gone (EPIPE) is how a pipeline ends, not a failure.
    const int write_error = p_.console.output_error();
    const bool write_failed = write_error != 0 && write_error != EPIPE;
    if (!closing_) {
        // The output that failed may show nothing of the report: standard
        // error, when it is somewhere else, gets it as well. Handles that
        // cannot be compared may well be two places, and a report twice in
        // one is better than none at all.
        const call_answer<bool> shared = p_.os.same_file(std_handle::output, std_handle::error);
        const bool copy_to_error = write_failed && !(shared.ok() && shared.answer);
        report_writer out(p_.os, p_.console, copy_to_error);
        write_error_report(out, id, where);
    }
    close(write_failed ? write_failure_exit_code : 0);
}

void end_sequence::report_fault(int fault_number) {
    if (!closing_) {
        report_writer out(p_.os, p_.console);
        write_fault_report(out, fault_number);
    }
    close(fault_exit_code);
}

void end_sequence::end_with(const status& why) {
    if (why.kind == outcome::error) report_error_at(why.message_id, location_of(why.where));
    end_program();
}

}  // namespace molpe
