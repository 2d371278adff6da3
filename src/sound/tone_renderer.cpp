#include "sound/tone_renderer.h"

#include <algorithm>
#include <cmath>

#include "sound/note_ticks.h"

namespace molpe {

bool tone_event_ring::push(const tone_event& event) {
    const std::uint64_t written = written_.load(std::memory_order_relaxed);
    if (written - read_.load(std::memory_order_acquire) == capacity) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    events_[written % capacity] = event;
    written_.store(written + 1, std::memory_order_release);
    return true;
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

std::int64_t ticks_to_samples(std::int64_t ticks, int sample_rate_hz) {
    const wide_integer scaled =
        static_cast<wide_integer>(ticks) * note_tick_cycles * sample_rate_hz;
    return static_cast<std::int64_t>((2 * scaled + timer_clock_hz) / (2 * timer_clock_hz));
}

tone_renderer::tone_renderer(std::int64_t t0_ns, int sample_rate_hz, std::int64_t latency_ns)
    : t0_ns_(t0_ns), sample_rate_hz_(sample_rate_hz), latency_ns_(latency_ns) {}

std::int64_t tone_renderer::position_of(const tone_event& event, std::int64_t buffer_start,
                                        std::int64_t here, std::int64_t now_ns) {
    if (!anchored_) {
        const std::int64_t ahead_ns = note_tick_ns(t0_ns_, event.note_tick) + latency_ns_ - now_ns;
        const std::int64_t ahead = static_cast<std::int64_t>(
            static_cast<wide_integer>(std::max<std::int64_t>(ahead_ns, 0)) * sample_rate_hz_ /
            ns_per_second);
        anchored_ = true;
        // One that comes too late for its place starts whole where it can.
        anchor_sample_ = std::max(buffer_start + ahead, here);
        anchor_tick_ = event.note_tick;
    }
    return anchor_sample_ + ticks_to_samples(event.note_tick - anchor_tick_, sample_rate_hz_);
}

void tone_renderer::apply(const tone_event& event) {
    switch (event.change) {
        case tone_change::on:
            if (!gate_) phase_ = 0.0;
            gate_ = true;
            break;
        case tone_change::pitch:
            divisor_ = event.divisor;
            break;
        case tone_change::off:
            gate_ = false;
            divisor_ = 0;
            // Silent now: the next event may take a new anchor.
            anchored_ = false;
            break;
    }
}

namespace {

// The correction that takes the step out of a naive square near an edge.
double poly_blep(double t, double dt) {
    if (t < dt) {
        t /= dt;
        return t + t - t * t - 1.0;
    }
    if (t > 1.0 - dt) {
        t = (t - 1.0) / dt;
        return t * t + t + t + 1.0;
    }
    return 0.0;
}

}  // namespace

std::int16_t tone_renderer::next_sample() {
    if (!gate_ || divisor_ < lowest_audible_divisor) return 0;
    const double dt = static_cast<double>(timer_clock_hz) / divisor_ / sample_rate_hz_;
    double value = phase_ < 0.5 ? 1.0 : -1.0;
    value += poly_blep(phase_, dt);
    value -= poly_blep(std::fmod(phase_ + 0.5, 1.0), dt);
    phase_ += dt;
    phase_ -= std::floor(phase_);
    const long rounded = std::lround(value * tone_amplitude);
    // Only silence is exactly zero, so that the samples show where each
    // tone begins and ends.
    if (rounded == 0) return value < 0.0 ? -1 : 1;
    return static_cast<std::int16_t>(rounded);
}

void tone_renderer::render(std::span<std::int16_t> samples, std::int64_t now_ns,
                           tone_event_ring& events) {
    const std::int64_t buffer_start = samples_rendered_;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::int64_t here = buffer_start + static_cast<std::int64_t>(i);
        tone_event event;
        while (events.peek(event)) {
            const std::int64_t at = position_of(event, buffer_start, here, now_ns);
            if (at > here) break;
            if (at < here) ++late_events_;
            apply(event);
            events.pop();
        }
        samples[i] = next_sample();
    }
    samples_rendered_ += static_cast<std::int64_t>(samples.size());
}

}  // namespace molpe
