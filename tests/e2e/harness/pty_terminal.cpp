/*
 * Runs a child program on a pseudo-terminal and plays the terminal for it with libvterm, so that a
 * test can type, signal, resize and look at the screen. Output goes from the master into pending,
 * then in slices into the emulator, whose answers may go back to the child. This happens in one
 * thread and mainly while pump_until() runs, on which the timed waits are built; cells, cursor and
 * report show only what has been fed so far. The constructor opens the pty and start() forks, so
 * text can be placed on the screen in between.
 */
#include "pty_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace molpe::e2e {

namespace {

// The pump checks its condition after each slice of this many bytes, so a
// fast writer cannot scroll what the test waits for off the screen before
// the test looks.
constexpr std::size_t feed_slice_bytes = 64;
constexpr std::size_t read_chunk_bytes = 16 * 1024;
constexpr std::size_t output_log_limit_bytes = 16 * 1024 * 1024;
// How long one wait for output lasts before the child is looked at again.
constexpr int wait_slice_ms = 10;
constexpr int exec_failed_code = 127;
constexpr char32_t probe_marker_base = 0x100;  // Latin Extended-A: one cell wide
constexpr char32_t probe_fill = 'x';
constexpr int default_palette_index = -1;

[[noreturn]] void throw_errno(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Encodes one code point as one to four bytes: U+0101 is below 0x800 and becomes C4 81, from 0xC0
// | 4 and 0x80 | 1. Surrogates and values above U+10FFFF are not checked for.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string cursor_to(int row, int column) {
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// The caller passes is_default because libvterm marks default foreground and default background
// separately. An RGB colour loses its value here and keeps only the index -1.
cell_colour colour_of(const VTermColor& c, bool is_default) {
    if (is_default) return {true, default_palette_index};
    if (VTERM_COLOR_IS_INDEXED(&c)) return {false, c.indexed.idx};
    return {false, default_palette_index};
}

// What a failing child tells the parent before it exits.
struct child_failure {
    int step = 0;
    int error = 0;
};
enum child_step { open_stdin = 1, open_stdout, exec_program };

const char* step_name(int step) {
    switch (step) {
        case open_stdin:
            return "open standard input";
        case open_stdout:
            return "open standard output";
        default:
            return "exec";
    }
}

// Runs between fork and exec, so it makes only plain system calls; _exit also keeps the child from
// flushing stdio buffers and running exit handlers inherited from the test runner.
[[noreturn]] void fail_in_child(int report_fd, int step) {
    // errno is copied first, before the write can change it.
    const child_failure failure{step, errno};
    [[maybe_unused]] const ssize_t n = ::write(report_fd, &failure, sizeof failure);
    ::_exit(exec_failed_code);
}

// The descriptor from open may be any number, so it is moved onto the target; the copy that dup2
// makes stays open across the exec.
void redirect_in_child(const std::string& path, int flags, int target, int report_fd, int step) {
    constexpr mode_t file_mode = 0644;
    const int fd = ::open(path.c_str(), flags, file_mode);
    if (fd < 0) fail_in_child(report_fd, step);
    ::dup2(fd, target);
    ::close(fd);
}

}  // namespace

struct pty_terminal::state {
    pty_options options;
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    int master = -1;
    int slave = -1;  // held until start(), so type-ahead waits in the pty
    // Set once by start() and kept after the child has ended; status tells whether it has been
    // reaped.
    pid_t pid = -1;
    std::optional<exit_status> status;
    bool master_eof = false;
    std::string pending;  // read from the master, not yet fed to the terminal
    // An index and not a pointer, since pending can grow and move while a slice is being answered.
    std::size_t pending_fed = 0;
    std::string replies;  // what the terminal answered, not yet sent
    std::string output;
    bool cursor_visible = true;
    termios start_termios{};

    // Both are needed: a child can be reaped while its last output still waits in the pty, and a
    // process it started can hold the slave open after it.
    bool finished() const { return status.has_value() && master_eof; }
    bool drained() const { return finished() && pending_fed == pending.size(); }

