#include <cstdint>

#include "console/keyboard/keyboard.h"
#include "console/screen/terminal_console.h"
#include "generator/generator.h"
#include "platform/posix_platform.h"
#include "platform/posix_sound_platform.h"
#include "sound/sound_output.h"
#include "startup/environment.h"
#include "startup/program_end.h"

namespace {

// Until the start-up sequence takes the ends over, every end hands the
// console back and exits; a signal that asked for the end then ends the
// process itself, so that the shell sees it.
class program final : public molpe::program_end,
                      public molpe::generator_io,
                      public molpe::tone_wait {
public:
    explicit program(molpe::posix_platform& os)
        : os_(os), console_(os, *this), sound_(os, sound_os_, *this, *this) {}

    // In the order of the PC's start-up: the keyboard services, the console,
    // then the redirection test; the keys typed before the start come last.
    void take_over() {
        molpe::start_keyboard(keyboard_, os_.environment());
        console_.take_over();
        keyboard_.input_redirected = !os_.is_terminal(molpe::std_handle::input);
        const molpe::terminal_found& found = console_.found();
        molpe::hand_over_type_ahead(
            keyboard_, {found.type_ahead, found.type_ahead_before_reply, found.answer_may_follow},
            os_);
        sound_.take_queue_block();
        sound_.reset();
        console_.model().tones = &sound_;
    }

    // Until the start-up sequence brings the key watch: what was written
    // goes out before the wait, and the poll after it reads the terminal.
    void wait_until_ns(std::int64_t deadline_ns) override {
        if (const int error = console_.flush(); error != 0) output_failed(error);
        os_.sleep_until_ns(deadline_ns);
        molpe::check_terminal_at_next_poll(keyboard_);
    }

    [[noreturn]] void end_program() override { finish(); }
    // The report itself comes with the start-up sequence.
    [[noreturn]] void report_error(std::uint16_t) override { finish(); }

    molpe::key_result poll_key() override {
        if (os_.end_signal() != 0) end_program();
        return molpe::poll_key(keyboard_, os_, os_, os_, *this);
    }
    void play_tone(std::int16_t frequency_hz, float duration) override {
        sound_.play_tone(frequency_hz, duration);
    }
    void set_foreground(int colour) override { console_.set_foreground(colour); }
    void write_text(std::span<const std::uint8_t> text) override {
        if (const int error = console_.write_text(text); error != 0) output_failed(error);
    }

private:
    // The start-up sequence will report the numbered error that the errno
    // stands for; until then the program just ends.
    [[noreturn]] void output_failed(int) { finish(); }

    // Every end: the terminal given back, then the exit, by the signal that
    // asked for the end when one did.
    [[noreturn]] void finish() {
        sound_.shut_down();
        console_.give_back();
        if (const int signal = os_.end_signal(); signal != 0) os_.exit_by_signal(signal);
        os_.exit(0);
    }

    molpe::posix_platform& os_;
    molpe::keyboard keyboard_;
    molpe::terminal_console console_;
    molpe::posix_sound_platform sound_os_;
    molpe::sound_output sound_;
};

}  // namespace

int main() {
    molpe::posix_platform os;
    molpe::random_numbers random;
    random.integer_path = molpe::no87_entry(os.environment()).has_value();
    os.watch_end_signals();
    program running(os);
    running.take_over();
    molpe::generator g{{}, random, running, os};
    molpe::run_generator(g);
}
