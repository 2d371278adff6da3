// The text as bytes on standard output, when that is not the terminal: the
// same line breaks as on the screen, each as CR LF, and no wrap of its own.
#pragma once

#include <cstdint>
#include <span>

#include "console/screen/console_state.h"
#include "console/screen/output_buffer.h"

namespace molpe {

void write_redirected(console_state& s, output_buffer& output, std::span<const std::uint8_t> text);

}  // namespace molpe
