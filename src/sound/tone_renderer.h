// What the audio callback plays: tone events, stamped in note ticks, placed
// at their sample positions a fixed latency after their time on the
// device's own clock, and a band-limited square wave between them, through
// a small speaker's low-pass and coupling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "sound/device_clock.h"
#include "sound/tone_event_ring.h"
#include "sound/tone_synthesis.h"

namespace molpe {

constexpr int tone_sample_rate_hz = 48000;
constexpr std::int64_t tone_latency_ns = 40'000'000;
constexpr int default_volume_percent = 100;

// How many samples n note ticks last, to the nearest sample.
std::int64_t ticks_to_samples(std::int64_t ticks, int sample_rate_hz);

// How long after its tick an event plays. An event comes with the first
// callback after its tick, and a server with a pattern of its own asks for
// a buffer up to one buffer ahead of the stream's course: so an event may
// be needed two buffers and a callback's margin after its tick, 50 ms with
// buffers of 20 ms, 95 ms with PipeWire's graph cycle of 2048 frames.
std::int64_t event_latency_for(std::int64_t latency_ns, std::size_t buffer_frames,
                               int sample_rate_hz);

// One entry per event the renderer placed: where, and what it aimed for.
struct placed_event {
    tone_event event;
    std::int64_t sample = 0;
    double target_sample = 0;
    std::int64_t due_ns = 0;  // its tick and the latency
};
using placement_log = void (*)(void* context, const placed_event& placed);

// What the renderer keeps from one buffer to the next.
struct tone_render_state {
    std::int64_t samples_rendered = 0;
    std::int64_t callback_start = 0;  // the sample at which this callback's buffer begins
    bool anchored = false;
    double anchor_position = 0.0;  // the last event placed, to the fraction of a sample
    std::int64_t anchor_tick = 0;
    tone_change anchor_change = tone_change::off;
    std::int64_t anchored_tick = 0;  // of the last event placed on its own time
    double offset = 0.0;             // of the sound from the device's course, in samples
    bool taking_up = false;          // skipping to the state of the take-up's moment
    std::int64_t take_up_at = 0;
    double offset_before = 0.0;  // the offset the take-up started from
    bool holding = false;        // the ring's overflow state, taken, not yet placed
    tone_event held;
    std::uint64_t late_events = 0;
};

class tone_renderer {
public:
    // Nothing is allocated once it is built: it works in buffers of
    // buffer_frames, the stream's own, and a longer one that a device hands
    // over after all is rendered in pieces of that length.
    tone_renderer(std::int64_t t0_ns, int sample_rate_hz, std::int64_t latency_ns,
                  std::size_t buffer_frames, double amplitude = default_tone_amplitude);

    // Fills the next buffer. now_ns is when the buffer is asked for. The
    // first event is placed latency after its own time on the device's
    // course, or where it can when it comes late, and the course is taken
    // to lie where it sounds; each one after it keeps its distance in ticks
    // from the one before, in samples of the device's pace, so that joined
    // tones meet on the very sample and a rest keeps its length, and each
    // tone makes up a little of its distance from its moment on the course.
    // A tone that would start late is anchored again; one more than 100 ms
    // behind its time lets the tone in hand end whole and skips to the tone
    // of that moment.
    void render(std::span<std::int16_t> samples, std::int64_t now_ns, tone_event_ring& events);

    void log_placements(placement_log log, void* context) {
        log_ = log;
        log_context_ = context;
    }
    std::uint64_t late_events() const { return state_.late_events; }

private:
    void render_piece(std::span<std::int16_t> samples, tone_event_ring& events);
    bool next_event(tone_event_ring& events, tone_event& event);
    bool play_event(const tone_event& event, std::int64_t piece_end);
    void take_event(tone_event_ring& events);
    std::int64_t place(const tone_event& event, std::int64_t here, placed_event& aim);
    std::optional<std::int64_t> place_after(const tone_event& event, std::int64_t here,
                                            double target, double course);
    void start_take_up(std::int64_t at);
    double distance_to(const tone_event& event) const;
    double follow(const tone_event& event, double target) const;
    double far_samples() const;
    void anchor(const tone_event& event, double position);
    std::int64_t anchor_afresh(const tone_event& event, std::int64_t at, double course,
                               bool sets_offset);

    std::int64_t t0_ns_;
    int sample_rate_hz_;
    std::int64_t latency_ns_;
    std::int64_t event_latency_ns_;
    device_clock clock_;
    tone_render_state state_;
    tone_synthesiser synthesiser_;
    placement_log log_ = nullptr;
    void* log_context_ = nullptr;
};

}  // namespace molpe
