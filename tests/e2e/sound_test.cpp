// The real binary's tones, as SDL's disk driver writes them: raw 16-bit
// mono samples at 48 kHz, analysed for lengths, gaps and pitches.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "process_info.h"
#include "pty_terminal.h"
#include "sample_analysis.h"
#include "scratch_file.h"
#include "taken_over.h"

namespace molpe::e2e {
namespace {

using molpe::testing::divisor_of;
using molpe::testing::measured_frequency_hz;
using molpe::testing::sample_rate_hz;
using molpe::testing::sample_run;
using molpe::testing::samples_per_tone;
using molpe::testing::sounding_runs;

constexpr std::size_t bytes_per_sample = 2;
constexpr std::size_t samples_wanted = 2 * 48000;
// The generator's pitches, 100 to 20099 Hz.
constexpr int lowest_divisor = 59;
constexpr int highest_divisor = 11931;
// Clear of the change of pitch at either end of a tone.
constexpr std::size_t edge_samples = 8;
constexpr std::size_t min_window_samples = 96;
constexpr double window_periods = 4;
// The tones are placed on the device's own pace, which SDL's disk driver
// keeps about 1 % below its nominal rate: a tone then lasts that much less
// than 2718.81 samples. A device is at most this far off its rate.
constexpr double most_rate_error = 0.02;
// The middle of each tone, clear of both its edges, holds its pitch alone.
constexpr double tone_middle = 0.6;

std::vector<std::int16_t> samples_of(const std::string& bytes) {
    std::vector<std::int16_t> samples(bytes.size() / bytes_per_sample);
    std::memcpy(samples.data(), bytes.data(), samples.size() * bytes_per_sample);
    return samples;
}

// The length of the tones of a run, from where its pitch changes: windows
// of a few hundred samples step through the run, a change of more than a
// few per cent marks a boundary, and the distances between boundaries are
// whole numbers of tones. 0 when the run shows no two boundaries.
double tone_length_in(const std::vector<std::int16_t>& samples, const sample_run& run) {
    constexpr std::size_t window = 400;
    constexpr std::size_t step = 100;
    constexpr double change = 0.05;
    constexpr std::size_t one_boundary = 6 * step;  // the windows that straddle it
    std::vector<std::size_t> boundaries;
    double before = 0;
    for (std::size_t at = run.start; at + window < run.start + run.length; at += step) {
        const double now = measured_frequency_hz(samples, at, at + window, sample_rate_hz);
        if (before > 0 && now > 0 && std::abs(std::log(now / before)) > change &&
            (boundaries.empty() || at - boundaries.back() > one_boundary)) {
            boundaries.push_back(at);
        }
        before = now;
    }
    double covered = 0;
    double tones = 0;
    for (std::size_t i = 1; i < boundaries.size(); ++i) {
        const auto distance = static_cast<double>(boundaries[i] - boundaries[i - 1]);
        covered += distance;
        tones += std::round(distance / samples_per_tone);
    }
    return tones > 0 ? covered / tones : 0;
}

TEST(sound, the_disk_driver_gets_whole_joined_tones_at_their_pitches) {
    scratch_file text;
    scratch_file audio;
    pty_options options;
    options.stdout_path = text.path();
    set_variable(options.environment, "SDL_AUDIODRIVER", "disk");
    set_variable(options.environment, "SDL_DISKAUDIOFILE", audio.path());
    pty_terminal t(options);
    const auto started = std::chrono::steady_clock::now();
    t.start();
    ASSERT_TRUE(t.pump_until([&] {
        return audio.contents().size() >= samples_wanted * bytes_per_sample;
    })) << t.report();
    t.send("x");
    ASSERT_EQ(t.wait_exit(), exited_with(0)) << t.report();
    const double lived_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(t.output(), "") << "standard error";

    const std::vector<std::int16_t> samples = samples_of(audio.contents());
    // Nothing sounds after the program: no more samples than it lived, and
    // the tones stop with it.
    EXPECT_LE(static_cast<double>(samples.size()), lived_s * sample_rate_hz + 480);
    const std::vector<sample_run> runs = sounding_runs(samples);
    ASSERT_FALSE(runs.empty());
    EXPECT_GT(runs.front().start, 0u);

    int tones = 0;
    int same_as_before = 0;  // tones of their predecessor's pitch: rare at random
    for (std::size_t r = 0; r < runs.size(); ++r) {
        int divisor_before = 0;
        const sample_run run = runs[r];
        const bool last_run = r + 1 == runs.size();
        // A run is whole tones of one length with no gap between them;
        // only the end of the program may cut the last one.
        const double measured_length = tone_length_in(samples, run);
        const double tone_length = measured_length > 0 ? measured_length : samples_per_tone;
        EXPECT_NEAR(tone_length, samples_per_tone, samples_per_tone * most_rate_error)
            << "tones at " << run.start;
        const double length_in_tones = static_cast<double>(run.length) / tone_length;
        const auto whole =
            static_cast<std::size_t>(last_run ? length_in_tones : length_in_tones + 0.5);
        if (!last_run) {
            EXPECT_NEAR(length_in_tones, static_cast<double>(whole), most_rate_error * whole + 0.05)
                << "a run that is not whole tones, at " << run.start << ": " << run.length
                << " samples";
        }
        for (std::size_t k = 0; k < whole; ++k) {
            const double middle = static_cast<double>(run.start) + (k + 0.5) * tone_length;
            const auto from = static_cast<std::size_t>(middle - tone_middle / 2 * tone_length);
            const auto to = static_cast<std::size_t>(middle + tone_middle / 2 * tone_length);
            const double whole_hz = measured_frequency_hz(samples, from, to, sample_rate_hz);
            const int divisor = divisor_of(whole_hz);
            EXPECT_GE(divisor, lowest_divisor) << "tone at " << from << ": " << whole_hz << " Hz";
            EXPECT_LE(divisor, highest_divisor) << "tone at " << from << ": " << whole_hz << " Hz";
            same_as_before += divisor == divisor_before ? 1 : 0;
            divisor_before = divisor;
            // The same pitch at the start and at the end of that middle, in
            // windows of a few periods: a tone placed off its ticks would
            // carry its neighbour's pitch into one of them.
            const std::size_t window = std::max<std::size_t>(
                min_window_samples,
                static_cast<std::size_t>(window_periods * sample_rate_hz / whole_hz));
            if (whole_hz > 0 && window < (to - from) / 3) {
                const double early_hz =
                    measured_frequency_hz(samples, from, from + window, sample_rate_hz);
                const double late_hz =
                    measured_frequency_hz(samples, to - window, to, sample_rate_hz);
                EXPECT_NEAR(early_hz, whole_hz, whole_hz * 0.02) << "start of the tone at " << from;
                EXPECT_NEAR(late_hz, whole_hz, whole_hz * 0.02) << "end of the tone at " << from;
            }
            ++tones;
        }
    }
    // About 17.7 tones a second: the generator outruns them.
    EXPECT_GE(tones, 30);
    EXPECT_LE(same_as_before, tones / 10) << "the pitch does not change from tone to tone";
}

// SDL's audio starts, but no device opens: as on a machine without a sound
// card. The disk driver cannot open a file in a folder that is not there.
// molpe then runs silent, as with no sound at all: the stream at its pace,
// nothing said, and no thread of its own for a device that never opened.
TEST(sound, a_device_that_does_not_open_leaves_a_silent_program_of_one_thread) {
    scratch_folder folder;
    pty_options options;
    set_variable(options.environment, "SDL_AUDIODRIVER", "disk");
    set_variable(options.environment, "SDL_DISKAUDIOFILE", folder.file("missing/sdlaudio.raw"));
    pty_terminal t(options);
    ASSERT_TRUE(start_and_take_over(t)) << t.report();
    const std::size_t written = t.output().size();
    // Several tones' time: the stream goes on, paced by the note clock.
    t.pump_for(std::chrono::milliseconds(500));
    EXPECT_GT(t.output().size(), written) << t.report();
    EXPECT_EQ(thread_count(t.pid()), 1);
    t.send("a");
    EXPECT_EQ(t.wait_exit(), exited_with(0)) << t.report();
    EXPECT_EQ(given_back_difference(t), "");
}

}  // namespace
}  // namespace molpe::e2e
