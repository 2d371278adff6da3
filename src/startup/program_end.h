// The ways out of the program. Every end runs through one of these, and the
// start-up code that implements them undoes what it took over before the
// process exits.
#pragma once

#include <cstdint>

namespace molpe {

// Message ids: a numbered error n has the id 1000h + n.
constexpr std::uint16_t numbered_error(std::uint16_t n) {
    return static_cast<std::uint16_t>(0x1000 + n);
}
constexpr std::uint16_t illegal_function_call = numbered_error(5);

class program_end {
public:
    virtual ~program_end() = default;
    // The orderly end after a key or the end of redirected input; exit code 0.
    [[noreturn]] virtual void end_program() = 0;
    // Reports the message id and ends the program.
    [[noreturn]] virtual void report_error(std::uint16_t id) = 0;
};

}  // namespace molpe
