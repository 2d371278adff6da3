/*
 * Puts an xterm on the given display, with a shell script in it that runs molpe, and exchanges
 * data with both through files in one scratch folder. The script and xterm's printer command write
 * those files, and the readers here load them anew on each call, so results change as the run
 * proceeds. Input goes the other way, as keys and clicks sent by xdotool. The expected row texts
 * are computed from constants that mirror numbers written out in the script, so the two must be
 * changed together.
 */
#include "xterm_window.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace molpe::e2e {

namespace {

constexpr std::chrono::milliseconds check_interval{5};
constexpr char form_feed = '\f';
// Two digits and 78 fill characters make a row of exactly 80, the same 78 that the script passes
// to repeat.
constexpr int old_row_fill = xterm_columns - 2;
// One record more than there are rows, so the pattern scrolls the screen wherever it starts. The
// script's loop limit of 26 must match.
constexpr int pattern_records = xterm_rows + 1;
// "R", two digits and 77 dashes make 80 characters, as in the script's record.
constexpr int pattern_fill = xterm_columns - 3;

// Runs in the xterm. Every file the test waits for is written whole under
// another name and then renamed, so that a file that is there is complete.
// The pattern: a line end, then 26 records of exactly 80 characters and
// "END", with no line end between them, so that only autowrap breaks them
// into rows and only a scroll of the whole screen brings "END" onto the
// bottom row.
constexpr const char* script = R"sh(#!/bin/sh
cd "$RUN_FOLDER" || exit 1
put() { printf '%s\n' "$2" > "$1.part" && mv "$1.part" "$1"; }
# xterm starts a printer process for each print, so two prints asked for
# back to back may land in either order: wait until one is there (a form
# feed ends each) before going on, for ten seconds at most.
printed() { tr -cd '\f' < prints 2>/dev/null | wc -c; }
print_screen() {
  before=$(printed)
  printf '\033[i'
  tries=0
  while [ "$(printed)" -le "$before" ] && [ "$tries" -lt 1000 ]; do
    sleep 0.01
    tries=$((tries + 1))
  done
}
repeat() { printf "%$1s" '' | tr ' ' "$2"; }
fill=$(repeat 78 =)
row=1
while [ "$row" -le 25 ]; do
  printf '\033[%d;1H%02d%s' "$row" "$row" "$fill"
  row=$((row + 1))
done
printf '\033[10;17H'
stty -a > settings-before
put tty "$(tty)"
put window "$WINDOWID"
"$MOLPE"
code=$?
stty -a > settings-after
put exit-code "$code"
print_screen
printf '\r\n'
record=$(repeat 77 -)
n=1
while [ "$n" -le 26 ]; do
  printf 'R%02d%s' "$n" "$record"
  n=$((n + 1))
done
printf 'END'
print_screen
exec sleep 600
)sh";

// Removes blanks and carriage returns but not a line feed, so text that ends in one comes back
// unchanged.
std::string trim_right(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
    return text;
}

// Takes one print without its form feed. Blank rows stay as empty strings, so index i is always
// screen row i + 1.
printed_screen parse_print(std::string_view text) {
    printed_screen rows;
    std::size_t start = 0;
    while (start < text.size()) {
        // A last row without a line end runs to the end of the text. After a final line end the
        // loop stops, so no extra empty row appears: "a \r\nb\n" gives "a" and "b".
        const std::size_t end = std::min(text.find('\n', start), text.size());
        rows.push_back(trim_right(std::string(text.substr(start, end - start))));
        start = end + 1;
    }
    return rows;
}

}  // namespace

std::string old_row_text(int row) {
    // Room for two digits and the terminating null, enough for rows 1 to 25.
    char number[3];
    std::snprintf(number, sizeof number, "%02d", row);
    return number + std::string(old_row_fill, '=');
}

std::string pattern_row_text(int row) {
    if (row == xterm_rows) return "END";
    // The last 24 records fill rows 1 to 24.
    const int record = pattern_records - (xterm_rows - 1) + row;
    char number[4];
    std::snprintf(number, sizeof number, "R%02d", record);
    return number + std::string(pattern_fill, '-');
}

