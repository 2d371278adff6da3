/*
 * Starts Xvfb with the write end of a pipe and learns the display number from what the server
 * writes there. The constructor returns only after a full line has arrived, so name() can be used
 * at once. The pipe serves the startup alone and both ends are closed afterwards, while server_
 * holds the process for the object's lifetime.
 */
#include "xvfb_display.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace molpe::e2e {

namespace {

// Room for an 80x25 xterm in any of the usual fixed fonts.
constexpr const char* screen_size = "1024x768x24";

// Reads what Xvfb writes on the display descriptor: the number and a line
// end, once it accepts clients.
std::string read_display_number(int fd, std::chrono::milliseconds timeout) {
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("Xvfb named no display in time");
        struct pollfd readable {
            fd, POLLIN, 0
        };
        if (::poll(&readable, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        }
        char byte = 0;
        const ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A result of 0 is the end of the pipe, which comes only when no write end is left open.
        // The constructor therefore closes its own copy before calling this.
        if (n <= 0) throw std::runtime_error("Xvfb ended before it named its display");
        if (byte == '\n') return number;
        number += byte;
    }
}

}  // namespace

xvfb_display::xvfb_display() {
    int named[2];
    if (::pipe2(named, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    }
    named[0] = above_standard_handles(named[0]);
    named[1] = above_standard_handles(named[1]);
    try {
        // The 3 after -displayfd must match the descriptor number under which the child receives
        // named[1].
        server_ = std::make_unique<background_process>(
            std::vector<std::string>{find_program("Xvfb"), "-displayfd", "3", "-screen", "0",
                                     screen_size, "-nolisten", "tcp"},
            clean_environment(), named[1]);
        ::close(named[1]);
        // Marks the end as closed, so the handler below does not close the same number twice.
        named[1] = -1;
        name_ = ":" + read_display_number(named[0], default_timeout);
    } catch (...) {
        if (named[1] >= 0) ::close(named[1]);
        ::close(named[0]);
        // server_ is destroyed as the exception leaves the constructor, although the destructor
        // itself does not run.
        throw;
    }
    ::close(named[0]);
}

xvfb_display::~xvfb_display() = default;

}  // namespace molpe::e2e
