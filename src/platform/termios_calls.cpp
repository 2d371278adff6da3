/*
 * Hands each call straight to tcgetattr, tcsetattr or tcflush and returns its result, with errno
 * left as set.
 */
#include "platform/termios_calls.h"

#include <termios.h>

namespace molpe {

int termios_calls::get(int fd, struct termios& settings) { return ::tcgetattr(fd, &settings); }

int termios_calls::set(int fd, int when, const struct termios& settings) {
    return ::tcsetattr(fd, when, &settings);
}

int termios_calls::flush(int fd, int queue) { return ::tcflush(fd, queue); }

}  // namespace molpe
