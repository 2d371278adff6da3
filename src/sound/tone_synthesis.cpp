#include "sound/tone_synthesis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sound/note_ticks.h"

namespace molpe {

namespace {

// The speaker: a gentle low-pass that takes the edge off the highest tones,
// and the coupling that lets no DC through.
constexpr double low_pass_hz = 4000.0;
constexpr double coupling_hz = 15.0;
constexpr double tail_coupling_decay = 0.85;
constexpr double full_scale = 32767.0;

double one_pole(double cutoff_hz, int sample_rate_hz) {
    return 1.0 - std::exp(-2 * std::numbers::pi * cutoff_hz / sample_rate_hz);
}

bool audible(std::uint16_t divisor) { return divisor >= lowest_audible_divisor; }

}  // namespace

bool silences(const tone_event& event) {
    return event.change == tone_change::off ||
           (event.change == tone_change::pitch && !audible(event.divisor));
}

tone_synthesiser::tone_synthesiser(int sample_rate_hz, double amplitude, std::size_t buffer_frames)
    : sample_rate_hz_(sample_rate_hz),
      scale_(amplitude * full_scale),
      low_pass_(one_pole(low_pass_hz, sample_rate_hz)),
      coupling_(one_pole(coupling_hz, sample_rate_hz)) {
    // A buffer is at least a sample, so that a longer one goes in pieces.
    const std::size_t frames = std::max<std::size_t>(buffer_frames, 1);
    work_.square.resize(frames + edge_samples);
    work_.stretches.resize(frames);
    work_.speaker.resize(frames);
}

void tone_synthesiser::begin(std::size_t count) {
    work_.count = count;
    work_.stretch_count = 0;
    work_.cursor = 0;
    const std::span<float> area = square_area();
    std::fill(area.begin(), area.end(), 0.0F);
    std::copy(state_.carried.begin(), state_.carried.end(), area.begin());
}

bool tone_synthesiser::sounding() const {
    return state_.gate && audible(state_.divisor) && !state_.in_stop_tail;
}

void tone_synthesiser::advance(std::size_t to) {
    if (to <= work_.cursor) return;
    stretch_kind kind = stretch_kind::tail;
    if (!state_.in_stop_tail) {
        const bool sounding = state_.gate && audible(state_.divisor);
        kind = sounding ? stretch_kind::sounding : stretch_kind::silent;
        synthesise(square_area(), work_.cursor, to);
    }
    work_.stretches[work_.stretch_count++] = {to, kind};
    work_.cursor = to;
}

void tone_synthesiser::step_down(std::size_t at) {
    advance(at);
    step_to(square_area(), static_cast<double>(at), 0.0);
    state_.in_stop_tail = true;
}

void tone_synthesiser::apply(const tone_event& event) {
    state_.in_stop_tail = false;
    switch (event.change) {
        case tone_change::on:
            if (!state_.gate) state_.phase = 0.0;
            state_.gate = true;
            break;
        case tone_change::pitch:
            state_.divisor = event.divisor;
            break;
        case tone_change::off:
            state_.gate = false;
            state_.divisor = 0;
            break;
    }
    if (!state_.gate || !audible(state_.divisor)) {
        // A silence that came without warning: cut, and start afresh.
        state_.level = 0.0;
        state_.phase = 0.0;
    }
}

namespace {

// The step response of a cubic B-spline, from 0 at u = −2 to 1 at u = 2,
// is the shape every edge takes: its spectrum falls off fast enough above
// half the sample rate that what folds back stays far below the tone.
// Sample k after an edge, at offset f in [0, 1) past it, lies at
// u = f + k − 2, on the k-th of the step's four pieces whatever f is, so
// its correction s(u) − 1 is one fixed quartic in f: here, times 24, one
// column a sample, from the fourth power down.
constexpr std::array<std::array<double, edge_samples>, 5> corrections_in_24ths = {{
    {1, -3, 3, -1},
    {0, 4, -8, 4},
    {0, 6, 0, -6},
    {0, 4, 16, 4},
    {-24, -23, -12, -1},
}};

// The smallest whole number not below x >= 0. std::ceil is a library call
// on the baseline instruction set, and every edge needs one.
std::int64_t ceil_of(double x) {
    const auto whole = static_cast<std::int64_t>(x);
    return static_cast<double>(whole) < x ? whole + 1 : whole;
}

// The four quartics side by side, written out so that they become vector
// code without a loop.
std::array<double, edge_samples> corrections_times_24(double offset) {
    const auto& c = corrections_in_24ths;
    auto at_sample = [&](std::size_t k) {
        return (((c[0][k] * offset + c[1][k]) * offset + c[2][k]) * offset + c[3][k]) * offset +
               c[4][k];
    };
    return {at_sample(0), at_sample(1), at_sample(2), at_sample(3)};
}

// Adds the correction of a step at a fractional position in this buffer
// to the four samples from the first one after it, and returns that one.
std::size_t add_step(std::span<float> work, double at, double step) {
    const std::int64_t first_after = ceil_of(at);
    const std::array<double, edge_samples> corrections =
        corrections_times_24(static_cast<double>(first_after) - at);
    // Steps are ±1 or ±2, so this is step / 24 to the last bit, without a
    // division.
    const double step_24ths = step * (1.0 / 24);
    const auto first = static_cast<std::size_t>(first_after);
    for (std::size_t k = 0; k < edge_samples; ++k) {
        work[first + k] += static_cast<float>(step_24ths * corrections[k]);
    }
    return first;
}

}  // namespace

std::array<double, edge_samples> edge_corrections(double offset) {
    std::array<double, edge_samples> corrections = corrections_times_24(offset);
    for (double& correction : corrections) correction /= 24;
    return corrections;
}

// A step of the naive square at a fractional position in this buffer, and
// the correction of the four samples from there on that turns it into the
// smooth step, two samples later: each edge is corrected with its own
// step, whichever tone it belongs to. Positions count from the buffer's
// start, not from the stream's, so that the offset keeps its precision
// however long the stream runs.
void tone_synthesiser::step_to(std::span<float> work, double at, double new_level) {
    add_step(work, at, new_level - state_.level);
    state_.level = new_level;
}

namespace {

// In blocks of a fixed length where the stretch is long enough, which the
// compiler turns into vector code.
void add_level(std::span<float> work, std::size_t from, std::size_t to, double level) {
    const auto value = static_cast<float>(level);
    constexpr std::size_t block = 8;
    std::size_t i = from;
    for (; i + block <= to; i += block) {
        for (std::size_t k = 0; k < block; ++k) work[i + k] += value;
    }
    for (; i < to; ++i) work[i] += value;
}

}  // namespace

// The square from sample `from` to `to` of this buffer, edge by edge: the
// flat stretches between edges are filled, and only the samples beside an
// edge get a correction.
void tone_synthesiser::synthesise(std::span<float> work, std::size_t from, std::size_t to) {
    if (to <= from || !state_.gate || !audible(state_.divisor) || state_.in_stop_tail) return;
    const double step_periods =
        static_cast<double>(timer_clock_hz) / state_.divisor / sample_rate_hz_;
    const double half_period = 0.5 / step_periods;
    if (state_.level == 0.0)
        step_to(work, static_cast<double>(from), state_.phase < 0.5 ? 1.0 : -1.0);
    // The phase at `from`, and the next edge after it.
    double boundary = state_.phase < 0.5 ? 0.5 : 1.0;
    double edge = static_cast<double>(from) + (boundary - state_.phase) / step_periods;
    std::size_t filled = from;
    double level = state_.level;
    while (edge < static_cast<double>(to)) {
        const std::size_t first_after = add_step(work, edge, -2 * level);
        add_level(work, filled, first_after, level);
        filled = first_after;
        level = -level;
        boundary = 1.5 - boundary;  // 0.5 and 1 take turns
        edge += half_period;
    }
    state_.level = level;
    add_level(work, filled, to, level);
    // From the last edge (or the start) to `to`, in periods.
    const double next_phase = boundary - (edge - static_cast<double>(to)) * step_periods;
    state_.phase = next_phase - std::floor(next_phase);
}

namespace {

// Rounded half away from zero, but never to zero, since only silence is
// exactly zero. The sign of a square wave's samples changes every few
// samples at the high pitches, so this takes no branch on it.
std::int16_t device_sample(double value) {
    const double away = std::max(std::abs(value) + 0.5, 1.0);
    return static_cast<std::int16_t>(static_cast<int>(std::copysign(away, value)));
}

// In blocks of a fixed length, which the compiler turns into vector code.
void to_device(std::span<const double> values, std::span<std::int16_t> out) {
    constexpr std::size_t block = 8;
    std::size_t i = 0;
    for (; i + block <= values.size(); i += block) {
        for (std::size_t k = 0; k < block; ++k) out[i + k] = device_sample(values[i + k]);
    }
    for (; i < values.size(); ++i) out[i] = device_sample(values[i]);
}

}  // namespace

void tone_synthesiser::finish(std::span<std::int16_t> samples) {
    const std::size_t count = work_.count;
    advance(count);
    std::copy_n(work_.square.begin() + static_cast<std::ptrdiff_t>(count), edge_samples,
                state_.carried.begin());
    const std::span<const float> area = square_area();
    std::size_t from = 0;
    for (const stretch& part : std::span(work_.stretches).first(work_.stretch_count)) {
        const std::span<const float> square = area.subspan(from, part.end - from);
        const std::span<double> speaker = std::span(work_.speaker).subspan(from, part.end - from);
        const std::span<std::int16_t> out = samples.subspan(from, part.end - from);
        switch (part.kind) {
            case stretch_kind::silent:
                std::fill(out.begin(), out.end(), std::int16_t{0});
                state_.low_passed = 0.0;
                state_.coupled_mean = 0.0;
                break;
            case stretch_kind::sounding:
                play_sounding(square, speaker);
                to_device(speaker, out);
                break;
            case stretch_kind::tail:
                play_tail(square, speaker);
                to_device(speaker, out);
                break;
        }
        from = part.end;
    }
}

// The speaker while a tone sounds: its low-pass, then its coupling, in the
// device's units. Each filter waits for its own last result, and that wait
// bounds this loop, so both go two samples at a time, straight from the
// state two samples before.
void tone_synthesiser::play_sounding(std::span<const float> square, std::span<double> out) {
    // Copies, which the compiler need not fetch again after each store.
    const double gain = low_pass_ * scale_;
    const double coupling = coupling_;
    const double low_keep = 1.0 - low_pass_;
    const double low_keep_2 = low_keep * low_keep;
    const double mean_keep = 1.0 - coupling;
    const double mean_keep_2 = mean_keep * mean_keep;
    double low = state_.low_passed;
    double mean = state_.coupled_mean;
    std::size_t i = 0;
    if (square.size() % 2 != 0) {
        low = low_keep * low + gain * square[0];
        mean = mean_keep * mean + coupling * low;
        out[0] = low - mean;
        i = 1;
    }
    for (; i < square.size(); i += 2) {
        const double first_in = gain * square[i];
        const double first_low = low_keep * low + first_in;
        low = low_keep_2 * low + (low_keep * first_in + gain * square[i + 1]);
        const double first_mean_in = coupling * first_low;
        const double first_mean = mean_keep * mean + first_mean_in;
        mean = mean_keep_2 * mean + (mean_keep * first_mean_in + coupling * low);
        out[i] = first_low - first_mean;
        out[i + 1] = low - mean;
    }
    state_.low_passed = low;
    state_.coupled_mean = mean;
}

// Between a stop's step down and the stop: the low-pass dies away, and the
// mean the coupling holds decays with it, so that the first silent sample
// follows without a jump.
void tone_synthesiser::play_tail(std::span<const float> square, std::span<double> out) {
    const double gain = low_pass_ * scale_;
    for (std::size_t i = 0; i < square.size(); ++i) {
        state_.low_passed = (1.0 - low_pass_) * state_.low_passed + gain * square[i];
        state_.coupled_mean *= tail_coupling_decay;
        out[i] = state_.low_passed - state_.coupled_mean;
    }
}

}  // namespace molpe
