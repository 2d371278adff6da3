// What the audio callback plays: tone events, stamped in note ticks, placed
// at their sample positions a fixed latency after their time on the
// device's own clock, and a band-limited square wave between them, through
// a small speaker's low-pass and coupling.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace molpe {

enum class tone_change : std::uint8_t { on, pitch, off };

struct tone_event {
    std::int64_t note_tick = 0;
    tone_change change = tone_change::off;
    std::uint16_t divisor = 0;
};

// Lock-free, one producer (the note clock, inside its critical section) and
// one consumer (the audio callback). The producer must never wait for the
// callback, so an event that finds the ring full is kept as the latest
// state instead, and the consumer takes that state up once it has read the
// ring empty: nothing that ends a tone or changes its pitch is lost
// silently, and each such resync is counted.
class tone_event_ring {
public:
    // A full note queue is 38 records, at most a few events each, between
    // two callbacks; this holds seconds of the densest stream.
    static constexpr std::size_t capacity = 1024;

    bool push(const tone_event& event);
    // The oldest event, left in the ring; false when there is none.
    bool peek(tone_event& event) const;
    void pop();
    // With the ring read empty: the state that the events which did not fit
    // left behind, once; false when none are pending.
    bool take_overflow(tone_event& latest);
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
    std::uint64_t resyncs() const { return resyncs_; }

private:
    std::array<tone_event, capacity> events_{};
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> read_{0};
    std::atomic<std::uint64_t> dropped_{0};
    // The latest event that did not fit, under a sequence count: odd while
    // the producer writes it.
    std::atomic<std::uint64_t> overflow_sequence_{0};
    std::atomic<std::int64_t> overflow_tick_{0};
    std::atomic<std::uint32_t> overflow_change_{0};
    std::atomic<std::uint64_t> overflow_acknowledged_{0};
    std::uint64_t resyncs_ = 0;  // the consumer's own count
};

constexpr int tone_sample_rate_hz = 48000;
constexpr std::int64_t tone_latency_ns = 40'000'000;
// Divisors below this give a pitch above half the sample rate: silence.
constexpr std::uint16_t lowest_audible_divisor = 50;
// The square's amplitude at the default level, as a fraction of full scale:
// about −23 LUFS for the stream of tones through the speaker's low-pass.
constexpr double default_tone_amplitude = 0.125;
constexpr int default_volume_percent = 100;

// How many samples n note ticks last, to the nearest sample.
std::int64_t ticks_to_samples(std::int64_t ticks, int sample_rate_hz);

// The device's real pace against the monotonic clock, from the times of its
// callbacks, through a delay-locked loop as sound servers use: the filtered
// time at which the current buffer was asked for, and the length of one.
struct device_clock {
    bool locked = false;
    double buffer_start_ns = 0;  // filtered time of this buffer
    double next_start_ns = 0;    // predicted time of the next
    double period_ns = 0;        // filtered length of a buffer
    std::int64_t buffer_frames = 0;
    std::uint64_t callbacks = 0;  // since the loop locked
    std::uint64_t resyncs = 0;    // a callback too far off the loop's time
};

// Where the last callback's buffer began on both time lines; the loop
// locks again when a callback comes far from where it was expected.
void track_callback(device_clock& clock, std::int64_t now_ns, std::int64_t frames,
                    int sample_rate_hz);
// The sample position (from the start of this buffer) at which the device
// plays the moment at_ns.
double samples_until(const device_clock& clock, std::int64_t at_ns);

// One entry per event the renderer placed: where, and what it aimed for.
struct placed_event {
    tone_event event;
    std::int64_t sample = 0;
    double target_sample = 0;
};
using placement_log = void (*)(void* context, const placed_event& placed);

// How many samples from an edge on its correction reaches.
constexpr std::size_t edge_samples = 4;

// What each edge adds, per unit of its step, to the four samples from the
// first one after it (offset, in [0, 1), samples after the edge) so that the
// naive step becomes the step response of a cubic B-spline centred two
// samples later.
std::array<double, edge_samples> edge_corrections(double offset);

// What the renderer keeps from one buffer to the next.
struct tone_render_state {
    std::int64_t samples_rendered = 0;
    bool anchored = false;
    double anchor_position = 0.0;  // the last event placed, to the fraction of a sample
    std::int64_t anchor_tick = 0;
    bool gate = false;
    std::uint16_t divisor = 0;                  // 0: no pitch set since the gate opened
    double phase = 0.0;                         // in periods, 0 to below 1
    double level = 0.0;                         // of the naive square: −1, 0 or +1
    std::array<float, edge_samples> carried{};  // corrections for the next buffer's start
    double low_passed = 0.0;                    // the speaker's low-pass, in the device's units
    double coupled_mean = 0.0;                  // what the coupling takes away: the DC, likewise
    bool in_stop_tail = false;                  // stepped down, the stop itself still to come
    bool holding = false;                       // the ring's overflow state, taken, not yet placed
    tone_event held;
    std::uint64_t late_events = 0;
    std::uint64_t reanchors = 0;
};

class tone_renderer {
public:
    tone_renderer(std::int64_t t0_ns, int sample_rate_hz, std::int64_t latency_ns,
                  double amplitude = default_tone_amplitude);

    // Fills the next buffer. now_ns is when the buffer is asked for. The
    // first event is placed latency after its own time on the device's
    // clock; each one after it keeps its distance in ticks from the one
    // before, in samples of the device's real pace, so that joined tones
    // meet on the very sample and a rest keeps its length, and makes up a
    // little of its distance from its moment on the device's clock. A tone
    // that still starts more than a few ms off its time is anchored again.
    void render(std::span<std::int16_t> samples, std::int64_t now_ns, tone_event_ring& events);

    void log_placements(placement_log log, void* context) {
        log_ = log;
        log_context_ = context;
    }
    std::uint64_t late_events() const { return state_.late_events; }
    std::uint64_t reanchors() const { return state_.reanchors; }
    const device_clock& clock() const { return clock_; }

private:
    std::int64_t place(const tone_event& event, std::int64_t here, double& target);
    void apply(const tone_event& event);
    void synthesise(std::span<float> work, std::size_t from, std::size_t to);
    void step_to(std::span<float> work, double at, double new_level);
    void play_sounding(std::span<const float> square, std::span<double> out);
    void play_tail(std::span<const float> square, std::span<double> out);

    std::int64_t t0_ns_;
    int sample_rate_hz_;
    std::int64_t latency_ns_;
    double scale_;
    double low_pass_;  // the speaker's one-pole filters, per sample
    double coupling_;
    device_clock clock_;
    tone_render_state state_;
    placement_log log_ = nullptr;
    void* log_context_ = nullptr;
};

}  // namespace molpe