xterm_window::xterm_window(const xvfb_display& display) : display_(display.name()) {
    const std::string script_path = folder_.file("run.sh");
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before xterm starts it.
    std::ofstream(script_path) << script;
    std::vector<std::string> environment = clean_environment();
    set_variable(environment, "DISPLAY", display_);
    set_variable(environment, "HOME", folder_.path());
    set_variable(environment, "LANG", "C.UTF-8");
    set_variable(environment, "SDL_AUDIODRIVER", "dummy");
    set_variable(environment, "MOLPE", molpe_binary());
    set_variable(environment, "RUN_FOLDER", folder_.path());
    // Appending is what lets the prints pile up in one file; prints() relies on finding the
    // earlier ones still there.
    const std::string print_to = "XTerm*printerCommand: cat >> " + folder_.file("prints");
    // The click binding is what print_screen() triggers. The -e option has to stay last, because
    // xterm takes everything after it as the command to run.
    xterm_ = std::make_unique<background_process>(
        std::vector<std::string>{find_program("xterm"), "-geometry", "80x25", "-fn", "fixed", "-u8",
                                 "+sb", "-xrm", "XTerm*renderFont: false",
                                 // Every row of the whole screen as plain text, each print ended
                                 // by a form feed that tells the prints apart.
                                 "-xrm", "XTerm*printAttributes: 0", "-xrm",
                                 "XTerm*printerExtent: true", "-xrm", "XTerm*printerNewLine: true",
                                 "-xrm", "XTerm*printerFormFeed: true", "-xrm", print_to, "-xrm",
                                 "XTerm*VT100.translations: #override <Btn1Down>: print()", "-e",
                                 "/bin/sh", script_path},
        environment);
    // The script writes "window" last before it runs molpe, so once this file exists "tty" and
    // "settings-before" are there too.
    if (!wait_for_file("window", default_timeout)) {
        throw std::runtime_error("the script in the xterm did not start\n" + report());
    }
    window_id_ = trim_right(read("window"));
    // put ends each file with a line feed, which must not become part of the window argument or,
    // below, of the path that unread_input() opens.
    window_id_.erase(std::remove(window_id_.begin(), window_id_.end(), '\n'), window_id_.end());
    tty_ = read("tty");
    tty_.erase(std::remove(tty_.begin(), tty_.end(), '\n'), tty_.end());
    // With no window manager the keyboard follows the pointer: on the
    // window, the keys and the clicks go to it.
    xdotool({"mousemove", "--sync", "--window", window_id_, "10", "10"});
}

// Members are destroyed in reverse order of declaration, so xterm_ goes before the folder its
// script writes into.
xterm_window::~xterm_window() = default;

void xterm_window::xdotool(std::vector<std::string> arguments) const {
    std::vector<std::string> argv{find_program("xdotool")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = clean_environment();
    // Points xdotool at the test's own X server, so that no other display receives the keys and
    // clicks.
    set_variable(environment, "DISPLAY", display_);
    const command_result result = run_command(argv, environment);
    if (result.status != exited_with(0)) {
        std::ostringstream what;
        what << "xdotool " << arguments.front() << " failed: " << result.status;
        throw std::runtime_error(what.str());
    }
}

void xterm_window::send_key(std::string_view key) { xdotool({"key", std::string(key)}); }

printed_screen xterm_window::print_screen() {
    // Counted before the click, so that the wait below needs one print more than there was. This
    // suits the time while molpe runs, when the script asks for no prints itself.
    const std::size_t count = prints().size();
    xdotool({"click", "1"});
    if (!wait_for_prints(count + 1)) {
        throw std::runtime_error("xterm printed no screen\n" + report());
    }
    return prints().back();
}

std::vector<printed_screen> xterm_window::prints() const {
    const std::string text = read("prints");
    std::vector<printed_screen> screens;
    std::size_t start = 0;
    // Only text closed by a form feed counts, so a print still being written is left out:
    // "a\n\fb\n" yields one screen, and "b" shows up once its form feed arrives.
    for (std::size_t end = text.find(form_feed); end != std::string::npos;
         end = text.find(form_feed, start)) {
        screens.push_back(parse_print(std::string_view(text).substr(start, end - start)));
        start = end + 1;
    }
    return screens;
}

bool xterm_window::wait_for_prints(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // More prints than asked for also satisfy the wait, and a count of 0 returns at once.
    while (prints().size() < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(check_interval);
    }
    return true;
}

int xterm_window::unread_input() const {
    // O_NOCTTY keeps the test process from acquiring the xterm's terminal as its controlling one.
    const int fd = ::open(tty_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + tty_);
    int waiting = 0;
    // FIONREAD only counts the waiting bytes; they stay queued for whoever reads the terminal
    // next.
    const int result = ::ioctl(fd, FIONREAD, &waiting);
    ::close(fd);
    // Checked after the close, so the descriptor is not leaked when this throws.
    if (result != 0) throw std::runtime_error("FIONREAD on " + tty_ + " failed");
    return waiting;
}

std::optional<int> xterm_window::exit_code() const {
    const std::string text = read("exit-code");
    // Empty text means not recorded yet. Text that is there is complete, since the script renames
    // the finished file into place.
    if (text.empty()) return std::nullopt;
    return std::stoi(text);
}

std::string xterm_window::settings_before() const { return read("settings-before"); }
// The script writes this file directly, without a rename, but before "exit-code". Read it once
// exit_code() has a value; earlier it may be missing or partial.
std::string xterm_window::settings_after() const { return read("settings-after"); }

std::string xterm_window::read(std::string_view name) const {
    return file_contents(folder_.file(name));
}

bool xterm_window::wait_for_file(std::string_view name, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Existence is enough only for files that the script renames into place, as it does with
    // "window".
    while (::access(folder_.file(name).c_str(), F_OK) != 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(check_interval);
    }
    return true;
}

std::string xterm_window::report() const {
    std::ostringstream out;
    const std::vector<printed_screen> screens = prints();
    for (std::size_t i = 0; i < screens.size(); ++i) {
        out << "--- print " << i + 1 << "\n";
        // The leading bar keeps blank rows visible in the failure message.
        for (const std::string& row : screens[i]) out << "|" << row << "\n";
    }
    out << "--- exit code file: " << read("exit-code") << "--- xterm:\n"
        << (xterm_ ? xterm_->log() : std::string());
    return out.str();
}

}  // namespace molpe::e2e
