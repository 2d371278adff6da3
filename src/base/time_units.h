// The units that the monotonic clock's nanoseconds are turned into, shared by
// the platform, the keyboard's waits, the display's query and the note clock.
#pragma once

#include <cstdint>

namespace molpe {

constexpr std::int64_t ns_per_second = 1'000'000'000;
constexpr std::int64_t ns_per_ms = 1'000'000;

}  // namespace molpe
