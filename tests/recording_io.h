// A generator_io that records every call, answers polls from a script, and
// ends the program by throwing.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "generator/generator.h"

namespace molpe::testing {

struct tone_request {
    std::int16_t frequency;
    float duration;
};

class recording_io final : public generator_io {
public:
    std::deque<key_result> keys;  // polled in order; empty afterwards
    std::vector<int> colours;     // set_foreground calls since the last clear
    std::vector<std::string> writes;
    std::vector<tone_request> tones;
    int polls = 0;

    key_result poll_key() override {
        ++polls;
        if (keys.empty()) return {};
        const key_result next = keys.front();
        keys.pop_front();
        return next;
    }
    void play_tone(std::int16_t frequency, float duration) override {
        tones.push_back({frequency, duration});
    }
    void set_foreground(int colour) override { colours.push_back(colour); }
    void write_text(std::span<const std::uint8_t> text) override {
        writes.emplace_back(text.begin(), text.end());
    }
    [[noreturn]] void end_program() override { throw program_exit{0}; }
};

}  // namespace molpe::testing
