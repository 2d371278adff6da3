// The audio callback's rendering: where each event lands, how long a tone
// is in samples, and its pitch.
#include "sound/tone_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "loudness.h"
#include "placement_record.h"
#include "sample_analysis.h"
#include "scripted_stream_platform.h"
#include "sound/note_ticks.h"
#include "sound/stream_tone_device.h"

namespace molpe::testing {
namespace {

constexpr int buffer_frames = 480;
constexpr std::int64_t buffer_ns = ns_per_second * buffer_frames / tone_sample_rate_hz;

// Renders whole buffers, each asked for at its own time on a clock that
// starts at t0 (the audio runs exactly at the wall clock's pace).
struct render_rig {
    tone_event_ring events;
    tone_renderer renderer{0, tone_sample_rate_hz, tone_latency_ns, buffer_frames};
    std::vector<std::int16_t> samples;

    void render_buffers(int count) {
        for (int i = 0; i < count; ++i) {
            const std::int64_t now_ns =
                static_cast<std::int64_t>(samples.size() / buffer_frames) * buffer_ns;
            std::vector<std::int16_t> buffer(buffer_frames);
            renderer.render(buffer, now_ns, events);
            samples.insert(samples.end(), buffer.begin(), buffer.end());
        }
    }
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
    rig.render_buffers(30);
    const std::vector<sample_run> runs = sounding_runs(rig.samples);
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
        const std::int64_t from =
            ticks_to_samples(33 * static_cast<std::int64_t>(i), tone_sample_rate_hz);
        const std::int64_t to =
            ticks_to_samples(33 * static_cast<std::int64_t>(i + 1), tone_sample_rate_hz);
        // A few samples off each end stay clear of the change of pitch.
        const sample_run inner{runs[0].start + static_cast<std::size_t>(from) + 4,
                               static_cast<std::size_t>(to - from) - 8};
        const double expected_hz = static_cast<double>(timer_clock_hz) / divisors[i];
        EXPECT_NEAR(measured_frequency_hz(rig.samples, inner.start, inner.start + inner.length,
                                          tone_sample_rate_hz),
                    expected_hz, expected_hz * 0.0005)
            << "divisor " << divisors[i];
    }
}

// A minute of joined tones of one note each, at pitches spread as the
// generator draws them, rendered at a volume in percent.
std::vector<std::int16_t> minute_of_tones(int volume_percent) {
    tone_event_ring events;
    constexpr std::size_t frames = 960;
    tone_renderer renderer{0, tone_sample_rate_hz, tone_latency_ns, frames,
                           default_tone_amplitude * volume_percent / 100};
    std::uint32_t seed = 12345;
    std::int64_t tick = 0;
    std::vector<std::int16_t> samples;
    events.push({0, tone_change::on});
    for (int buffer = 0; buffer < 3000; ++buffer) {
        const std::int64_t now_ns = static_cast<std::int64_t>(buffer) * 20'000'000;
        while (note_tick_ns(0, tick) <= now_ns + tone_latency_ns) {
            seed = seed * 1103515245 + 12345;
            const int frequency_hz = 100 + static_cast<int>((seed >> 8) % 20000);
            events.push({tick, tone_change::pitch,
                         static_cast<std::uint16_t>(timer_clock_hz / frequency_hz)});
            tick += 33;
        }
        std::vector<std::int16_t> buffer_samples(frames);
        renderer.render(buffer_samples, now_ns, events);
        samples.insert(samples.end(), buffer_samples.begin(), buffer_samples.end());
    }
    return samples;
}

TEST(speaker_level, the_default_is_minus_23_lufs_and_the_volume_scales_it) {
    const double default_lufs = integrated_lufs(minute_of_tones(100));
    EXPECT_NEAR(default_lufs, -23.0, 2.0);
    struct volume_case {
        int percent;
        double db;
    };
    for (const volume_case c : {volume_case{200, 6.02}, {50, -6.02}, {400, 12.04}}) {
        EXPECT_NEAR(integrated_lufs(minute_of_tones(c.percent)) - default_lufs, c.db, 0.1)
            << c.percent << " %";
    }
}

// The root mean square of a long tone, in dB of full scale, away from its
// start.
double tone_level_db(std::uint16_t divisor) {
    render_rig rig;
    rig.tone(0, divisor);
    rig.render_buffers(40);
    double sum = 0;
    const std::size_t from = 8000;
    for (std::size_t i = from; i < rig.samples.size(); ++i)
        sum += double(rig.samples[i]) * rig.samples[i];
    return 10 *
           std::log10(sum / static_cast<double>(rig.samples.size() - from) / (32767.0 * 32767.0));
}

TEST(tone_renderer, tones_above_15_khz_come_out_10_to_30_db_below_the_middle_ones) {
    double quietest_middle = 0;
    double loudest_middle = -200;
    for (const std::uint16_t divisor : {2386, 1193, 597}) {  // 0.5, 1 and 2 kHz
        quietest_middle = std::min(quietest_middle, tone_level_db(divisor));
        loudest_middle = std::max(loudest_middle, tone_level_db(divisor));
    }
    for (const std::uint16_t divisor : {79, 70, 64, 59}) {  // 15.1 to 20.2 kHz
        const double level = tone_level_db(divisor);
        EXPECT_LE(level, quietest_middle - 10.0) << "divisor " << divisor;
        EXPECT_GE(level, loudest_middle - 30.0) << "divisor " << divisor;
    }
}

// The strongest of the first harmonics as they fold back below half the
// sample rate, against the tone itself, in dB (Hann window).
double worst_alias_db(std::uint16_t divisor) {
    render_rig rig;
    rig.tone(0, divisor);
    rig.render_buffers(60);
    const std::size_t from = 8000;
    const std::size_t length = 16384;
    auto magnitude = [&](double hz) {
        const double w = 2 * 3.141592653589793 * hz / tone_sample_rate_hz;
        double re = 0;
        double im = 0;
        for (std::size_t i = 0; i < length; ++i) {
            const double window = 0.5 - 0.5 * std::cos(2 * 3.141592653589793 * double(i) / length);
            re += rig.samples[from + i] * window * std::cos(w * double(i));
            im += rig.samples[from + i] * window * std::sin(w * double(i));
        }
        return std::hypot(re, im);
    };
    const double fundamental_hz = static_cast<double>(timer_clock_hz) / divisor;
    const double fundamental = magnitude(fundamental_hz);
    double worst = -200;
    for (int harmonic = 3; harmonic <= 11; harmonic += 2) {
        double folded = std::fmod(harmonic * fundamental_hz, tone_sample_rate_hz);
        if (folded > tone_sample_rate_hz / 2) folded = tone_sample_rate_hz - folded;
        worst = std::max(worst, 20 * std::log10(magnitude(folded) / fundamental));
    }
    return worst;
}

TEST(tone_renderer, what_folds_back_stays_below_minus_47_6_db) {
    for (const std::uint16_t divisor : {70, 59}) {  // 17.0 and 20.2 kHz
        EXPECT_LE(worst_alias_db(divisor), -47.6) << "divisor " << divisor;
    }
}

// A low square droops along its flat top as the coupling lets no DC
// through, and a start and a stop step no harder than the tone's own edges.
TEST(tone_renderer, the_coupling_droops_and_starts_and_stops_are_smooth) {
    render_rig rig;
    rig.tone(0, 32248);  // 37 Hz: half a period is 649 samples
    rig.events.push({66, tone_change::off});
    rig.render_buffers(40);
    const std::vector<sample_run> runs = sounding_runs(rig.samples);
    ASSERT_EQ(runs.size(), 1u);
    const std::size_t start = runs[0].start;
    const int top_early = rig.samples[start + 40];
    const int top_late = rig.samples[start + 600];
    EXPECT_LT(top_late, top_early * 0.5);  // 12 ms at 15 Hz: 0.33
    int largest_edge_step = 0;
    for (std::size_t i = start + 10; i + 10 < start + runs[0].length; ++i) {
        largest_edge_step =
            std::max(largest_edge_step, std::abs(rig.samples[i] - rig.samples[i - 1]));
    }
    const std::size_t end = start + runs[0].length;
    for (std::size_t i = start; i < start + 10; ++i) {
        EXPECT_LE(std::abs(rig.samples[i] - rig.samples[i - 1]), largest_edge_step) << "start";
    }
    for (std::size_t i = end - 60; i <= end; ++i) {
        EXPECT_LE(std::abs(rig.samples[i] - rig.samples[i - 1]), largest_edge_step)
            << "stop, " << end - i << " samples before its end";
    }
}

TEST(tone_renderer, pitches_above_half_the_sample_rate_are_silent_but_keep_their_place) {
    render_rig rig;
    rig.tone(0, 49);
    rig.events.push({33, tone_change::pitch, 2711});
    rig.events.push({66, tone_change::off});
    rig.render_buffers(20);
    const std::vector<sample_run> runs = sounding_runs(rig.samples);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(static_cast<std::int64_t>(runs[0].start),
              samples_of_ms(40) + ticks_to_samples(33, tone_sample_rate_hz));
    EXPECT_EQ(
        static_cast<std::int64_t>(runs[0].length),
        ticks_to_samples(66, tone_sample_rate_hz) - ticks_to_samples(33, tone_sample_rate_hz));
}

// Every event cuts the buffer into stretches, at whatever sample it falls
// on; a change to the pitch a tone already has changes nothing else, so the
// tone must come out as it does uncut, to the rounding of its last bit.
TEST(tone_renderer, cutting_a_tone_where_nothing_changes_leaves_its_samples_as_they_are) {
    const std::int64_t cuts[] = {1, 2, 3, 5, 8, 13, 21, 34};
    for (const std::uint16_t divisor : {32248, 2711, 60}) {  // 37 Hz, 440 Hz, 19.9 kHz
        render_rig whole;
        whole.tone(0, divisor);
        whole.render_buffers(40);
        render_rig cut;
        cut.tone(0, divisor);
        for (const std::int64_t tick : cuts) cut.events.push({tick, tone_change::pitch, divisor});
        cut.render_buffers(40);
        ASSERT_EQ(sounding_runs(whole.samples).size(), 1u) << "divisor " << divisor;
        std::size_t worst = 0;
        int largest = 0;
        for (std::size_t i = 0; i < whole.samples.size(); ++i) {
            const int difference = std::abs(whole.samples[i] - cut.samples[i]);
            if (difference > largest) {
                largest = difference;
                worst = i;
            }
        }
        EXPECT_LE(largest, 1) << "divisor " << divisor << ", at sample " << worst;
    }
}

TEST(tone_renderer, a_late_tone_starts_at_once_and_is_whole) {
    render_rig rig;
    rig.render_buffers(10);  // 100 ms: the tick below is 70 ms past its place
    rig.tone(0, 2711);
    rig.events.push({33, tone_change::off});
    rig.render_buffers(10);
    const std::vector<sample_run> runs = sounding_runs(rig.samples);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].start, 10u * buffer_frames);
    EXPECT_EQ(runs[0].length, 2719u);
}