    // Answering can call read_master(), which appends to pending and may move the buffer that
    // bytes points into. That does no harm because the emulator has consumed bytes before the
    // write starts.
    void feed_terminal(std::string_view bytes) {
        vterm_input_write(vt, bytes.data(), bytes.size());
        if (pid > 0 && options.answers && !replies.empty()) write_master(replies);
        replies.clear();
    }

    // Feeds the pending bytes slice by slice; true as soon as done() holds.
    bool feed_pending(const std::function<bool()>& done) {
        // The size is read again each round, so bytes that arrive during a slice are fed in the
        // same call. When done() holds, the rest stays in pending for the next call. With nothing
        // pending done() is not called at all, so the caller has to check it too.
        while (pending_fed < pending.size()) {
            const std::size_t n = std::min(feed_slice_bytes, pending.size() - pending_fed);
            feed_terminal(std::string_view(pending).substr(pending_fed, n));
            pending_fed += n;
            if (done()) return true;
        }
        pending.clear();
        pending_fed = 0;
        return false;
    }

    // Reads what the master has, without waiting, and at most one chunk:
    // a writer faster than the reader must not keep it here.
    void read_master() {
        while (!master_eof) {
            char chunk[read_chunk_bytes];
            const ssize_t n = ::read(master, chunk, sizeof chunk);
            if (n > 0) {
                const auto got = static_cast<std::size_t>(n);
                pending.append(chunk, got);
                // output never exceeds the limit, so this cannot wrap below zero. Past the limit
                // only the log stops: with 10 bytes of room and 100 read, the terminal still gets
                // all 100.
                const std::size_t room = output_log_limit_bytes - output.size();
                output.append(chunk, std::min(got, room));
                return;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            // A read of 0 and any other error end up here as well.
            master_eof = true;  // EIO: every holder of the slave has closed it
        }
    }

    void wait_for_output(int timeout_ms) {
        // Nothing is left to read, but the child may not have been reaped yet; sleeping keeps the
        // caller's loop from spinning until it is.
        if (master_eof) {
            ::poll(nullptr, 0, timeout_ms);
            return;
        }
        struct pollfd readable {
            master, POLLIN, 0
        };
        // A hang-up without data also makes poll return, and the read then finds the end and sets
        // master_eof.
        if (::poll(&readable, 1, timeout_ms) > 0) read_master();
    }

    // The child and its process group, so that nothing it started stays.
    void signal_all(int signal) const {
        ::kill(-pid, signal);
        ::kill(pid, signal);
    }

    void reap() {
        // After the child has been reaped its pid may be given to another process, so it is waited
        // for only once.
        if (pid <= 0 || status) return;
        int wait_status = 0;
        // With WNOHANG waitpid returns 0 while the child still runs, and status stays empty.
        if (::waitpid(pid, &wait_status, WNOHANG) == pid) status = decode_wait_status(wait_status);
    }

    // Writes everything, reading the master meanwhile so that a child
    // blocked on its own output cannot block us in turn.
    void write_master(std::string_view bytes) {
        // One deadline for the whole text, not renewed when part of it is taken.
        const auto deadline = std::chrono::steady_clock::now() + default_timeout;
        while (!bytes.empty()) {
            const ssize_t n = ::write(master, bytes.data(), bytes.size());
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) throw_errno("write to the pty");
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("the pty took no input within the timeout");
            }
            struct pollfd ready {
                master, POLLOUT | POLLIN, 0
            };
            // The bytes read here only collect in pending; the screen does not change until the
            // next feed_pending().
            if (::poll(&ready, 1, wait_slice_ms) > 0 && (ready.revents & POLLIN) != 0) {
                read_master();
            }
        }
    }

    static void on_output(const char* bytes, std::size_t length, void* user) {
        static_cast<state*>(user)->replies.append(bytes, length);
    }

