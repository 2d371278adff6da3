// What a call that can fail tells its caller. Below start-up nothing ends
// the program: a key, the end of the input, a numbered error or an end
// signal travels up as one of these, and start-up runs the end it asks for.
#pragma once

#include <cstdint>

#include "base/key.h"

namespace molpe {

// Message ids: a numbered error n has the id 1000h + n, in the catalogue's
// group 10h.
constexpr std::uint16_t numbered_error_group = 0x1000;
constexpr std::uint16_t numbered_error(std::uint16_t n) {
    return static_cast<std::uint16_t>(numbered_error_group + n);
}
constexpr std::uint16_t illegal_function_call = numbered_error(5);

enum class outcome : std::uint8_t { ok, key, end_of_input, error, end_signal };

struct [[nodiscard]] status {
    outcome kind = outcome::ok;
    std::uint16_t message_id = 0;  // of an error
    key_result key;                // of a key
    // The return address of the call that failed, for the report's
    // location; null until the caller that knows it fills it in.
    const void* where = nullptr;

    bool is_ok() const { return kind == outcome::ok; }

    static status ok() { return {}; }
    static status pressed(key_result key) { return {outcome::key, 0, key, nullptr}; }
    static status end_of_input() { return {outcome::end_of_input, 0, {}, nullptr}; }
    static status error(std::uint16_t id) { return {outcome::error, id, {}, nullptr}; }
    static status end_signal() { return {outcome::end_signal, 0, {}, nullptr}; }
};

}  // namespace molpe

// Returns the status of the call to the caller unless it is ok: a key or an
// error ends what the caller was doing, as the end of the program would.
#define MOLPE_PASS_UP(call)                                                   \
    do {                                                                      \
        if (const ::molpe::status passed_up_ = (call); !passed_up_.is_ok()) { \
            return passed_up_;                                                \
        }                                                                     \
    } while (false)
