// A key as it leaves the keyboard, the one form a key takes outside the key
// decoder: what one poll gives of it (nothing, a character key, or an
// extended key: the byte 0 followed by its scan code).
#pragma once

#include <array>
#include <cstdint>

namespace molpe {

struct key_result {
    std::array<std::uint8_t, 2> bytes{};
    std::uint8_t length = 0;

    bool empty() const { return length == 0; }
    static key_result character(std::uint8_t code) { return {{code, 0}, 1}; }
    static key_result extended(std::uint8_t scan_code) { return {{0, scan_code}, 2}; }

    friend bool operator==(const key_result&, const key_result&) = default;
};

}  // namespace molpe
