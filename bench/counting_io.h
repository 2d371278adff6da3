// The generator's operations with every sink doing nothing but count the
// bytes of text, so that the optimiser keeps the cycles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "generator/generator.h"

class counting_io : public molpe::generator_io {
public:
    std::size_t bytes = 0;
    molpe::status poll_key() override { return molpe::status::ok(); }
    molpe::status play_tone(std::int16_t, float) override { return molpe::status::ok(); }
    molpe::status wait_until_ns(std::int64_t) override { return molpe::status::ok(); }
    molpe::status set_foreground(int) override { return molpe::status::ok(); }
    molpe::status write_text(std::span<const std::uint8_t> text) override {
        bytes += text.size();
        return molpe::status::ok();
    }
};
