// A program run in tmux, a real terminal beside libvterm. Rows and columns
// are counted from 1, as in pty_terminal (tmux itself counts from 0).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "pty_terminal.h"
#include "scratch_file.h"

namespace molpe::e2e {

struct tmux_state {
    cursor_position cursor;
    bool cursor_visible = false;
    int scroll_top = 0;  // the scroll region's first and last rows
    int scroll_bottom = 0;
    bool autowrap = false;
};

class tmux_session {
public:
    // Starts a server on a socket of its own and a detached session of
    // columns x rows running the command (argv, starting with an absolute
    // path; no shell in between). The pane stays after the command ends,
    // with its last screen and cursor, until the session goes.
    explicit tmux_session(std::vector<std::string> command, int columns = 80, int rows = 25,
                          std::vector<std::string> environment = clean_environment());
    // Kills the server, and with it anything still running in the pane.
    ~tmux_session();
    tmux_session(const tmux_session&) = delete;
    tmux_session& operator=(const tmux_session&) = delete;

    // Types one key by its tmux name: "a", "C-c", "F1", "Up", "Enter".
    void send_keys(std::string_view key);
    // Types raw bytes (send-keys -H).
    void send_bytes(std::string_view bytes);
    // The pane's rows with their SGR transitions (capture-pane -p -e); the
    // pen carries across rows and trailing blanks are trimmed.
    std::string capture() const;
    // The pane's rows as plain text (capture-pane -p).
    std::string capture_text() const;
    // The cursor, its visibility, the scroll region and autowrap.
    tmux_state state() const;
    // Any format of `display -p`, for what state() does not cover.
    std::string display(std::string_view format) const;
    // Checks done() every few milliseconds until it holds or the timeout
    // passes; returns whether it held.
    bool wait_until(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = default_timeout) const;
    // The command's exit status once it has ended, as a shell gives it
    // (128 + n when signal n ended it); nullopt while it runs.
    std::optional<int> exit_code() const;

private:
    std::string run(std::vector<std::string> arguments) const;

    std::string tmux_;
    std::string socket_name_;
    std::string socket_path_;
    std::vector<std::string> environment_;
    scratch_file status_;  // the command's exit status, once it has ended
};

}  // namespace molpe::e2e