// Joined tones of distinct pitches from tick 0 on, handed over as their
// ticks fall, to a renderer called back at the times given; what it placed.
struct joined_run : placement_record {
    // The placements that are heard: of several at one sample, the last.
    std::vector<placed_event> heard() const {
        std::vector<placed_event> kept;
        for (const placed_event& p : placed) {
            if (!kept.empty() && kept.back().sample == p.sample) kept.pop_back();
            kept.push_back(p);
        }
        return kept;
    }
};

joined_run play_joined(const std::vector<std::int64_t>& callback_ns,
                       std::size_t frames = buffer_frames, std::int64_t first_tick = 0) {
    constexpr std::int64_t tone_ticks = 33;
    tone_event_ring events;
    tone_renderer renderer{0, tone_sample_rate_hz, tone_latency_ns, frames};
    joined_run run;
    // The log hands back what it was given: the record itself.
    renderer.log_placements(&placement_record::note, static_cast<placement_record*>(&run));
    std::int64_t next_tick = first_tick;
    bool started = false;
    for (const std::int64_t now_ns : callback_ns) {
        while (note_tick_ns(0, next_tick) <= now_ns) {
            if (!started) events.push({next_tick, tone_change::on});
            started = true;
            const auto divisor = static_cast<std::uint16_t>(100 + (next_tick / tone_ticks) % 5000);
            events.push({next_tick, tone_change::pitch, divisor});
            next_tick += tone_ticks;
        }
        std::vector<std::int16_t> buffer(frames);
        renderer.render(buffer, now_ns, events);
    }
    run.late_events = renderer.late_events();
    return run;
}

