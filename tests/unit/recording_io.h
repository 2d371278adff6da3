// A generator_io that records every call and answers polls from a script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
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
    // The waits are the one call that the generator repeats within a cycle:
    // a loop of them that never ends stops here, as the end of input, with
    // this many recorded, rather than filling the memory.
    static constexpr std::size_t max_recorded_waits = 1000;

    std::deque<key_result> keys;  // polled in order; empty afterwards
    std::vector<int> colours;     // set_foreground calls since the last clear
    std::vector<std::string> writes;
    std::vector<tone_request> tones;
    std::vector<std::int64_t> wait_deadlines_ns;
    // Runs at each wait, before it answers: a test moves its clock here.
    std::function<void(std::int64_t deadline_ns)> during_wait;
    int polls = 0;
    // What each kind of call answers, once recorded.
    status tone_answer = status::ok();
    status colour_answer = status::ok();
    status write_answer = status::ok();
    status wait_answer = status::ok();

    status poll_key() override {
        ++polls;
        if (keys.empty()) return status::ok();
        const key_result next = keys.front();
        keys.pop_front();
        return next.empty() ? status::ok() : status::pressed(next);
    }
    status play_tone(std::int16_t frequency, float duration) override {
        tones.push_back({frequency, duration});
        return tone_answer;
    }
    status wait_until_ns(std::int64_t deadline_ns) override {
        if (wait_deadlines_ns.size() >= max_recorded_waits) return status::end_of_input();
        wait_deadlines_ns.push_back(deadline_ns);
        if (during_wait) during_wait(deadline_ns);
        return wait_answer;
    }
    status set_foreground(int colour) override {
        colours.push_back(colour);
        return colour_answer;
    }
    status write_text(std::span<const std::uint8_t> text) override {
        writes.emplace_back(text.begin(), text.end());
        return write_answer;
    }
};

}  // namespace molpe::testing