    static int on_termprop(VTermProp prop, VTermValue* value, void* user) {
        // Tracked here because libvterm reports cursor visibility as a property change and not as
        // part of a cell.
        if (prop == VTERM_PROP_CURSORVISIBLE) {
            static_cast<state*>(user)->cursor_visible = value->boolean != 0;
        }
        return 1;
    }
};

std::ostream& operator<<(std::ostream& out, const cell_colour& colour) {
    // Tested before the index, because default and RGB colours both carry -1.
    if (colour.is_default) return out << "default";
    if (colour.index < 0) return out << "RGB";
    return out << "palette " << colour.index;
}

std::ostream& operator<<(std::ostream& out, const cursor_position& at) {
    return out << "(" << at.row << ", " << at.column << ")";
}

std::ostream& operator<<(std::ostream& out, const terminal_modes& modes) {
    return out << "{autowrap " << modes.autowrap << ", full scroll region "
               << modes.full_scroll_region << ", plain pen " << modes.plain_pen << "}";
}

pty_terminal::pty_terminal(pty_options options) : s_(std::make_unique<state>()) {
    s_->options = std::move(options);
    if (s_->options.command.empty()) s_->options.command = {molpe_binary()};

    struct winsize size {};
    size.ws_col = static_cast<unsigned short>(s_->options.columns);
    size.ws_row = static_cast<unsigned short>(s_->options.rows);
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw_errno("openpty");
    s_->master = above_standard_handles(master);
    s_->slave = above_standard_handles(slave);
    ::fcntl(s_->master, F_SETFD, FD_CLOEXEC);
    ::fcntl(s_->slave, F_SETFD, FD_CLOEXEC);
    ::fcntl(s_->master, F_SETFL, ::fcntl(s_->master, F_GETFL) | O_NONBLOCK);
    // Saved before a child exists that could change them, so a test can compare the settings after
    // the exit with these.
    if (::tcgetattr(s_->master, &s_->start_termios) != 0) throw_errno("tcgetattr");

    // libvterm takes rows before columns, the reverse of the order in resize().
    s_->vt = vterm_new(s_->options.rows, s_->options.columns);
    vterm_set_utf8(s_->vt, 1);
    vterm_output_set_callback(s_->vt, &state::on_output, s_.get());
    s_->screen = vterm_obtain_screen(s_->vt);
    // Static because libvterm keeps the pointer and not a copy, so the table has to outlive this
    // constructor.
    static const VTermScreenCallbacks callbacks{
        .damage = nullptr,
        .moverect = nullptr,
        .movecursor = nullptr,
        .settermprop = &state::on_termprop,
        .bell = nullptr,
        .resize = nullptr,
        .sb_pushline = nullptr,
        .sb_popline = nullptr,
    };
    vterm_screen_set_callbacks(s_->screen, &callbacks, s_.get());
    // Without this libvterm ignores a program's switch to the alternate screen and draws on the
    // main one.
    vterm_screen_enable_altscreen(s_->screen, 1);
    vterm_screen_reset(s_->screen, 1);
}

pty_terminal::~pty_terminal() {
    try {
        // The polite way first, so that a child can still clean up; stop() may throw, for instance
        // when answering the terminal's queries fails.
        if (s_->pid > 0 && !s_->status) stop();
    } catch (...) {
        // A destructor must not throw; the SIGKILL below still ends the child.
    }
    if (s_->pid > 0 && !s_->status) {
        s_->signal_all(SIGKILL);
        ::waitpid(s_->pid, nullptr, 0);
    }
    if (s_->master >= 0) ::close(s_->master);
    if (s_->slave >= 0) ::close(s_->slave);
    vterm_free(s_->vt);
}

// For bytes that come from the test and not from the child. Answers to them are dropped, or they
// would reach the child as input it never asked for.
void pty_terminal::feed(std::string_view bytes) {
    vterm_input_write(s_->vt, bytes.data(), bytes.size());
    s_->replies.clear();
}

void pty_terminal::put_text(int row, int column, std::string_view text) {
    feed(cursor_to(row, column));
    feed(text);
}

void pty_terminal::move_cursor(int row, int column) { feed(cursor_to(row, column)); }

