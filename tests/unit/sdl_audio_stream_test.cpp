// The real audio stream, in this process, on SDL's dummy driver: what its
// opening leaves in the environment for the libraries that SDL loads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/posix_sound_platform.h"

namespace molpe::testing {
namespace {

constexpr int rate_hz = 48000;
constexpr int frames = 960;

// An environment variable set or unset for the test's length, and put back
// as it was after it.
class scoped_variable {
public:
    scoped_variable(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    ~scoped_variable() { set(old_); }
    scoped_variable(const scoped_variable&) = delete;
    scoped_variable& operator=(const scoped_variable&) = delete;

private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    const char* name_;
    std::optional<std::string> old_;
};

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

struct pipewire_case {
    std::optional<std::string> users_level;
    std::string level_after_open;
};

// libpipewire would print its warnings in colour on the terminal: the
// stream silences it before SDL can load it, but a level that the user
// chose is the user's. The first open keeps the dummy driver's device until
// the exit and the later ones here fail, but each settles the environment
// first, whatever the device does.
TEST(sdl_audio_stream, its_opening_quiets_pipewire_unless_the_user_chose_a_level) {
    const scoped_variable driver("SDL_AUDIODRIVER", "dummy");
    for (const pipewire_case& c : {pipewire_case{std::nullopt, "0"}, {"3", "3"}, {"W", "W"}}) {
        SCOPED_TRACE(c.users_level.value_or("(unset)"));
        const scoped_variable level("PIPEWIRE_DEBUG", c.users_level);
        posix_sound_platform os;
        std::unique_ptr<audio_stream> stream = os.open_audio_stream(
            rate_hz, frames, [](std::span<std::int16_t> samples, std::int64_t) {
                std::fill(samples.begin(), samples.end(), std::int16_t{0});
            });
        EXPECT_EQ(variable("PIPEWIRE_DEBUG"), c.level_after_open);
        if (stream) stream->close();
    }
}

}  // namespace
}  // namespace molpe::testing
