// The audio callback's rendering: where each event lands, how long a tone
// is in samples, and its pitch.
#include "sound/tone_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "sample_analysis.h"
#include "sound/note_ticks.h"
#include "sound/stream_tone_device.h"

namespace molpe::testing {
namespace {

constexpr int buffer_frames = 480;
// Multiplying first matters: 480 divided by the sample rate would be 0 in integers. The result is
// 10 ms a buffer.
constexpr std::int64_t buffer_ns = ns_per_second * buffer_frames / tone_sample_rate_hz;

// Renders whole buffers, each asked for at its own time on a clock that
// starts at t0 (the audio runs exactly at the wall clock's pace).
struct render_rig {
    // The ring is handed to each render call rather than owned by the renderer, so a test can push
    // events between buffers.
    tone_event_ring events;
    tone_renderer renderer{0, tone_sample_rate_hz, tone_latency_ns};
    std::vector<std::int16_t> samples;

    // The clock is derived from the samples gathered so far, so a second call carries on where the
    // first stopped: after 10 buffers, 4800 samples put the next one at 100 ms.
    void render_buffers(int count) {
        for (int i = 0; i < count; ++i) {
            const std::int64_t now_ns =
                static_cast<std::int64_t>(samples.size() / buffer_frames) * buffer_ns;
            std::vector<std::int16_t> buffer(buffer_frames);
            renderer.render(buffer, now_ns, events);
            samples.insert(samples.end(), buffer.begin(), buffer.end());
        }
    }
    // Pushes no off: the tone sounds on until the caller queues one. The on and its pitch share a
    // tick and go in that order.
    void tone(std::int64_t tick, std::uint16_t divisor) {
        events.push({tick, tone_change::on});
        events.push({tick, tone_change::pitch, divisor});
    }
};

std::int64_t samples_of_ms(std::int64_t ms) { return ms * tone_sample_rate_hz / 1000; }

TEST(tone_renderer, a_tone_starts_one_latency_after_its_tick_and_lasts_its_ticks) {
    render_rig rig;
    const std::int64_t tick = 100;
    rig.tone(tick, 2711);
    rig.events.push({tick + 33, tone_change::off});
    // 30 buffers are 14400 samples, enough to hold the whole tone, which starts near sample 9678
    // and ends near 12397.
    rig.render_buffers(30);
    const std::vector<sample_run> runs = sounding_runs(rig.samples);
    // A single zero sample would split the run, so one run also proves that the tone has no gap.
    ASSERT_EQ(runs.size(), 1u);
    const std::int64_t expected_start =
        (note_tick_ns(0, tick) + tone_latency_ns) * tone_sample_rate_hz / ns_per_second;
    EXPECT_EQ(static_cast<std::int64_t>(runs[0].start), expected_start);
    EXPECT_EQ(runs[0].length, 2719u);  // 33 ticks are 2718.81 samples
    EXPECT_EQ(rig.renderer.late_events(), 0u);
}

TEST(tone_renderer, joined_tones_meet_on_the_sample_and_keep_their_pitches) {
    render_rig rig;
    const std::uint16_t divisors[] = {2711, 59, 11931, 1193, 119};
    std::int64_t tick = 10;
    // One on and one off enclose all five pitches; between them only the pitch changes, which is
    // what joins the tones.
    rig.events.push({tick, tone_change::on});
    for (const std::uint16_t divisor : divisors) {
        rig.events.push({tick, tone_change::pitch, divisor});
        tick += 33;
    }
    rig.events.push({tick, tone_change::off});
    rig.render_buffers(60);
    const std::vector<sample_run> runs = sounding_runs(rig.samples);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(static_cast<std::int64_t>(runs[0].length),
              ticks_to_samples(33 * 5, tone_sample_rate_hz));
    for (std::size_t i = 0; i < std::size(divisors); ++i) {
        // Both bounds are converted from ticks counted from the first tone, so rounding to whole
        // samples does not add up over the five tones.
        const std::int64_t from =
            ticks_to_samples(33 * static_cast<std::int64_t>(i), tone_sample_rate_hz);
        const std::int64_t to =
            ticks_to_samples(33 * static_cast<std::int64_t>(i + 1), tone_sample_rate_hz);
        // A few samples off each end stay clear of the change of pitch.
        const sample_run inner{runs[0].start + static_cast<std::size_t>(from) + 4,
                               static_cast<std::size_t>(to - from) - 8};
        const double expected_hz = static_cast<double>(timer_clock_hz) / divisors[i];
        // With fewer than three sign changes the measurement is 0, which fails here too. The
        // tolerance is 0.05 % of the pitch.
        EXPECT_NEAR(measured_frequency_hz(rig.samples, inner.start, inner.start + inner.length,
                                          tone_sample_rate_hz),
                    expected_hz, expected_hz * 0.0005)
            << "divisor " << divisors[i];
    }
}

TEST(tone_renderer, the_wave_is_a_quarter_of_full_scale) {
    render_rig rig;
    rig.tone(0, 11931);
    rig.render_buffers(10);
    int peak = 0;
    // Widened to int before abs, because -32768 has no positive counterpart in 16 bits.
    for (const std::int16_t s : rig.samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
    // A quarter of 32768 is 8192; the peak may lie about 819 to either side.
    EXPECT_NEAR(peak, 8192, 8192 * 0.1);
}

TEST(tone_renderer, pitches_above_half_the_sample_rate_are_silent_but_keep_their_place) {
    render_rig rig;
    // The on at tick 0 yields only zero samples at this pitch, so the one run found below belongs
    // to the second pitch.
    rig.tone(0, 49);
    rig.events.push({33, tone_change::pitch, 2711});
    rig.events.push({66, tone_change::off});
    rig.render_buffers(20);
    const std::vector<sample_run> runs = sounding_runs(rig.samples);
    ASSERT_EQ(runs.size(), 1u);
    // The latency of 30 ms is 1440 samples; the silent pitch still takes up its 33 ticks after
    // that.
    EXPECT_EQ(static_cast<std::int64_t>(runs[0].start),
              samples_of_ms(30) + ticks_to_samples(33, tone_sample_rate_hz));
    // The difference of two rounded positions, not a rounded 33 ticks, since both ends of the tone
    // are placed by their distance from tick 0.
    EXPECT_EQ(
        static_cast<std::int64_t>(runs[0].length),
        ticks_to_samples(66, tone_sample_rate_hz) - ticks_to_samples(33, tone_sample_rate_hz));
}

TEST(tone_renderer, a_late_tone_starts_at_once_and_is_whole) {
    render_rig rig;
    rig.render_buffers(10);  // 100 ms: the tick below is 70 ms past its place
    rig.tone(0, 2711);
    rig.events.push({33, tone_change::off});
    rig.render_buffers(10);
    const std::vector<sample_run> runs = sounding_runs(rig.samples);
    ASSERT_EQ(runs.size(), 1u);
    // The first sample of the eleventh buffer, 4800, is the earliest that can still be filled; the
    // tone's own place was 1440.
    EXPECT_EQ(runs[0].start, 10u * buffer_frames);
    // The off has to move along with the late start. At its own place, about sample 4159, it would
    // already have passed and the tone would have no length.
    EXPECT_EQ(runs[0].length, 2719u);
}

TEST(tone_event_ring, a_full_ring_drops_and_says_so) {
    tone_event_ring ring;
    // Every slot counted by capacity is usable; the first refusal comes with the push after the
    // last one.
    for (std::size_t i = 0; i < tone_event_ring::capacity; ++i) {
        ASSERT_TRUE(ring.push({static_cast<std::int64_t>(i), tone_change::off}));
    }
    EXPECT_FALSE(ring.push({-1, tone_change::off}));
    EXPECT_EQ(ring.dropped(), 1u);
    tone_event first;
    ASSERT_TRUE(ring.peek(first));
    // The refused event is the new one: the oldest is still at the front, and peek leaves it there
    // until pop frees its slot.
    EXPECT_EQ(first.note_tick, 0);
    ring.pop();
    EXPECT_TRUE(ring.push({-2, tone_change::off}));
}

}  // namespace
}  // namespace molpe::testing

namespace molpe::testing {
namespace {

// A platform whose one audio stream is driven by the test: it keeps the fill
// and notes whether the stream was closed.
class scripted_stream_platform final : public sound_platform {
public:
    bool opens = true;
    int rate_hz = 0;
    int frames = 0;
    // Called by the test in place of an audio callback, with a buffer and a time of its choosing.
    audio_fill fill;
    bool closed = false;