// Forks and returns only when the exec has succeeded or failed. The report pipe is close-on-exec:
// a successful exec closes its write end and the parent reads 0 bytes, while a failing child
// writes a child_failure first, which becomes an exception here.
void pty_terminal::start() {
    if (s_->pid > 0) throw std::logic_error("the child has already been started");
    exec_arguments exec(s_->options.command, s_->options.environment);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw_errno("pipe2");
    // login_tty puts the terminal on 0 to 2 in the child and would overwrite a report pipe that
    // sat there.
    report[0] = above_standard_handles(report[0]);
    report[1] = above_standard_handles(report[1]);
    const std::string& stdin_path = s_->options.stdin_path;
    const std::string& stdout_path = s_->options.stdout_path;

    const pid_t pid = ::fork();
    if (pid < 0) throw_errno("fork");
    // login_tty makes the child a session leader with the pty as its controlling terminal and
    // standard handles. The child's pid is therefore also its process group, which signal_all()
    // relies on.
    if (pid == 0) {
        ::close(s_->master);
        ::login_tty(s_->slave);
        if (!stdin_path.empty()) {
            redirect_in_child(stdin_path, O_RDONLY, STDIN_FILENO, report[1], open_stdin);
        }
        // A path takes precedence over stdout_fd; with neither, standard output stays on the pty.
        if (!stdout_path.empty()) {
            redirect_in_child(stdout_path, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO, report[1],
                              open_stdout);
        } else if (s_->options.stdout_fd >= 0) {
            ::dup2(s_->options.stdout_fd, STDOUT_FILENO);
        }
        prepare_child_for_exec();
        ::execve(exec.path(), exec.argv(), exec.envp());
        fail_in_child(report[1], exec_program);
    }
    // The parent's copy of the pipe's write end must go, or the read below would never see the
    // end. Its copy of the slave must go too, or the master would never report that the child's
    // side is closed.
    s_->pid = pid;
    ::close(report[1]);
    ::close(s_->slave);
    s_->slave = -1;

    child_failure failure;
    ssize_t n = 0;
    do {
        n = ::read(report[0], &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // The failed child is reaped and its status kept before the throw, so the destructor neither
    // signals nor waits for that pid again.
    if (n == sizeof failure) {
        int wait_status = 0;
        ::waitpid(pid, &wait_status, 0);
        s_->status = decode_wait_status(wait_status);
        throw std::runtime_error(std::string("cannot ") + step_name(failure.step) + " for " +
                                 exec.path() + ": " + std::strerror(failure.error));
    }
}

void pty_terminal::send(std::string_view bytes) { s_->write_master(bytes); }

void pty_terminal::send_signal(int signal) {
    if (s_->pid <= 0) throw std::logic_error("no child to signal");
    // Reaches the child alone, not its group. Once it has been reaped the signal is dropped, as
    // the pid may belong to another process by then.
    if (!s_->status) ::kill(s_->pid, signal);
}

void pty_terminal::hold_output(bool held) {
    // The flow control belongs to the child's side of the pty.
    const char* name = ::ptsname(s_->master);
    if (name == nullptr) throw_errno("ptsname");
    // O_NOCTTY keeps the terminal from becoming the test runner's own controlling terminal.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) throw_errno("open the pty's slave");
    const int done = ::tcflow(slave, held ? TCOOFF : TCOON);
    // close may change errno, and the message below needs the one from tcflow.
    const int error = errno;
    ::close(slave);
    errno = error;
    if (done != 0) throw_errno("tcflow");
}

void pty_terminal::signal_foreground(int signal) {
    const pid_t group = foreground_group();
    // tcgetpgrp gives -1 on failure, which negated would signal process 1, and 0 would signal the
    // test runner's own group.
    if (group <= 0) throw std::logic_error("the pty has no foreground process group");
    ::kill(-group, signal);
}

// Closing the master hangs up the terminal, and the kernel sends SIGHUP to the child's session
// leader. With master_eof set, later pumps no longer read and only wait for the child to end;
// send() throws from here on. A second call does nothing.
void pty_terminal::hang_up() {
    if (s_->master < 0) return;
    ::close(s_->master);
    s_->master = -1;
    s_->master_eof = true;
}

pid_t pty_terminal::foreground_group() const { return ::tcgetpgrp(s_->master); }

void pty_terminal::resize(int columns, int rows) {
    // Everything read so far was written for the old size, so it reaches
    // the terminal first.
    s_->feed_pending([] { return false; });
    struct winsize size {};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    // The kernel tells the foreground group with SIGWINCH at once. What the child draws in
    // response is not read before the next pump, so the emulator already has the new size by then.
    if (::ioctl(s_->master, TIOCSWINSZ, &size) != 0) throw_errno("ioctl TIOCSWINSZ");
    vterm_set_size(s_->vt, rows, columns);
    s_->options.columns = columns;
    s_->options.rows = rows;
}

// Each round feeds what is pending, checks done(), reaps the child and then waits briefly for more
// output. done() is checked before the deadline, so it gets a look even with a timeout of zero.
bool pty_terminal::pump_until(const std::function<bool()>& done,
                              std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (s_->feed_pending(done) || done()) return true;
        s_->reap();
        // feed_pending() has just emptied the buffer, so the screen is final and one last check
        // decides.
        if (s_->finished()) return done();  // nothing more can come
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // With 25 ms left this waits at most 10 ms, with 4 ms left at most 4.
        s_->wait_for_output(static_cast<int>(std::min<long>(left.count(), wait_slice_ms)));
    }
}

void pty_terminal::pump_for(std::chrono::milliseconds duration) {
    // The condition never holds, so this lasts the whole duration unless the child has been reaped
    // and its output has ended.
    pump_until([] { return false; }, duration);
}

std::optional<exit_status> pty_terminal::wait_exit(std::chrono::milliseconds timeout) {
    if (s_->pid <= 0) throw std::logic_error("the child has not been started");
    // Waits for the exit and for the last output to reach the screen. If another process keeps the
    // slave open, this times out although the child itself has ended.
    if (!pump_until([&] { return s_->drained(); }, timeout)) return std::nullopt;
    return s_->status;
}

// Sends SIGTERM, gives the child the grace time while its output is still read, then sends
// SIGKILL. A child that has already ended gets no signal and its status is returned.
exit_status pty_terminal::stop(std::chrono::milliseconds grace) {
    if (s_->pid <= 0) throw std::logic_error("the child has not been started");
    if (!s_->status) s_->signal_all(SIGTERM);
    if (const auto ended = wait_exit(grace)) return *ended;
    if (!s_->status) s_->signal_all(SIGKILL);
    // Waits for the status alone, not for the end of the output, which a surviving holder of the
    // slave could delay.
    pump_until([&] { return s_->status.has_value(); }, default_timeout);
    // Last resort, a wait without a timeout, so that a status is there to return.
    if (!s_->status) {
        int wait_status = 0;
        ::waitpid(s_->pid, &wait_status, 0);
        s_->status = decode_wait_status(wait_status);
    }
    return *s_->status;
}

std::optional<exit_status> pty_terminal::status() const { return s_->status; }

pid_t pty_terminal::pid() const { return s_->pid; }

int pty_terminal::columns() const { return s_->options.columns; }
int pty_terminal::rows() const { return s_->options.rows; }

// Rows and columns count from 1 here and from 0 in libvterm: (1, 1) is read at {0, 0}.
screen_cell pty_terminal::cell(int row, int column) const {
    if (row < 1 || row > rows() || column < 1 || column > columns()) {
        throw std::out_of_range("no cell at (" + std::to_string(row) + ", " +
                                std::to_string(column) + ")");
    }
    VTermScreenCell c{};
    vterm_screen_get_cell(s_->screen, VTermPos{row - 1, column - 1}, &c);
    screen_cell result;
    // Only the base character; combining marks that share the cell are left out. An empty cell
    // gives 0, which text() shows as a blank.
    result.ch = c.chars[0];
    result.fg = colour_of(c.fg, VTERM_COLOR_IS_DEFAULT_FG(&c.fg));
    result.bg = colour_of(c.bg, VTERM_COLOR_IS_DEFAULT_BG(&c.bg));
    result.bold = c.attrs.bold != 0;
    result.blink = c.attrs.blink != 0;
    result.reverse = c.attrs.reverse != 0;
    return result;
}

std::string pty_terminal::text(int row, int column, int count) const {
    constexpr char32_t largest_code_point = 0x10FFFF;
    std::string out;
    for (int c = column; c < column + count; ++c) {
        const char32_t ch = cell(row, c).ch;
        if (ch > largest_code_point) continue;  // the right half of a wide character
        append_utf8(out, ch == 0 ? U' ' : ch);
    }
    return out;
}

std::string pty_terminal::row_text(int row) const { return text(row, 1, columns()); }

cursor_position pty_terminal::cursor() const {
    VTermPos pos{};
    // Read from the state layer, which owns the cursor; the screen layer only holds cells.
    vterm_state_get_cursorpos(vterm_obtain_state(s_->vt), &pos);
    return {pos.row + 1, pos.col + 1};
}

bool pty_terminal::cursor_visible() const { return s_->cursor_visible; }

const std::string& pty_terminal::output() const { return s_->output; }

std::string pty_terminal::report() const {
    std::ostringstream out;
    out << "screen (" << columns() << "x" << rows() << "):\n";
    for (int r = 1; r <= rows(); ++r) out << '|' << row_text(r) << "|\n";
    out << "cursor " << cursor() << " " << (cursor_visible() ? "visible" : "hidden")
        << "; child: " << status() << "; " << output().size() << " bytes written\n";
    return out.str();
}

// Finds out which modes the child left behind by writing to the terminal and looking at the
// effect. It overwrites the screen, so a test has to read what it needs from there first, and it
// refuses to run while the child does.
terminal_modes pty_terminal::probe_modes() {
    if (s_->pid > 0 && !s_->status) throw std::logic_error("probe_modes while the child runs");
    terminal_modes modes;
    std::string line;
    // One character more than fits: on 80 columns the 81st wraps to row 2 with autowrap on, and
    // without it the cursor stays in row 1.
    for (int c = 0; c <= columns(); ++c) append_utf8(line, probe_fill);
    feed(cursor_to(1, 1) + line);
    modes.autowrap = cursor().row == 2;

    // The probe text set no attributes, so its first cell shows the pen as the child left it.
    const screen_cell sample = cell(1, 1);
    modes.plain_pen = sample.fg.is_default && sample.bg.is_default && !sample.bold &&
                      !sample.blink && !sample.reverse;

    // Gives each row its own character, U+0101 in row 1 and U+0102 in row 2, so that a shift can
    // be told row by row.
    for (int r = 1; r <= rows(); ++r) {
        std::string marker;
        append_utf8(marker, probe_marker_base + static_cast<char32_t>(r));
        feed(cursor_to(r, 1) + marker);
    }
    // A line feed in the last row scrolls the scroll region. If that is the whole screen, each row
    // now shows its lower neighbour's marker, U+0102 in row 1; with a smaller region some rows
    // keep their own.
    feed(cursor_to(rows(), 1) + "\n");
    modes.full_scroll_region = true;
    // Stops before the last row, which has no lower neighbour to take a marker from.
    for (int r = 1; r < rows(); ++r) {
        if (cell(r, 1).ch != probe_marker_base + static_cast<char32_t>(r + 1)) {
            modes.full_scroll_region = false;
        }
    }
    return modes;
}

const termios& pty_terminal::start_termios() const { return s_->start_termios; }

termios pty_terminal::termios_now() const {
    termios now{};
    // On Linux the master gives the same settings that the child sees on its side, so this also
    // works after the slave is closed here.
    if (::tcgetattr(s_->master, &now) != 0) throw_errno("tcgetattr");
    return now;
}

}  // namespace molpe::e2e
