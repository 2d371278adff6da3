// What the audio callback plays: tone events, stamped in note ticks, placed
// at their exact sample positions a fixed latency after their time, and a
// band-limited square wave between them.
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
// one consumer (the audio callback). A full ring drops the event: the
// producer must never wait for the callback.
class tone_event_ring {
public:
    static constexpr std::size_t capacity = 1024;

    bool push(const tone_event& event);
    // The oldest event, left in the ring; false when there is none.
    bool peek(tone_event& event) const;
    void pop();
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    std::array<tone_event, capacity> events_{};
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> read_{0};
    std::atomic<std::uint64_t> dropped_{0};
};

constexpr int tone_sample_rate_hz = 48000;
constexpr std::int64_t tone_latency_ns = 30'000'000;
// Divisors below this give a pitch above half the sample rate: silence.
constexpr std::uint16_t lowest_audible_divisor = 50;
constexpr double tone_amplitude = 0.25 * 32767;

// How many samples n note ticks last, to the nearest sample.
std::int64_t ticks_to_samples(std::int64_t ticks, int sample_rate_hz);

class tone_renderer {
public:
    tone_renderer(std::int64_t t0_ns, int sample_rate_hz, std::int64_t latency_ns);

    // Fills the next buffer. now_ns is when the buffer is asked for: an event
    // that comes while the speaker is silent is placed latency after its own
    // time, counted from then; the others keep their distance in ticks from
    // that one, so that joined tones meet on the very sample.
    void render(std::span<std::int16_t> samples, std::int64_t now_ns, tone_event_ring& events);

    std::uint64_t late_events() const { return late_events_; }

private:
    std::int64_t position_of(const tone_event& event, std::int64_t buffer_start, std::int64_t here,
                             std::int64_t now_ns);
    void apply(const tone_event& event);
    std::int16_t next_sample();

    std::int64_t t0_ns_;
    int sample_rate_hz_;
    std::int64_t latency_ns_;
    std::int64_t samples_rendered_ = 0;
    bool anchored_ = false;
    std::int64_t anchor_sample_ = 0;
    std::int64_t anchor_tick_ = 0;
    bool gate_ = false;
    std::uint16_t divisor_ = 0;  // 0: no pitch set since the gate opened
    double phase_ = 0.0;         // in periods, 0 to below 1
    std::uint64_t late_events_ = 0;
};

}  // namespace molpe