    class stream final : public audio_stream {
    public:
        // The stream writes to the platform when it closes, so the platform must outlive it; the
        // tests declare the platform before the device.
        explicit stream(scripted_stream_platform& os) : os_(os) {}
        void close() override {
            os_.closed = true;
            // Letting go of the fill means a test cannot call into a device that has closed its
            // stream.
            os_.fill = nullptr;
        }

    private:
        scripted_stream_platform& os_;
    };

    std::unique_ptr<audio_stream> open_audio_stream(int rate, int frame_count,
                                                    audio_fill filler) override {
        if (!opens) return nullptr;
        rate_hz = rate;
        frames = frame_count;
        fill = std::move(filler);
        return std::make_unique<stream>(*this);
    }
    // No thread is provided, so samples are made only when the test calls the fill.
    std::unique_ptr<deadline_thread> start_deadline_thread(std::function<std::int64_t()>) override {
        return nullptr;
    }
};

TEST(stream_tone_device, renders_its_events_through_the_stream_and_closes_it_before_it_goes) {
    scripted_stream_platform os;
    std::unique_ptr<tone_device> device = open_stream_tone_device(os, 0);
    ASSERT_TRUE(device->sounds());
    EXPECT_EQ(os.rate_hz, tone_sample_rate_hz);
    EXPECT_EQ(os.frames, tone_buffer_frames);
    ASSERT_TRUE(os.fill);

    // The same events into the device and into a renderer of its own give
    // the same samples.
    render_rig expected;
    expected.tone(0, 1193);
    expected.events.push({33, tone_change::off});
    device->on(0);
    device->pitch(0, 1193);
    device->off(33);
    // 8 buffers are 3840 samples, so the comparison covers the start at 1440 but stops before the
    // off, due near 4159.
    expected.render_buffers(8);
    std::vector<std::int16_t> got;
    for (int i = 0; i < 8; ++i) {
        std::vector<std::int16_t> buffer(buffer_frames);
        // The times match those render_buffers uses, one buffer apart from 0; different times
        // could place the events differently.
        os.fill(buffer, static_cast<std::int64_t>(i) * buffer_ns);
        got.insert(got.end(), buffer.begin(), buffer.end());
    }
    EXPECT_EQ(got, expected.samples);
    // Two silent results would also be equal, so at least one sample must differ from zero.
    EXPECT_NE(std::count(got.begin(), got.end(), 0), static_cast<long>(got.size()));

    // Destroyed here rather than at the end of the scope, so that the close can be checked while
    // the platform is still there.
    device.reset();
    EXPECT_TRUE(os.closed);
}

TEST(stream_tone_device, is_the_silent_device_when_no_stream_opens) {
    scripted_stream_platform os;
    os.opens = false;
    // A failed open still yields a device to call, one that reports that it makes no sound.
    EXPECT_FALSE(open_stream_tone_device(os, 0)->sounds());
}

}  // namespace
}  // namespace molpe::testing
