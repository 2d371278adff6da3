// molpe in a real xterm under Xvfb. A shell script in the xterm fills the
// screen, puts the cursor at (10,17) and runs molpe; after it, the script
// records the exit code and the terminal settings, has xterm print its
// screen, prints a pattern that wraps and scrolls, and prints the screen
// once more.
//
// The screen is read back through xterm's own print-screen: xterm writes the
// text of every row to its printerCommand, here a file. The script asks for
// it in its output stream (Media Copy, CSI i), so those prints show exactly
// the screen at that point of the stream; while molpe runs, the test asks
// for one with a mouse click bound to print(), which molpe, not asking for
// the mouse, never sees. Rows are counted from 1.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "background_process.h"
#include "child_process.h"
#include "scratch_file.h"
#include "xvfb_display.h"

namespace molpe::e2e {

inline constexpr int xterm_columns = 80;
inline constexpr int xterm_rows = 25;

// One print of the screen: its rows, trailing blanks trimmed.
using printed_screen = std::vector<std::string>;

// The text the script leaves on a row before molpe starts.
std::string old_row_text(int row);
// The text that the pattern after molpe leaves on a row of the screen.
std::string pattern_row_text(int row);

class xterm_window {
public:
    // Starts an 80x25 xterm on the display and waits until the script in it
    // has filled the screen and molpe is about to start.
    explicit xterm_window(const xvfb_display& display);
    ~xterm_window();
    xterm_window(const xterm_window&) = delete;
    xterm_window& operator=(const xterm_window&) = delete;

    // Types a key through the X server, by its keysym name ("a", "Escape",
    // "ctrl+Up"), into the xterm.
    void send_key(std::string_view key);
    // Asks xterm for a print of the screen and waits for it.
    printed_screen print_screen();
    // Every print so far.
    std::vector<printed_screen> prints() const;
    // Waits until there are that many prints.
    bool wait_for_prints(std::size_t count, std::chrono::milliseconds timeout = default_timeout);
    // Bytes typed that no program on the terminal has read yet.
    int unread_input() const;

    // molpe's exit code, once the script has recorded it.
    std::optional<int> exit_code() const;
    // `stty -a` before molpe and after it.
    std::string settings_before() const;
    std::string settings_after() const;

    // The screens, the files and xterm's messages, for failure messages.
    std::string report() const;

private:
    std::string read(std::string_view name) const;
    bool wait_for_file(std::string_view name, std::chrono::milliseconds timeout) const;
    void xdotool(std::vector<std::string> arguments) const;

    std::string display_;
    scratch_folder folder_;
    std::string window_id_;
    std::string tty_;
    std::unique_ptr<background_process> xterm_;
};

}  // namespace molpe::e2e
