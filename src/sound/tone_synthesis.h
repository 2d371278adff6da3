// What the audio callback plays between events: a band-limited square wave
// at the pitch set, through a small speaker's low-pass and coupling, into
// the device's samples. It knows sample positions in its buffer, not time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sound/tone_event_ring.h"

namespace molpe {

// Divisors below this give a pitch above half the sample rate: silence.
constexpr std::uint16_t lowest_audible_divisor = 50;
// The square's amplitude at the default level, as a fraction of full scale:
// about −23 LUFS for the stream of tones through the speaker's low-pass.
constexpr double default_tone_amplitude = 0.125;

// How many samples from an edge on its correction reaches.
constexpr std::size_t edge_samples = 4;

// What each edge adds, per unit of its step, to the four samples from the
// first one after it (offset, in [0, 1), samples after the edge) so that the
// naive step becomes the step response of a cubic B-spline centred two
// samples later.
std::array<double, edge_samples> edge_corrections(double offset);

// Whether an event ends the sound, so that its stop is stepped down to.
bool silences(const tone_event& event);

// What the square and the speaker keep from one buffer to the next.
struct tone_square_state {
    bool gate = false;
    std::uint16_t divisor = 0;                  // 0: no pitch set since the gate opened
    double phase = 0.0;                         // in periods, 0 to below 1
    double level = 0.0;                         // of the naive square: −1, 0 or +1
    std::array<float, edge_samples> carried{};  // corrections for the next buffer's start
    double low_passed = 0.0;                    // the speaker's low-pass, in the device's units
    double coupled_mean = 0.0;                  // what the coupling takes away: the DC, likewise
    bool in_stop_tail = false;                  // stepped down, the stop itself still to come
};

enum class stretch_kind : std::uint8_t { silent, sounding, tail };

struct stretch {
    std::size_t end;
    stretch_kind kind;
};

// What one buffer is worked on in, sized once for the longest buffer: the
// naive square with its edge corrections, a few samples more than the
// buffer for the corrections that fall after it, the stretches it is made
// of (each at least a sample long), and what the speaker gives.
struct square_work {
    std::vector<float> square;
    std::vector<stretch> stretches;
    std::vector<double> speaker;  // in the device's units, unrounded
    std::size_t count = 0;        // this buffer's samples
    std::size_t stretch_count = 0;
    std::size_t cursor = 0;  // rendered up to here
};

class tone_synthesiser {
public:
    tone_synthesiser(int sample_rate_hz, double amplitude, std::size_t buffer_frames);

    std::size_t buffer_frames() const { return work_.speaker.size(); }
    // Starts a buffer of count samples, at most buffer_frames().
    void begin(std::size_t count);
    // Where the buffer is rendered up to, and rendering on to sample `to`
    // in the state as it stands.
    std::size_t cursor() const { return work_.cursor; }
    void advance(std::size_t to);
    // The gate open on an audible pitch, and not stepped down for a stop.
    bool sounding() const;
    // A stop steps down a little before its place, so that the speaker's
    // low-pass has died away by the first silent sample.
    void step_down(std::size_t at);
    void apply(const tone_event& event);
    // The buffer through the speaker, into the device's samples.
    void finish(std::span<std::int16_t> samples);

private:
    void synthesise(std::span<float> work, std::size_t from, std::size_t to);
    void step_to(std::span<float> work, double at, double new_level);
    void play_sounding(std::span<const float> square, std::span<double> out);
    void play_tail(std::span<const float> square, std::span<double> out);
    std::span<float> square_area() {
        return std::span(work_.square).first(work_.count + edge_samples);
    }

    int sample_rate_hz_;
    double scale_;
    double low_pass_;  // the speaker's one-pole filters, per sample
    double coupling_;
    tone_square_state state_;
    square_work work_;
};

}  // namespace molpe
