// MOLPE_VOLUME as the program takes it: from the environment, through the
// device that the program opens with its first tone, to the samples that
// the stream is given.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "loudness.h"
#include "scripted_stream_platform.h"
#include "sound/note_ticks.h"
#include "startup/program.h"

namespace molpe::testing {
namespace {

// A tone longer than what is rendered of it, so that the loudness sees one
// steady tone.
constexpr std::int16_t tone_hz = 440;
constexpr float tone_duration = 100.0f;
constexpr std::int64_t rendered_ns = 3 * ns_per_second;
// The loudness's own gate for silence.
constexpr double silence_lufs = -70.0;
// The samples' rounding to 16 bits moves the ratio by less than 0.001 dB.
constexpr double level_tolerance_db = 0.01;

// What the stream receives while the program's first tone sounds, with
// these environment entries.
std::vector<std::int16_t> first_tone_heard(const std::vector<std::string>& entries) {
    fake_platform os;
    os.environment_entries = entries;
    scripted_stream_platform stream_os;
    program p(os, stream_os);
    EXPECT_TRUE(p.sound.take_queue_block().is_ok());
    p.sound.silence();
    const tone_answer first = p.sound.play_tone(tone_hz, tone_duration);
    EXPECT_TRUE(first.result.is_ok() && !first.room_at_ns);
    std::vector<std::int16_t> heard;
    if (!stream_os.fill) {
        ADD_FAILURE() << "no stream was opened";
        return heard;
    }
    // Buffers of the size the device asked for, each called for on time.
    const std::int64_t buffer_ns = ns_per_second * stream_os.frames / stream_os.rate_hz;
    for (std::int64_t at_ns = 0; at_ns < rendered_ns; at_ns += buffer_ns) {
        os.monotonic_now_ns = at_ns;
        std::vector<std::int16_t> buffer(static_cast<std::size_t>(stream_os.frames));
        stream_os.fill(buffer, at_ns);
        heard.insert(heard.end(), buffer.begin(), buffer.end());
    }
    return heard;
}

double db_of_percent(int percent) { return 20 * std::log10(percent / 100.0); }

TEST(program_volume, molpe_volume_scales_the_loudness_of_the_device_it_opens) {
    const double default_lufs = integrated_lufs(first_tone_heard({"TERM=xterm"}));
    ASSERT_GT(default_lufs, silence_lufs) << "the default tone is heard";
    for (const int percent : {200, 50, 400, 100}) {
        const std::string entry = "MOLPE_VOLUME=" + std::to_string(percent);
        SCOPED_TRACE(entry);
        const double lufs = integrated_lufs(first_tone_heard({"TERM=xterm", entry}));
        EXPECT_NEAR(lufs - default_lufs, db_of_percent(percent), level_tolerance_db);
    }
}

}  // namespace
}  // namespace molpe::testing
