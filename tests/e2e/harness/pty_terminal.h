// A program run on a pseudo-terminal, with libvterm as the terminal.
//
// Rows and columns are counted from 1, as terminals count them. A test
// prepares the screen, starts the child, pumps its output into the terminal
// until a condition holds, and then reads cells, the cursor and the pty's
// settings. Whatever a test leaves running is ended when the object goes.
//
//     pty_terminal t;                      // molpe on 80x25
//     t.put_text(10, 1, "old text");
//     t.move_cursor(10, 17);
//     t.start();
//     ASSERT_TRUE(t.pump_until([&] { return t.cursor().row > 10; })) << t.report();
//     EXPECT_EQ(t.text(10, 17, 4), "ycib");
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "termios_difference.h"

namespace molpe::e2e {

struct pty_options {
    int columns = 80;
    int rows = 25;
    // The program and its arguments, starting with an absolute path; empty
    // runs the molpe binary under test without arguments.
    std::vector<std::string> command;
    // The child's whole environment, "NAME=value" in order.
    std::vector<std::string> environment = clean_environment();
    // When set, standard output goes to this file (created or truncated);
    // standard input and standard error stay on the pty.
    std::string stdout_path;
    // When set (and stdout_path is not), standard output is this descriptor
    // of the test's own, with its open file description as it is: for
    // example the writing end of a pipe that the test made non-blocking.
    int stdout_fd = -1;
    // When set, standard input comes from this file (for example
    // "/dev/null"); standard output and standard error stay on the pty.
    std::string stdin_path;
    // false: the terminal never replies to queries (cursor report, device
    // attributes); what it would have said is dropped.
    bool answers = true;
};

struct cell_colour {
    bool is_default = true;  // no colour was set, or SGR 39/49 reset it
    int index = -1;          // palette index (SGR 30-37 → 0-7, 90-97 → 8-15); -1 if none

    friend bool operator==(const cell_colour&, const cell_colour&) = default;
};
std::ostream& operator<<(std::ostream& out, const cell_colour& colour);

struct screen_cell {
    char32_t ch = 0;  // 0: the cell holds nothing (never written, or erased)
    cell_colour fg;
    cell_colour bg;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
};

struct cursor_position {
    int row = 1;
    int column = 1;

    friend bool operator==(const cursor_position&, const cursor_position&) = default;
};
std::ostream& operator<<(std::ostream& out, const cursor_position& at);

// What the terminal was left in, found by the terminal's own reaction to
// test text fed after the child has gone.
struct terminal_modes {
    bool autowrap = false;            // a character after the last column goes to the next row
    bool full_scroll_region = false;  // no scroll margins left: LF on the last row scrolls it all
    bool plain_pen = false;           // new text has default colours, no bold, blink or reverse

    friend bool operator==(const terminal_modes&, const terminal_modes&) = default;
};
std::ostream& operator<<(std::ostream& out, const terminal_modes& modes);

class pty_terminal {
public:
    // Opens the pty at the size the options give and sets up the terminal;
    // the child does not exist until start().
    explicit pty_terminal(pty_options options = {});
    // Ends a child that is still running (as stop() does) and closes all.
    ~pty_terminal();
    pty_terminal(const pty_terminal&) = delete;
    pty_terminal& operator=(const pty_terminal&) = delete;

    // --- Before start(): what the screen shows when the program arrives.

    // Feeds bytes straight into the terminal, as if something earlier had
    // written them; the child never sees them.
    void feed(std::string_view bytes);
    // Writes UTF-8 text on the screen from (row, column).
    void put_text(int row, int column, std::string_view text);
    // Puts the cursor at (row, column); a cursor report then answers it.
    void move_cursor(int row, int column);

    // Starts the child on the pty. Throws when it cannot be run.
    void start();

    // --- While it runs.

    // Types bytes on the terminal's keyboard. Allowed before start(): the
    // bytes then wait in the pty as type-ahead (and are echoed while the pty
    // is still in its initial cooked mode, as on a real terminal).
    void send(std::string_view bytes);
    // Sends a signal to the child.
    void send_signal(int signal);
    // Closes the terminal's side of the pty, as a terminal window that is
    // closed does: the child's side has hung up. Nothing can be sent or
    // read after it, nor the settings read; wait_exit still waits.
    void hang_up();
    // Stops the child's output as the terminal's XOFF would (held = true):
    // its writes to the pty wait until the output is let go again. The
    // screen is left as it is.
    void hold_output(bool held);
    // Sends a signal to the pty's foreground process group, as the
    // terminal's own Ctrl+Z or Ctrl+C would.
    void signal_foreground(int signal);
    // The process group that the pty has in its foreground; -1 if none.
    pid_t foreground_group() const;
    // Gives the pty and the terminal a new size; the kernel then sends
    // SIGWINCH to the foreground process group.
    void resize(int columns, int rows);
    // Feeds the child's output into the terminal, sending the terminal's
    // replies back, until done() holds (checked after each 64 bytes fed, so
    // the screen is caught before a fast writer scrolls it away), the
    // timeout passes, or nothing more can come. Returns whether done() held;
    // bytes not yet fed wait for the next pump.
    bool pump_until(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = default_timeout);
    // Pumps for the whole duration.
    void pump_for(std::chrono::milliseconds duration);
    // Pumps until the child has ended and all it wrote is on the screen.
    // Returns how it ended; nullopt when the timeout passed first.
    std::optional<exit_status> wait_exit(std::chrono::milliseconds timeout = default_timeout);
    // Ends the child: SIGTERM, then SIGKILL after the grace time; pumps
    // meanwhile. Returns how it ended.
    exit_status stop(std::chrono::milliseconds grace = default_timeout);
    // How the child ended, as of the last pump; nullopt while it runs.
    std::optional<exit_status> status() const;
    // The child's process id; -1 before start().
    pid_t pid() const;

    // --- The screen.

    int columns() const;
    int rows() const;
    screen_cell cell(int row, int column) const;
    // count cells from (row, column) as UTF-8; an empty cell reads as a blank.
    std::string text(int row, int column, int count) const;
    std::string row_text(int row) const;
    // Where the next character goes. After a character in the last column
    // (a pending wrap) libvterm still reports the last column.
    cursor_position cursor() const;
    // Off after DECTCEM reset (CSI ? 25 l), on again after set.
    bool cursor_visible() const;
    // Every byte that came out of the pty (the first 16 MiB): the child's
    // output, and the line discipline's echo of keys sent in cooked mode.
    const std::string& output() const;
    // The screen, the cursor and the child's state, for failure messages.
    std::string report() const;
    // Finds autowrap, the scroll margins and the pen by feeding test text.
    // It overwrites the screen, so read the screen first. Only after the
    // child has ended (throws before).
    terminal_modes probe_modes();

    // --- The pty's settings.

    // The settings when the pty was opened, before the child ran.
    const termios& start_termios() const;
    // The settings now, as the child has left them (read on the master,
    // which on Linux reports the slave's settings, also after the child
    // has gone).
    termios termios_now() const;

private:
    struct state;
    std::unique_ptr<state> s_;
};

}  // namespace molpe::e2e