// Callbacks a buffer apart from `from_ns`, `count` of them.
void add_callbacks(std::vector<std::int64_t>& times, std::int64_t from_ns, int count) {
    for (int i = 0; i < count; ++i) times.push_back(from_ns + i * buffer_ns);
}

// Every tone heard lasts its 33 ticks, to the sample, from the first on.
void expect_whole_tones(const std::vector<placed_event>& heard) {
    ASSERT_GT(heard.size(), 20u);
    for (std::size_t i = 1; i < heard.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(heard[i].sample - heard[i - 1].sample), 2718.8, 1.0)
            << "tone " << i << " of " << heard.size();
    }
}

// The sample that the device plays `ms` after the stream's course put
// sample `course_sample` at `course_ms`.
double ms_of_sample(std::int64_t sample, std::int64_t course_sample, double course_ms) {
    return course_ms + static_cast<double>(sample - course_sample) * 1e3 / tone_sample_rate_hz;
}

// PulseAudio's null sink asks for one buffer and then sleeps out its first
// long block; what was due meanwhile is past. Nothing sounds in the
// sleeping request, and the first sound is the tone of its moment, whole.
TEST(tone_renderer, a_sink_that_sleeps_before_it_plays_starts_with_the_whole_tone_of_its_moment) {
    constexpr std::int64_t wakes_ns = 1'900'000'000;
    // It opens as the first tone's place comes.
    constexpr std::int64_t opens_ns = 35'000'000;
    std::vector<std::int64_t> times = {opens_ns};
    add_callbacks(times, wakes_ns, 300);
    const joined_run run = play_joined(times);
    const std::vector<placed_event> heard = run.heard();
    ASSERT_FALSE(heard.empty());
    EXPECT_GE(heard.front().sample, buffer_frames) << "nothing in the sleeping request";
    expect_whole_tones(heard);
    // The first heard tone was due within a tone of the first sound.
    const double first_sound_ms = ms_of_sample(heard.front().sample, buffer_frames, 1900);
    const double due_ms = static_cast<double>(heard.front().due_ns) / 1e6;
    EXPECT_LE(due_ms, first_sound_ms);
    EXPECT_GT(due_ms, first_sound_ms - 57);
    EXPECT_EQ(run.late_events, 0u);
}

