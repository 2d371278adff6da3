// The terminal driver's calls that the platform makes on the terminal's
// settings, behind one object: a test can stand in for the driver where a
// pseudo-terminal never shows the case (a drain that a signal interrupts).
// Each returns 0 or -1 with errno set, as the calls themselves do.
#pragma once

struct termios;

namespace molpe {

class termios_calls {
public:
    virtual ~termios_calls() = default;
    virtual int get(int fd, struct termios& settings);
    virtual int set(int fd, int when, const struct termios& settings);
    virtual int flush(int fd, int queue);
};

}  // namespace molpe
