// The real binary on real sound servers of the test's own: PulseAudio, and
// PipeWire through pipewire-pulse and natively, each cold and with another
// client already playing. What reaches the null sink is recorded and read
// back: the tones' pitches, lengths and places, the loudness, the stream's
// latency, the key's silence, and a server that restarts.
#include "sound_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "loudness.h"
#include "pty_terminal.h"
#include "sample_analysis.h"
#include "scratch_file.h"
#include "tone_changes.h"

namespace molpe::e2e {
namespace {

using molpe::testing::divisor_of;
using molpe::testing::integrated_lufs;
using molpe::testing::measured_frequency_hz;
using molpe::testing::plateau;
using molpe::testing::sample_rate_hz;
using molpe::testing::samples_per_tone;
using molpe::testing::tone_boundary;

constexpr double samples_per_ms = sample_rate_hz / 1000;
// Each tone within a millisecond of its length.
constexpr double tone_tolerance_samples = 48;
// Each change of tone within 10 ms of the note clock: the null sink plays
// on the system's clock, as the note clock runs.
constexpr double grid_tolerance_samples = 10 * samples_per_ms;
constexpr int lowest_divisor = 59;
constexpr int highest_divisor = 11931;
constexpr double target_lufs = -23;
constexpr double lufs_tolerance = 2;
// The latency that the stream asks for, as each server states it.
constexpr double least_latency_ms = 35;
constexpr double most_latency_ms = 60;
// One callback: 960 frames, except on PipeWire's own driver, whose buffer
// is the graph's cycle and so the stream's latency.
constexpr double callback_ms = 20;
// A gap in the sound: a millisecond of zero samples.
constexpr std::size_t dropout_samples = 48;
constexpr double default_run_s = 4;
constexpr auto server_away = std::chrono::milliseconds(1500);
constexpr double back_within_s = 2;

struct server_case {
    server_path path;
    server_start start;
};

class real_server : public ::testing::TestWithParam<server_case> {};

std::string case_name(const ::testing::TestParamInfo<server_case>& info) {
    return std::string(name_of(info.param.path)) + "_" + name_of(info.param.start);
}

// How long molpe plays before the key: MOLPE_SERVER_RUN_SECONDS, for long
// runs that measure, or a few seconds.
std::chrono::milliseconds playing_time() {
    const char* asked = std::getenv("MOLPE_SERVER_RUN_SECONDS");
    const double seconds = asked == nullptr ? default_run_s : std::stod(asked);
    if (!(seconds > 0)) throw std::invalid_argument("MOLPE_SERVER_RUN_SECONDS: not a time");
    constexpr double ms_per_s = 1000;
    return std::chrono::milliseconds(std::lround(seconds * ms_per_s));
}

// A figure of the run in the test's report (--gtest_output=xml).
void record(const char* name, double value) {
    ::testing::Test::RecordProperty(name, std::to_string(value));
}

// The text goes to a file, so that the terminal shows only what goes to
// standard error.
pty_options molpe_on(const sound_server& server, const scratch_file& text) {
    pty_options options;
    options.stdout_path = text.path();
    server.add_client_environment(options.environment);
    return options;
}

std::size_t first_sound(const std::vector<std::int16_t>& samples, std::size_t from = 0) {
    for (std::size_t i = from; i < samples.size(); ++i) {
        if (samples[i] != 0) return i;
    }
    return samples.size();
}

std::size_t last_sound(const std::vector<std::int16_t>& samples) {
    for (std::size_t i = samples.size(); i > 0; --i) {
        if (samples[i - 1] != 0) return i - 1;
    }
    return 0;
}

// The longest stretch of zero samples between from and to.
std::size_t longest_gap(const std::vector<std::int16_t>& samples, std::size_t from,
                        std::size_t to) {
    std::size_t longest = 0;
    std::size_t gap = 0;
    for (std::size_t i = from; i < to; ++i) {
        gap = samples[i] == 0 ? gap + 1 : 0;
        longest = std::max(longest, gap);
    }
    return longest;
}

// A plateau's pitch as a divisor of the timer, over a half tone that lies
// within one of its tones: a plateau that goes on into a neighbour of
// nearly its pitch (the windows cannot tell divisors 0.4 % apart) would give
// a pitch between the two over its whole length, and so may its first half
// tone when the plateau begins in the tone before. The half tones from its
// start and a quarter and a half tone on are tried; 0 when none is one of
// the timer's pitches, with the pitch of the first in `hz`.
int divisor_within(const std::vector<std::int16_t>& samples, const plateau& p, double& hz) {
    const auto half_tone = static_cast<std::size_t>(samples_per_tone / 2);
    hz = measured_frequency_hz(samples, p.from, std::min(p.to, p.from + half_tone), sample_rate_hz);
    if (divisor_of(hz) != 0) return divisor_of(hz);
    for (const std::size_t shift : {half_tone / 2, half_tone}) {
        const std::size_t from = p.from + shift;
        if (from + half_tone > p.to) break;
        const int divisor =
            divisor_of(measured_frequency_hz(samples, from, from + half_tone, sample_rate_hz));
        if (divisor != 0) return divisor;
    }
    return 0;
}

struct run_result {
    std::vector<std::int16_t> samples;
    std::optional<double> latency_ms;
    std::size_t key_at = 0;  // the recorder's count when the key went
    // By which the key's moment in the recording may come out early.
    double recorder_latency_ms = 0;
    std::optional<exit_status> status;
    std::string errors;
};

run_result play_and_end(const server_case& c) {
    sound_server server(c.path, c.start);
    server.start_recording();
    scratch_file text;
    pty_terminal t(molpe_on(server, text));
    run_result r;
    t.start();
    t.pump_for(playing_time());
    r.latency_ms = server.stream_latency_ms();
    r.key_at = server.recorded_samples();
    r.recorder_latency_ms = server.recorder_latency_ms();
    t.send("x");
    r.status = t.wait_exit();
    t.pump_for(std::chrono::milliseconds(300));
    r.samples = server.recorded();
    r.errors = t.output();
    return r;
}

TEST_P(real_server, plays_the_tones_at_their_pitch_and_loudness_and_stops_at_the_key) {
    const run_result r = play_and_end(GetParam());
    EXPECT_EQ(r.status, exited_with(0));
    EXPECT_EQ(r.errors, "") << "nothing said on standard error";
    ASSERT_TRUE(r.latency_ms.has_value()) << "no playback stream";
    record("latency_ms", *r.latency_ms);
    EXPECT_GE(*r.latency_ms, least_latency_ms);
    EXPECT_LE(*r.latency_ms, most_latency_ms);

    const std::size_t start = first_sound(r.samples);
    const std::size_t end = last_sound(r.samples);
    ASSERT_LT(start + 2 * sample_rate_hz, end) << "two seconds of sound at least";
    const std::size_t gap = longest_gap(r.samples, start, end);
    record("longest_gap_samples", static_cast<double>(gap));
    EXPECT_LT(gap, dropout_samples) << "a dropout";
    const std::vector<std::int16_t> sounding(r.samples.begin() + static_cast<long>(start),
                                             r.samples.begin() + static_cast<long>(end));
    const double lufs = integrated_lufs(sounding);
    record("loudness_lufs", lufs);
    EXPECT_NEAR(lufs, target_lufs, lufs_tolerance);

    // Every pitch that holds for half a tone is one of the generator's.
    int off_pitch = 0;
    std::size_t judged = 0;
    for (const plateau& p : molpe::testing::plateaus(r.samples, start, end, sample_rate_hz)) {
        if (static_cast<double>(p.to - p.from) < samples_per_tone / 2) continue;
        ++judged;
        double hz = 0;
        const int divisor = divisor_within(r.samples, p, hz);
        if (divisor < lowest_divisor || divisor > highest_divisor) {
            ++off_pitch;
            ADD_FAILURE() << hz << " Hz from " << p.from << " to " << p.to;
        }
    }
    EXPECT_GE(judged, 30u);
    EXPECT_EQ(off_pitch, 0) << "of " << judged << " pitches";

    const double key_to_silence_ms = (static_cast<double>(end) - r.key_at) / samples_per_ms;
    const double one_callback_ms =
        GetParam().path == server_path::pipewire ? *r.latency_ms : callback_ms;
    record("key_to_silence_ms", key_to_silence_ms);
    EXPECT_LE(key_to_silence_ms, *r.latency_ms + one_callback_ms + r.recorder_latency_ms);
}

TEST_P(real_server, every_tone_lasts_its_33_ticks_from_the_first) {
    const run_result r = play_and_end(GetParam());
    const std::size_t start = first_sound(r.samples);
    const std::size_t end = last_sound(r.samples);
    ASSERT_LT(start + 2 * sample_rate_hz, end) << "two seconds of sound at least";
    const std::vector<tone_boundary> boundaries =
        molpe::testing::tone_boundaries(r.samples, start, end, samples_per_tone, sample_rate_hz);
    ASSERT_GE(boundaries.size(), 20u);
    // A span of whole tones, each of its length within the bound, fits
    // between the changes' spans, the first tone from the first sound; and
    // each change lies near the grid of whole tones from the first sound.
    double worst_first = boundaries.front().length_error_samples;
    double worst_later = 0;
    double worst_offset = 0;
    for (std::size_t i = 0; i < boundaries.size(); ++i) {
        const tone_boundary& b = boundaries[i];
        if (i > 0) worst_later = std::max(worst_later, b.length_error_samples);
        if (std::abs(b.grid_offset_samples) > std::abs(worst_offset)) {
            worst_offset = b.grid_offset_samples;
        }
        EXPECT_LE(b.length_error_samples, tone_tolerance_samples)
            << (i == 0 ? "the first tone" : "tones") << " up to " << b.span.earliest << " for "
            << b.whole_tones;
        EXPECT_LE(std::abs(b.grid_offset_samples), grid_tolerance_samples)
            << "the change at " << b.span.earliest << " to " << b.span.latest;
    }
    record("first_tone_error_samples", worst_first);
    record("worst_later_tone_error_samples", worst_later);
    record("worst_grid_offset_samples", worst_offset);
    record("boundaries", static_cast<double>(boundaries.size()));
}

TEST_P(real_server, the_sound_comes_back_when_the_server_starts_again) {
    sound_server server(GetParam().path, GetParam().start);
    server.start_recording();
    scratch_file text;
    pty_terminal t(molpe_on(server, text));
    t.start();
    ASSERT_TRUE(t.pump_until([&] {
        const std::vector<std::int16_t> so_far = server.recorded();
        return first_sound(so_far) + sample_rate_hz / 2 < so_far.size();
    })) << "no sound at first";

    server.stop();
    t.pump_for(server_away);
    server.start();
    const auto back = std::chrono::steady_clock::now();
    const auto since_back = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count();
    };
    // The stream is back when the server lists it again. PulseAudio's null
    // sink gives its monitor's first samples only after its first long
    // block, so what the stream plays is read from the recording after.
    constexpr auto look_every = std::chrono::milliseconds(20);
    constexpr double give_up_after_s = 5;
    std::optional<double> back_after_s;
    while (!back_after_s && since_back() < give_up_after_s) {
        t.pump_for(look_every);
        if (server.has_playback_stream()) back_after_s = since_back();
    }
    ASSERT_TRUE(back_after_s.has_value()) << "no stream was opened again";
    EXPECT_LE(*back_after_s, back_within_s);
    server.start_recording();
    const double recording_from_s = since_back();
    t.pump_for(std::chrono::milliseconds(2500));
    const std::vector<std::int16_t> after = server.recorded();
    const std::size_t resumed = first_sound(after);
    ASSERT_LT(resumed, after.size()) << "the stream plays silence";
    // The sound came within the bound of the server's return; a recording
    // that began only after that must hold it from its start.
    const double sound_from_s = recording_from_s + resumed / sample_rate_hz;
    record("stream_back_after_s", *back_after_s);
    record("sound_back_after_s", sound_from_s);
    if (recording_from_s < back_within_s) {
        EXPECT_LE(sound_from_s, back_within_s);
    } else {
        EXPECT_LT(resumed, dropout_samples);
    }
    // And the tones go on from there, without a gap, at their pitches.
    const auto through = static_cast<std::size_t>(resumed + sample_rate_hz);
    ASSERT_LT(through, after.size());
    EXPECT_LT(longest_gap(after, resumed, through), dropout_samples);
    std::size_t judged = 0;
    for (const plateau& p : molpe::testing::plateaus(after, resumed, through, sample_rate_hz)) {
        if (static_cast<double>(p.to - p.from) < samples_per_tone / 2) continue;
        ++judged;
        double hz = 0;
        EXPECT_NE(divisor_within(after, p, hz), 0) << hz << " Hz at " << p.from;
    }
    EXPECT_GE(judged, 8u);

    t.send("x");
    EXPECT_EQ(t.wait_exit(), exited_with(0)) << t.report();
    EXPECT_EQ(t.output(), "") << "nothing said on standard error";
}

constexpr server_case server_cases[] = {
    {server_path::pulseaudio, server_start::cold},
    {server_path::pulseaudio, server_start::warm},
    {server_path::pipewire_pulse, server_start::cold},
    {server_path::pipewire_pulse, server_start::warm},
    {server_path::pipewire, server_start::cold},
    {server_path::pipewire, server_start::warm},
};

INSTANTIATE_TEST_SUITE_P(paths, real_server, ::testing::ValuesIn(server_cases), case_name);

}  // namespace
}  // namespace molpe::e2e