// The device stalls for half a second in the middle of a run: the tone in
// hand ends whole, the tone of that moment follows it whole, and what fell
// during the stall is skipped instead of played late.
TEST(tone_renderer, after_a_stall_the_tone_in_hand_ends_whole_and_the_tone_of_the_moment_follows) {
    constexpr std::int64_t stall_ns = 500'000'000;
    std::vector<std::int64_t> times;
    add_callbacks(times, 0, 300);
    add_callbacks(times, 300 * buffer_ns + stall_ns, 300);
    const joined_run run = play_joined(times);
    const std::vector<placed_event> heard = run.heard();
    expect_whole_tones(heard);
    // After the stall the tones are again due a latency before they sound.
    const placed_event& last = heard.back();
    const double last_ms = ms_of_sample(last.sample, 300 * buffer_frames,
                                        static_cast<double>(300 * buffer_ns + stall_ns) / 1e6);
    EXPECT_NEAR(last_ms - static_cast<double>(last.due_ns) / 1e6, 0, 57)
        << "the backlog of the stall is not played";
    EXPECT_EQ(run.late_events, 0u);
}

// The stream opens after the first tone's place has gone: the first tone
// starts late, whole, and the tones after it keep their grid from there
// instead of making up the lateness.
TEST(tone_renderer, a_first_tone_that_comes_late_keeps_the_grid_it_sounds_on) {
    std::vector<std::int64_t> times;
    add_callbacks(times, 70'000'000, 300);
    const joined_run run = play_joined(times);
    const std::vector<placed_event> heard = run.heard();
    EXPECT_GT(heard.front().sample, heard.front().target_sample - 1.0);
    expect_whole_tones(heard);
    EXPECT_EQ(run.late_events, 0u);
}

// PipeWire's own driver asks for a graph cycle of 2048 frames at a time,
// 42.7 ms, longer than the latency: the events of a buffer's last
// milliseconds have not fallen when it is asked for, unless the latency
// covers the buffer.
TEST(tone_renderer, buffers_longer_than_the_latency_get_their_events_in_time) {
    constexpr std::size_t cycle_frames = 2048;
    constexpr std::int64_t cycle_ns = ns_per_second * cycle_frames / tone_sample_rate_hz;
    std::vector<std::int64_t> times;
    for (int i = 0; i < 700; ++i) times.push_back(i * cycle_ns);
    // The first tone falls after the stream has started, on its time.
    const joined_run run = play_joined(times, cycle_frames, 100);
    const std::vector<placed_event> heard = run.heard();
    EXPECT_NEAR(static_cast<double>(heard.front().sample), heard.front().target_sample, 1.0);
    expect_whole_tones(heard);
    EXPECT_EQ(run.late_events, 0u);
}

