#include "sound/tone_renderer.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "sound/note_ticks.h"

namespace molpe {

// ---- The event ring -----------------------------------------------------

namespace {

std::uint32_t packed(const tone_event& event) {
    return (static_cast<std::uint32_t>(event.change) << 16) | event.divisor;
}

}  // namespace

bool tone_event_ring::push(const tone_event& event) {
    const std::uint64_t written = written_.load(std::memory_order_relaxed);
    const std::uint64_t sequence = overflow_sequence_.load(std::memory_order_relaxed);
    // Once an event has gone to the overflow slot, the ones after it follow
    // it there until the consumer has taken it, so that none overtakes it.
    const bool overflow_pending =
        sequence != overflow_acknowledged_.load(std::memory_order_acquire);
    if (!overflow_pending && written - read_.load(std::memory_order_acquire) < capacity) {
        events_[written % capacity] = event;
        written_.store(written + 1, std::memory_order_release);
        return true;
    }
    dropped_.fetch_add(1, std::memory_order_relaxed);
    overflow_sequence_.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    overflow_tick_.store(event.note_tick, std::memory_order_relaxed);
    overflow_change_.store(packed(event), std::memory_order_relaxed);
    overflow_sequence_.store(sequence + 2, std::memory_order_release);
    return false;
}

bool tone_event_ring::peek(tone_event& event) const {
    const std::uint64_t read = read_.load(std::memory_order_relaxed);
    if (read == written_.load(std::memory_order_acquire)) return false;
    event = events_[read % capacity];
    return true;
}

void tone_event_ring::pop() {
    read_.store(read_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

bool tone_event_ring::take_overflow(tone_event& latest) {
    const std::uint64_t before = overflow_sequence_.load(std::memory_order_acquire);
    if (before == overflow_acknowledged_.load(std::memory_order_relaxed) || (before & 1) != 0) {
        return false;
    }
    const std::int64_t tick = overflow_tick_.load(std::memory_order_relaxed);
    const std::uint32_t change = overflow_change_.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    // The producer wrote meanwhile: the next callback reads the newer one.
    if (overflow_sequence_.load(std::memory_order_relaxed) != before) return false;
    latest = {tick, static_cast<tone_change>(change >> 16), static_cast<std::uint16_t>(change)};
    overflow_acknowledged_.store(before, std::memory_order_release);
    ++resyncs_;
    return true;
}

std::int64_t ticks_to_samples(std::int64_t ticks, int sample_rate_hz) {
    const wide_integer scaled =
        static_cast<wide_integer>(ticks) * note_tick_cycles * sample_rate_hz;
    return static_cast<std::int64_t>((2 * scaled + timer_clock_hz) / (2 * timer_clock_hz));
}

// ---- The device's clock -------------------------------------------------

namespace {

// The loop follows the device's pace over a few seconds: narrow enough to
// smooth the jitter of callback times, wide enough to follow a drifting
// clock well within a tone.
constexpr double loop_bandwidth_hz = 0.5;
// Right after it locks, the loop knows only the nominal pace, so it starts
// wide and narrows as callbacks come, to learn the real pace within a
// second or so instead of several.
constexpr double acquiring_bandwidth_hz = 5.0;
constexpr double narrowing_callbacks = 25.0;
// A callback this many buffers away from its expected time means that the
// device stalled or skipped: the loop starts again from it.
constexpr double lost_lock_buffers = 4.0;

}  // namespace

void track_callback(device_clock& clock, std::int64_t now_ns, std::int64_t frames,
                    int sample_rate_hz) {
    const double nominal_ns = static_cast<double>(frames) * ns_per_second / sample_rate_hz;
    const double now = static_cast<double>(now_ns);
    const double error = now - clock.next_start_ns;
    if (!clock.locked || frames != clock.buffer_frames ||
        std::abs(error) > lost_lock_buffers * clock.period_ns) {
        if (clock.locked) ++clock.resyncs;
        clock.locked = true;
        clock.buffer_frames = frames;
        clock.buffer_start_ns = now;
        clock.period_ns = nominal_ns;
        clock.next_start_ns = now + nominal_ns;
        clock.callbacks = 0;
        return;
    }
    ++clock.callbacks;
    const double bandwidth_hz =
        std::max(loop_bandwidth_hz,
                 acquiring_bandwidth_hz / (1.0 + static_cast<double>(clock.callbacks) /
                                                     narrowing_callbacks));
    const double omega = 2 * std::numbers::pi * bandwidth_hz * nominal_ns / ns_per_second;
    clock.buffer_start_ns = clock.next_start_ns;
    clock.next_start_ns += std::numbers::sqrt2 * omega * error + clock.period_ns;
    clock.period_ns += omega * omega * error;
}

double samples_until(const device_clock& clock, std::int64_t at_ns) {
    return (static_cast<double>(at_ns) - clock.buffer_start_ns) / clock.period_ns *
           static_cast<double>(clock.buffer_frames);
}

// ---- The renderer -------------------------------------------------------

namespace {

// A tone that starts further than this from its time on the device's clock
// is anchored there again; below it, joined tones keep their exact lengths.
constexpr std::int64_t reanchor_ns = 5'000'000;
// How much of its distance from the device's clock each event makes up.
constexpr double phase_follow = 0.1;
// The speaker: a gentle low-pass that takes the edge off the highest tones,
// and the coupling that lets no DC through.
constexpr double low_pass_hz = 4000.0;
constexpr double coupling_hz = 15.0;
// A stop steps to silence this many samples before its place, so that the
// low-pass has died away by the first silent sample.
constexpr std::int64_t stop_tail_samples = 40;
constexpr double tail_coupling_decay = 0.85;
constexpr double full_scale = 32767.0;

double one_pole(double cutoff_hz, int sample_rate_hz) {
    return 1.0 - std::exp(-2 * std::numbers::pi * cutoff_hz / sample_rate_hz);
}

bool audible(std::uint16_t divisor) { return divisor >= lowest_audible_divisor; }

bool silences(const tone_event& event) {
    return event.change == tone_change::off ||
           (event.change == tone_change::pitch && !audible(event.divisor));
}

enum class stretch_kind : std::uint8_t { silent, sounding, tail };

struct stretch {
    std::size_t end;
    stretch_kind kind;
};

// What one callback works on: the naive square with its edge corrections,
// a few samples more than the buffer for the corrections that fall after it,
// and the stretches it is made of.
struct render_work {
    std::vector<float> samples;
    std::vector<stretch> stretches;
    std::vector<double> speaker;  // what the speaker gives, in the device's units, unrounded
};

thread_local render_work work_area;

}  // namespace

tone_renderer::tone_renderer(std::int64_t t0_ns, int sample_rate_hz, std::int64_t latency_ns,
                             double amplitude)
    : t0_ns_(t0_ns),
      sample_rate_hz_(sample_rate_hz),
      latency_ns_(latency_ns),
      scale_(amplitude * full_scale),
      low_pass_(one_pole(low_pass_hz, sample_rate_hz)),
      coupling_(one_pole(coupling_hz, sample_rate_hz)) {}

namespace {

// Samples of the device per nominal sample: below 1 for a device slower
// than its rate. Pitch is not scaled by it; only where events fall.
double device_pace(const device_clock& clock, int sample_rate_hz) {
    if (!clock.locked || clock.period_ns <= 0) return 1.0;
    return static_cast<double>(clock.buffer_frames) * ns_per_second / clock.period_ns /
           sample_rate_hz;
}

}  // namespace

std::int64_t tone_renderer::place(const tone_event& event, std::int64_t here, double& target) {
    const std::int64_t at_ns = note_tick_ns(t0_ns_, event.note_tick) + latency_ns_;
    target = static_cast<double>(state_.samples_rendered) + samples_until(clock_, at_ns);
    const std::int64_t aimed = static_cast<std::int64_t>(std::floor(target));
    const bool boundary = event.change != tone_change::off;
    const std::int64_t limit = reanchor_ns * sample_rate_hz_ / ns_per_second;
    if (state_.anchored) {
        // From the event before, so that a change of the estimated pace
        // moves only what is still to come; the small errors of the estimate
        // would add up, so each event also makes up part of its distance
        // from where the device's clock puts its moment.
        const double nominal = static_cast<double>(event.note_tick - state_.anchor_tick) *
                               note_tick_cycles * sample_rate_hz_ / timer_clock_hz;
        double exact = state_.anchor_position + nominal * device_pace(clock_, sample_rate_hz_);
        // A tone that had to start late is left whole: only errors that
        // re-anchoring would let stand are made up.
        const double error = target - exact;
        if (event.note_tick != state_.anchor_tick && std::abs(error) <= static_cast<double>(limit)) {
            exact += phase_follow * error;
        }
        const auto at = static_cast<std::int64_t>(std::floor(exact + 0.5));
        if (!boundary || std::abs(at - aimed) <= limit || (at <= here && aimed <= here)) {
            state_.anchor_position = exact;
            state_.anchor_tick = event.note_tick;
            return at;
        }
        ++state_.reanchors;
    }
    state_.anchored = true;
    // One that comes too late for its place starts whole where it can.
    const std::int64_t at = std::max(aimed, here);
    state_.anchor_position = static_cast<double>(at);
    state_.anchor_tick = event.note_tick;
    return at;
}

void tone_renderer::apply(const tone_event& event) {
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
void tone_renderer::step_to(std::span<float> work, double at, double new_level) {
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
void tone_renderer::synthesise(std::span<float> work, std::size_t from, std::size_t to) {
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

void tone_renderer::render(std::span<std::int16_t> samples, std::int64_t now_ns,
                           tone_event_ring& events) {
    const std::size_t count = samples.size();
    track_callback(clock_, now_ns, static_cast<std::int64_t>(count), sample_rate_hz_);
    render_work& work = work_area;
    work.samples.assign(count + edge_samples, 0.0F);
    std::copy(state_.carried.begin(), state_.carried.end(), work.samples.begin());
    work.stretches.clear();
    const std::span<float> area(work.samples);
    const std::int64_t buffer_start = state_.samples_rendered;
    const std::int64_t buffer_end = buffer_start + static_cast<std::int64_t>(count);

    std::size_t cursor = 0;
    // Renders on to sample `to` of this buffer in the state as it stands.
    auto advance = [&](std::size_t to) {
        if (to <= cursor) return;
        stretch_kind kind = stretch_kind::tail;
        if (!state_.in_stop_tail) {
            const bool sounding = state_.gate && audible(state_.divisor);
            kind = sounding ? stretch_kind::sounding : stretch_kind::silent;
            synthesise(area, cursor, to);
        }
        work.stretches.push_back({to, kind});
        cursor = to;
    };
    auto index_of = [&](std::int64_t sample) {
        return static_cast<std::size_t>(std::clamp(sample, buffer_start, buffer_end) -
                                        buffer_start);
    };
    for (;;) {
        // The state that events which found the ring full left behind comes
        // after everything that is in the ring, and waits for its place
        // like any other event.
        if (!state_.holding && !events.peek(state_.held) && events.take_overflow(state_.held)) {
            state_.holding = true;
        }
        tone_event event;
        if (state_.holding) {
            event = state_.held;
        } else if (!events.peek(event)) {
            break;
        }
        const std::int64_t here = buffer_start + static_cast<std::int64_t>(cursor);
        double target = 0.0;
        std::int64_t at = place(event, here, target);
        // A stop steps down a little before its place, so that the speaker's
        // low-pass has died away by the first silent sample.
        const bool sounding = state_.gate && audible(state_.divisor) && !state_.in_stop_tail;
        if (sounding && silences(event)) {
            const std::int64_t step_at = std::max(here, at - stop_tail_samples);
            if (step_at < buffer_end) {
                const std::size_t step_index = index_of(step_at);
                advance(step_index);
                step_to(area, static_cast<double>(step_index), 0.0);
                state_.in_stop_tail = true;
            }
        }
        if (at >= buffer_end) break;
        if (at < here) {
            ++state_.late_events;
            at = here;
        }
        advance(index_of(at));
        state_.in_stop_tail = false;
        apply(event);
        if (log_ != nullptr) log_(log_context_, {event, at, target});
        if (state_.holding) {
            state_.holding = false;
        } else {
            events.pop();
        }
    }
    advance(count);
    std::copy_n(work.samples.begin() + static_cast<std::ptrdiff_t>(count), edge_samples,
                state_.carried.begin());

    work.speaker.resize(count);
    std::size_t from = 0;
    for (const stretch& part : work.stretches) {
        const std::span<const float> square = area.subspan(from, part.end - from);
        const std::span<double> speaker = std::span(work.speaker).subspan(from, part.end - from);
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
    state_.samples_rendered = buffer_end;
}

// The speaker while a tone sounds: its low-pass, then its coupling, in the
// device's units. Each filter waits for its own last result, and that wait
// bounds this loop, so both go two samples at a time, straight from the
// state two samples before.
void tone_renderer::play_sounding(std::span<const float> square, std::span<double> out) {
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
void tone_renderer::play_tail(std::span<const float> square, std::span<double> out) {
    const double gain = low_pass_ * scale_;
    for (std::size_t i = 0; i < square.size(); ++i) {
        state_.low_passed = (1.0 - low_pass_) * state_.low_passed + gain * square[i];
        state_.coupled_mean *= tail_coupling_decay;
        out[i] = state_.low_passed - state_.coupled_mean;
    }
}

}  // namespace molpe
