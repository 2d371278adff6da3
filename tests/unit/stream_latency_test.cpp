// The latency that the stream asks each sound server for, through the client
// libraries' own variables, and the user's own choice kept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/posix_sound_platform.h"

namespace molpe {
namespace {

constexpr const char* pulse_latency = "PULSE_LATENCY_MSEC";
constexpr const char* pipewire_pulse_cycle = "PULSE_PROP_pulse.min.req";
constexpr const char* pulse_properties = "PULSE_PROP";
constexpr const char* pipewire_latency = "PIPEWIRE_LATENCY";
constexpr const char* driver = "SDL_AUDIODRIVER";
// No device opens on a driver SDL does not have, and it says so at once.
constexpr const char* no_such_driver = "molpe_no_such_driver";

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void set_or_unset(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

struct latency_case {
    const char* what;
    // What the user set before the start; nullopt: unset.
    std::optional<std::string> user_pulse;
    std::optional<std::string> user_pipewire;
    std::optional<std::string> user_properties;
    std::optional<std::string> user_cycle;
    // What the client libraries find once the stream is opened.
    std::optional<std::string> pulse;
    std::optional<std::string> pipewire;
    std::optional<std::string> cycle;
};

void PrintTo(const latency_case& c, std::ostream* out) { *out << c.what; }

// clang-format off
const latency_case latency_cases[] = {
    // what                                    user: pulse  pipewire     PULSE_PROP                 cycle        then: pulse  pipewire      cycle
    {"nothing set: about 40 ms on every path",       {},    {},          {},                        {},          "50",        "2048/48000", "1920/48000"},
    {"the user's PulseAudio latency, and pipewire-pulse's cycle left to it",
                                                     "15",  {},          {},                        {},          "15",        "2048/48000", {}},
    {"the user's PipeWire latency",                  {},    "256/48000", {},                        {},          "50",        "256/48000",  "1920/48000"},
    {"the user's cycle",                             {},    {},          {},                        "512/48000", "50",        "2048/48000", "512/48000"},
    {"the user's cycle among PULSE_PROP's",          {},    {},          "pulse.min.req=256/48000", {},          "50",        "2048/48000", {}},
    {"other properties in PULSE_PROP",               {},    {},          "media.role=game",         {},          "50",        "2048/48000", "1920/48000"},
};
// clang-format on

class stream_latency : public ::testing::TestWithParam<latency_case> {
protected:
    // The process's environment as it was: other tests in the same process
    // must not inherit these.
    void SetUp() override {
        for (const char* name : names_) saved_.push_back(variable(name));
    }
    void TearDown() override {
        for (std::size_t i = 0; i < names_.size(); ++i) set_or_unset(names_[i], saved_[i]);
    }

private:
    std::vector<const char*> names_{pulse_latency, pipewire_pulse_cycle, pulse_properties,
                                    pipewire_latency, driver};
    std::vector<std::optional<std::string>> saved_;
};

TEST_P(stream_latency, is_asked_for_where_the_user_chose_none) {
    const latency_case& c = GetParam();
    set_or_unset(pulse_latency, c.user_pulse);
    set_or_unset(pipewire_latency, c.user_pipewire);
    set_or_unset(pulse_properties, c.user_properties);
    set_or_unset(pipewire_pulse_cycle, c.user_cycle);
    ::setenv(driver, no_such_driver, 1);

    posix_sound_platform os;
    const auto stream = os.open_audio_stream(48000, 960, [](auto, auto) {});
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(variable(pulse_latency), c.pulse) << c.what;
    EXPECT_EQ(variable(pipewire_latency), c.pipewire) << c.what;
    EXPECT_EQ(variable(pipewire_pulse_cycle), c.cycle) << c.what;
    EXPECT_EQ(variable(pulse_properties), c.user_properties) << c.what;
}

INSTANTIATE_TEST_SUITE_P(paths, stream_latency, ::testing::ValuesIn(latency_cases));

}  // namespace
}  // namespace molpe