// A device may hand over a longer buffer than the stream opened with; the
// renderer has no room for it and goes through it in pieces of its own
// length, with every event where it would be in one piece.
TEST(tone_renderer, a_buffer_longer_than_the_streams_comes_out_as_in_one_piece) {
    struct placements {
        std::vector<std::int64_t> samples;
        static void note(void* self, const placed_event& p) {
            static_cast<placements*>(self)->samples.push_back(p.sample);
        }
    };
    constexpr std::size_t short_frames = 100;  // not a divisor of the buffer
    auto render_with = [](std::size_t renderer_frames, placements& placed) {
        tone_event_ring events;
        tone_renderer renderer{0, tone_sample_rate_hz, tone_latency_ns, renderer_frames};
        renderer.log_placements(&placements::note, &placed);
        std::int64_t tick = 0;
        events.push({tick, tone_change::on});
        for (const std::uint16_t divisor : {2711, 60, 32248, 1193}) {
            events.push({tick, tone_change::pitch, divisor});
            tick += 7;
        }
        events.push({tick, tone_change::off});
        std::vector<std::int16_t> samples;
        for (int i = 0; i < 20; ++i) {
            std::vector<std::int16_t> buffer(buffer_frames);
            renderer.render(buffer, i * buffer_ns, events);
            samples.insert(samples.end(), buffer.begin(), buffer.end());
        }
        return samples;
    };
    placements whole_placed;
    placements pieces_placed;
    const std::vector<std::int16_t> whole = render_with(buffer_frames, whole_placed);
    const std::vector<std::int16_t> pieces = render_with(short_frames, pieces_placed);
    EXPECT_EQ(pieces_placed.samples, whole_placed.samples);
    ASSERT_EQ(whole_placed.samples.size(), 6u);
    ASSERT_EQ(pieces.size(), whole.size());
    int largest = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        largest = std::max(largest, std::abs(whole[i] - pieces[i]));
    }
    EXPECT_LE(largest, 1);
    EXPECT_EQ(sounding_runs(pieces).size(), 1u);
}

// Events that find the ring full are not lost silently: the latest of them
// is the state the renderer takes up once it has read the ring, and each
// such resync is counted.
TEST(tone_event_ring, a_full_ring_keeps_the_latest_state_and_counts_the_resync) {
    struct overflow_case {
        const char* name;
        tone_event last;
        bool sounds_after;
    };
    const std::vector<overflow_case> cases = {
        {"an off that did not fit silences", {5000, tone_change::off}, false},
        {"a pitch that did not fit sounds", {5000, tone_change::pitch, 1193}, true},
    };
    for (const overflow_case& test : cases) {
        SCOPED_TRACE(test.name);
        render_rig rig;
        rig.tone(0, 2711);
        for (std::size_t i = 2; i < tone_event_ring::capacity; ++i) {
            ASSERT_TRUE(rig.events.push({static_cast<std::int64_t>(i), tone_change::pitch, 2711}));
        }
        EXPECT_FALSE(rig.events.push({4000, tone_change::pitch, 5965}));
        EXPECT_FALSE(rig.events.push(test.last));
        EXPECT_EQ(rig.events.dropped(), 2u);
        // A slot frees, but what comes next must not overtake what waits.
        rig.render_buffers(1);
        EXPECT_FALSE(rig.events.push({5001, tone_change::pitch, 11931}));
        rig.render_buffers(1);
        EXPECT_FALSE(rig.events.push(test.last));
        rig.render_buffers(1000);  // 10 s: past tick 5000
        EXPECT_EQ(rig.events.resyncs(), 1u);
        tone_event left;
        EXPECT_FALSE(rig.events.peek(left));
        EXPECT_TRUE(rig.events.push({9000, tone_change::pitch, 2711}));
        const auto last_buffer = rig.samples.end() - buffer_frames;
        EXPECT_EQ(std::count(last_buffer, rig.samples.end(), 0) != buffer_frames,
                  test.sounds_after);
    }
}

TEST(stream_tone_device, renders_its_events_through_the_stream_and_closes_it_before_it_goes) {
    scripted_stream_platform os;
    std::unique_ptr<tone_device> device = open_stream_tone_device(os, 0);
    ASSERT_EQ(dynamic_cast<silent_tone_device*>(device.get()), nullptr);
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
    expected.render_buffers(8);
    std::vector<std::int16_t> got;
    for (int i = 0; i < 8; ++i) {
        std::vector<std::int16_t> buffer(buffer_frames);
        os.fill(buffer, static_cast<std::int64_t>(i) * buffer_ns);
        got.insert(got.end(), buffer.begin(), buffer.end());
    }
    EXPECT_EQ(got, expected.samples);
    EXPECT_NE(std::count(got.begin(), got.end(), 0), static_cast<long>(got.size()));

    device.reset();
    EXPECT_TRUE(os.closed);
}

TEST(stream_tone_device, is_the_silent_device_when_no_stream_opens) {
    scripted_stream_platform os;
    os.opens = false;
    const std::unique_ptr<tone_device> device = open_stream_tone_device(os, 0);
    EXPECT_NE(dynamic_cast<silent_tone_device*>(device.get()), nullptr);
}

}  // namespace
}  // namespace molpe::testing
