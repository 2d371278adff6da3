// A stream that is lost is opened again on the side, at most once a second
// and one try at a time, and the new one takes over the tones in time; on
// the fake clock, with the opens ended by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "scripted_stream_platform.h"
#include "sound/note_ticks.h"
#include "sound/stream_tone_device.h"
#include "sound/tone_renderer.h"

namespace molpe::testing {
namespace {

constexpr std::int64_t ms = 1'000'000;
constexpr std::int64_t buffer_ns = 20 * ms;
constexpr std::size_t buffer_frames = tone_buffer_frames;

// One step of a run: the program looks at `at_ms`, with the first stream
// lost or not, after the tries named in `finish` ended (true: with a stream).
struct look {
    std::int64_t at_ms;
    bool lost;
    std::vector<std::pair<std::size_t, bool>> finish;
    std::size_t tries_after;
};

struct keeping_case {
    const char* what;
    std::vector<look> looks;
};

void PrintTo(const keeping_case& c, std::ostream* out) { *out << c.what; }

// The first stream calls back every buffer up to `callbacks_until_ms`.
constexpr std::int64_t callbacks_until_ms = 500;

const keeping_case keeping_cases[] = {
    {"a stream that calls back is left alone",
     {{100, false, {}, 0}, {400, false, {}, 0}, {1400, false, {}, 0}}},
    {"a lost stream is tried at once, and then once a second while each try fails",
     {{300, true, {}, 1},
      {400, true, {}, 1},
      {700, true, {{0, false}}, 1},
      {1299, true, {}, 1},
      {1300, true, {}, 2},
      {2300, true, {{1, false}}, 3}}},
    {"one try at a time: a try that outlasts the second holds the next",
     {{300, true, {}, 1}, {1300, true, {}, 1}, {2000, true, {{0, false}}, 2}}},
    {"a stream silent for over a second counts as lost",
     {{100, false, {}, 0}, {1500, false, {}, 0}, {1501, false, {}, 1}}},
    {"a stream that took over is kept",
     {{300, true, {}, 1}, {400, true, {{0, true}}, 1}, {1500, true, {}, 1}}},
};

class stream_keeping_run : public ::testing::TestWithParam<keeping_case> {};

TEST_P(stream_keeping_run, tries_again_when_it_should) {
    scripted_stream_platform os;
    std::unique_ptr<tone_device> device = open_stream_tone_device(os, 0);
    ASSERT_TRUE(os.fill);
    const audio_fill first = os.fill;
    std::int64_t called_back_ns = 0;
    std::int64_t taken_over_ns = 0;
    std::vector<std::int16_t> buffer(buffer_frames);
    for (const look& l : GetParam().looks) {
        const std::int64_t now_ns = l.at_ms * ms;
        for (; called_back_ns <= std::min(now_ns, callbacks_until_ms * ms);
             called_back_ns += buffer_ns) {
            first(buffer, called_back_ns);
        }
        os.lost = l.lost;
        for (const auto& [index, with_stream] : l.finish) {
            os.finish_aside_open(index, with_stream);
            taken_over_ns = now_ns;
        }
        // A stream that took over calls back every buffer from then on.
        for (auto& s : os.aside) {
            if (!s.finished || s.closed) continue;
            for (; taken_over_ns <= now_ns; taken_over_ns += buffer_ns)
                s.fill(buffer, taken_over_ns);
        }
        device->look_after(now_ns);
        EXPECT_EQ(os.aside.size(), l.tries_after) << GetParam().what << ", at " << l.at_ms << " ms";
    }
}

INSTANTIATE_TEST_SUITE_P(looks, stream_keeping_run, ::testing::ValuesIn(keeping_cases));

std::size_t first_sound(const std::vector<std::int16_t>& samples) {
    return static_cast<std::size_t>(
        std::find_if(samples.begin(), samples.end(), [](std::int16_t v) { return v != 0; }) -
        samples.begin());
}

// The stream that takes over plays the tones where their ticks fall, and
// the one it replaced is let go and reads the ring no more.
TEST(stream_tone_device, a_stream_that_takes_over_plays_the_tones_in_time) {
    scripted_stream_platform os;
    std::unique_ptr<tone_device> device = open_stream_tone_device(os, 0);
    const audio_fill first = os.fill;
    std::vector<std::int16_t> buffer(buffer_frames);
    std::int64_t now_ns = 0;
    for (; now_ns < 1000 * ms; now_ns += buffer_ns) first(buffer, now_ns);
    os.lost = true;
    device->look_after(now_ns);
    ASSERT_EQ(os.aside.size(), 1u);
    os.finish_aside_open(0, true);
    EXPECT_TRUE(os.let_go) << "the replaced stream";
    EXPECT_FALSE(os.aside[0].closed);

    // A tone from a tick 200 ms on, while both streams call back.
    const std::int64_t tone_tick = note_tick_at(0, now_ns + 200 * ms) + 1;
    device->on(tone_tick);
    device->pitch(tone_tick, 1193);
    device->off(tone_tick + 33);
    std::vector<std::int16_t> heard;
    std::vector<std::int16_t> replaced;
    const std::int64_t took_over_ns = now_ns;
    for (; now_ns < took_over_ns + 600 * ms; now_ns += buffer_ns) {
        first(buffer, now_ns);
        replaced.insert(replaced.end(), buffer.begin(), buffer.end());
        os.aside[0].fill(buffer, now_ns);
        heard.insert(heard.end(), buffer.begin(), buffer.end());
    }
    EXPECT_EQ(first_sound(replaced), replaced.size()) << "the replaced stream is silent";
    // The new stream's buffers begin where it began calling back; the tone
    // is heard one latency after its tick, within the loop's first guess.
    const double expected_ms =
        static_cast<double>(note_tick_ns(0, tone_tick) + tone_latency_ns - took_over_ns) / ms;
    constexpr double tolerance_ms = 25;
    EXPECT_NEAR(static_cast<double>(first_sound(heard)) * 1000 / tone_sample_rate_hz, expected_ms,
                tolerance_ms);
}

// An open that ends after the device has gone only bars its stream, so that
// the end makes no call into the sound library, and its callback never
// reaches the device again.
TEST(stream_tone_device, a_stream_that_opens_after_the_end_stays_barred) {
    scripted_stream_platform os;
    std::unique_ptr<tone_device> device = open_stream_tone_device(os, 0);
    device->look_after(0);
    os.lost = true;
    device->look_after(100 * ms);
    ASSERT_EQ(os.aside.size(), 1u);
    device.reset();
    EXPECT_TRUE(os.closed);
    os.finish_aside_open(0, true);
    EXPECT_TRUE(os.aside[0].closed);
    EXPECT_FALSE(os.aside[0].let_go);
    std::vector<std::int16_t> buffer(buffer_frames, 1);
    os.aside[0].fill(buffer, 200 * ms);
    EXPECT_EQ(first_sound(buffer), buffer.size());
}

TEST(stream_tone_device, without_a_stream_nothing_is_tried) {
    scripted_stream_platform os;
    os.opens = false;
    std::unique_ptr<tone_device> device = open_stream_tone_device(os, 0);
    for (std::int64_t t = 0; t < 5000 * ms; t += 57 * ms) device->look_after(t);
    EXPECT_TRUE(os.aside.empty());
}

}  // namespace
}  // namespace molpe::testing
