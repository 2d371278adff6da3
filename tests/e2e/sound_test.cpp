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

#include "../sample_analysis.h"
#include "process_info.h"
#include "pty_terminal.h"
#include "scratch_file.h"
#include "taken_over.h"

namespace molpe::e2e {
namespace {

using molpe::testing::measured_frequency_hz;
using molpe::testing::sample_run;
using molpe::testing::sounding_runs;

constexpr double sample_rate_hz = 48000;
constexpr double timer_clock_hz = 1193180;
constexpr double samples_per_tone = 33 * 2048 * sample_rate_hz / timer_clock_hz;  // 2718.81
constexpr std::size_t bytes_per_sample = 2;
constexpr std::size_t samples_wanted = 2 * 48000;
// The generator's pitches, 100 to 20099 Hz.
constexpr int lowest_divisor = 59;
constexpr int highest_divisor = 11931;
// Clear of the change of pitch at either end of a tone.
constexpr std::size_t edge_samples = 8;
constexpr std::size_t min_window_samples = 96;
constexpr double window_periods = 4;
// The disk driver runs about 1 % slower than the monotonic clock, so the
// renderer anchors a tone again every half second or so, by some 5 ms, to
// keep time: the tones of a run lie on one grid of note ticks only up to
// there. A device is at most this much off its rate.
constexpr std::size_t on_grid_samples = 48000 * 4 / 10;
constexpr double most_rate_error = 0.02;

std::vector<std::int16_t> samples_of(const std::string& bytes) {
    std::vector<std::int16_t> samples(bytes.size() / bytes_per_sample);
    std::memcpy(samples.data(), bytes.data(), samples.size() * bytes_per_sample);
    return samples;
}

// Where the k-th tone of a run ends, as the note ticks place it.
std::size_t tone_boundary(std::size_t k) {
    return static_cast<std::size_t>(std::llround(static_cast<double>(k) * samples_per_tone));
}

// The divisor whose pitch the frequency is within 0.05 % of; 0 if none.
int divisor_of(double frequency_hz) {
    if (frequency_hz <= 0) return 0;
    const int divisor = static_cast<int>(std::lround(timer_clock_hz / frequency_hz));
    const double exact_hz = timer_clock_hz / divisor;
    return std::abs(frequency_hz - exact_hz) <= exact_hz * 0.0005 ? divisor : 0;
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
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const sample_run run = runs[r];
        const bool last_run = r + 1 == runs.size();
        // A run is whole tones, each of 2718 or 2719 samples, with no gap
        // between them; only the end of the program may cut the last one.
        const std::size_t whole = static_cast<std::size_t>(run.length / samples_per_tone + 0.5);
        if (!last_run && run.length <= on_grid_samples) {
            EXPECT_EQ(run.length, tone_boundary(whole)) << "run at " << run.start;
        } else if (!last_run) {
            EXPECT_NEAR(static_cast<double>(run.length), whole * samples_per_tone,
                        run.length * most_rate_error)
                << "run at " << run.start;
        }
        std::size_t complete =
            last_run ? static_cast<std::size_t>(run.length / samples_per_tone) : whole;
        while (complete > 0 && tone_boundary(complete) > on_grid_samples) --complete;
        for (std::size_t k = 0; k < complete; ++k) {
            const std::size_t from = run.start + tone_boundary(k);
            const std::size_t to = run.start + tone_boundary(k + 1);
            const std::size_t length = to - from;
            ASSERT_TRUE(length == 2718 || length == 2719) << length;
            const double whole_hz = measured_frequency_hz(samples, from + edge_samples,
                                                          to - edge_samples, sample_rate_hz);
            const int divisor = divisor_of(whole_hz);
            EXPECT_GE(divisor, lowest_divisor) << "tone at " << from << ": " << whole_hz << " Hz";
            EXPECT_LE(divisor, highest_divisor) << "tone at " << from << ": " << whole_hz << " Hz";
            // The same pitch just after its start and just before its end, in
            // windows of a few periods: a tone placed off its ticks would
            // carry its neighbour's pitch into one of them.
            const std::size_t window = std::max<std::size_t>(
                min_window_samples,
                static_cast<std::size_t>(window_periods * sample_rate_hz / whole_hz));
            if (whole_hz > 0 && window < length / 3) {
                const double early_hz = measured_frequency_hz(
                    samples, from + edge_samples, from + edge_samples + window, sample_rate_hz);
                const double late_hz = measured_frequency_hz(samples, to - edge_samples - window,
                                                             to - edge_samples, sample_rate_hz);
                EXPECT_NEAR(early_hz, whole_hz, whole_hz * 0.02) << "start of the tone at " << from;
                EXPECT_NEAR(late_hz, whole_hz, whole_hz * 0.02) << "end of the tone at " << from;
            }
            ++tones;
        }
    }
    // About 17.7 tones a second: the generator outruns them, so the first
    // 0.4 s of each run holds several.
    EXPECT_GE(tones, 5);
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
