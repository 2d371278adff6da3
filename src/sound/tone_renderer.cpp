#include "sound/tone_renderer.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "sound/note_ticks.h"

namespace molpe {

namespace {
// How far ahead of the stream's course a server with a pattern of its own
// asks: a buffer of 20 ms, as PulseAudio's 10 ms timer and pipewire-pulse's
// pairs do (23 ms seen on PulseAudio).
constexpr std::int64_t pattern_lead_ns = 20'000'000;
// How late a callback may come after its buffer's time.
constexpr std::int64_t callback_margin_ns = 10'000'000;
}  // namespace

std::int64_t ticks_to_samples(std::int64_t ticks, int sample_rate_hz) {
    const wide_integer scaled =
        static_cast<wide_integer>(ticks) * note_tick_cycles * sample_rate_hz;
    return static_cast<std::int64_t>((2 * scaled + timer_clock_hz) / (2 * timer_clock_hz));
}

std::int64_t event_latency_for(std::int64_t latency_ns, std::size_t buffer_frames,
                               int sample_rate_hz) {
    const auto buffer_ns =
        static_cast<std::int64_t>(buffer_frames) * ns_per_second / sample_rate_hz;
    return std::max(latency_ns, buffer_ns + pattern_lead_ns + callback_margin_ns);
}

namespace {

// A tone that starts further than this from its time on the device's clock
// is anchored there again at once; below it, the difference is made up a
// little per tone.
constexpr std::int64_t take_up_at_once_ns = 100'000'000;
// How much of its distance from the device's clock each event makes up,
// and the most that one tone makes up, as a part of its length: 1 ms of
// a tone of 33 note ticks.
constexpr double phase_follow = 0.1;
constexpr double tone_make_up = 0.018;
// A stop steps to silence this many samples before its place, so that the
// low-pass has died away by the first silent sample.
constexpr std::int64_t stop_tail_samples = 40;

}  // namespace

tone_renderer::tone_renderer(std::int64_t t0_ns, int sample_rate_hz, std::int64_t latency_ns,
                             std::size_t buffer_frames, double amplitude)
    : t0_ns_(t0_ns),
      sample_rate_hz_(sample_rate_hz),
      latency_ns_(latency_ns),
      event_latency_ns_(latency_ns),
      synthesiser_(sample_rate_hz, amplitude, buffer_frames) {}

// Each event keeps its distance in ticks from the one before, in samples
// of the device's real pace, and makes up part of its distance from its
// target; what a tone makes up is at most a small part of its length, so
// that a loss of time or the loop's correction is spread over many tones
// instead of cutting one.
double tone_renderer::distance_to(const tone_event& event) const {
    const double nominal = static_cast<double>(event.note_tick - state_.anchor_tick) *
                           note_tick_cycles * sample_rate_hz_ / timer_clock_hz;
    return nominal * device_pace(clock_, sample_rate_hz_);
}

double tone_renderer::follow(const tone_event& event, double target) const {
    const double distance = distance_to(event);
    const double exact = state_.anchor_position + distance;
    // A rest keeps its length, and a tone that was anchored afresh, late
    // perhaps, is left whole.
    if (state_.anchor_change == tone_change::off || state_.anchor_tick == state_.anchored_tick) {
        return exact;
    }
    const double most = tone_make_up * distance;
    return exact + std::clamp(phase_follow * (target - exact), -most, most);
}

std::int64_t tone_renderer::place(const tone_event& event, std::int64_t here, placed_event& aim) {
    aim.due_ns = note_tick_ns(t0_ns_, event.note_tick) + event_latency_ns_;
    const double course =
        static_cast<double>(state_.callback_start) + samples_until(clock_, aim.due_ns);
    aim.target_sample = course + state_.offset;
    if (state_.taking_up) {
        // What fell before the take-up's place is skipped there: the tone
        // in hand at that moment plays whole from it.
        if (course + state_.offset_before <= static_cast<double>(state_.take_up_at)) {
            return anchor_afresh(event, state_.take_up_at, course, true);
        }
        state_.taking_up = false;
    }
    if (state_.anchored) {
        if (const auto at = place_after(event, here, aim.target_sample, course)) return *at;
    }
    // One that comes too late for its place starts whole where it can; a
    // first sound so late that nobody could hear its rhythm any more is
    // the state of its moment, after what fell before it is skipped.
    const auto on_time = static_cast<std::int64_t>(std::floor(aim.target_sample));
    if (!state_.anchored && static_cast<double>(here - on_time) > far_samples()) {
        start_take_up(here);
    }
    return anchor_afresh(event, std::max(on_time, here), course, !state_.anchored);
}

// An event after the first keeps its distance from the one before; nothing
// when it is to be anchored afresh where it can.
std::optional<std::int64_t> tone_renderer::place_after(const tone_event& event, std::int64_t here,
                                                       double target, double course) {
    const double exact = follow(event, target);
    const auto at = static_cast<std::int64_t>(std::floor(exact + 0.5));
    const double far = far_samples();
    // Only at a tone's start, and only for a difference that nobody could
    // hear as rhythm any more, or a tone that would start late.
    if (event.change == tone_change::off || (std::abs(target - exact) <= far && at >= here)) {
        anchor(event, exact);
        return at;
    }
    // It came after its place was played.
    if (at < here) ++state_.late_events;
    // Far behind its time: the tone or rest in hand ends whole, and the
    // state of that moment follows it.
    const double whole = state_.anchor_position + distance_to(event);
    if (target < whole - far) {
        start_take_up(std::max(static_cast<std::int64_t>(std::floor(whole + 0.5)), here));
        return anchor_afresh(event, state_.take_up_at, course, true);
    }
    return std::nullopt;
}

void tone_renderer::start_take_up(std::int64_t at) {
    state_.taking_up = true;
    state_.take_up_at = at;
    state_.offset_before = state_.offset;
}

double tone_renderer::far_samples() const {
    return static_cast<double>(take_up_at_once_ns * sample_rate_hz_ / ns_per_second);
}

// Where the device's course lies against the sound is set by the first
// sound and by a take-up: the tones keep their grid from there on, instead
// of making up a difference that was the server's start or the skip.
std::int64_t tone_renderer::anchor_afresh(const tone_event& event, std::int64_t at, double course,
                                          bool sets_offset) {
    if (sets_offset) state_.offset = static_cast<double>(at) - course;
    state_.anchored = true;
    anchor(event, static_cast<double>(at));
    state_.anchored_tick = event.note_tick;
    return at;
}

void tone_renderer::anchor(const tone_event& event, double position) {
    state_.anchor_position = position;
    state_.anchor_tick = event.note_tick;
    state_.anchor_change = event.change;
}

void tone_renderer::render(std::span<std::int16_t> samples, std::int64_t now_ns,
                           tone_event_ring& events) {
    track_callback(clock_, now_ns, static_cast<std::int64_t>(samples.size()), sample_rate_hz_);
    state_.callback_start = state_.samples_rendered;
    event_latency_ns_ = event_latency_for(latency_ns_, samples.size(), sample_rate_hz_);
    const std::size_t piece = synthesiser_.buffer_frames();
    for (std::size_t from = 0; from < samples.size(); from += piece) {
        render_piece(samples.subspan(from, std::min(piece, samples.size() - from)), events);
    }
}

void tone_renderer::render_piece(std::span<std::int16_t> samples, tone_event_ring& events) {
    synthesiser_.begin(samples.size());
    const std::int64_t piece_end =
        state_.samples_rendered + static_cast<std::int64_t>(samples.size());
    tone_event event;
    // Before the first sound, the lock's own request is silent.
    const bool placing = state_.anchored || course_known(clock_);
    while (placing && next_event(events, event) && play_event(event, piece_end)) {
        take_event(events);
    }
    synthesiser_.finish(samples);
    state_.samples_rendered = piece_end;
}

// The state that events which found the ring full left behind comes after
// everything that is in the ring, and waits for its place like any other
// event.
bool tone_renderer::next_event(tone_event_ring& events, tone_event& event) {
    if (!state_.holding && !events.peek(state_.held) && events.take_overflow(state_.held)) {
        state_.holding = true;
    }
    if (!state_.holding) return events.peek(event);
    event = state_.held;
    return true;
}

void tone_renderer::take_event(tone_event_ring& events) {
    if (state_.holding) {
        state_.holding = false;
    } else {
        events.pop();
    }
}

// False when the event's place lies beyond this piece: it waits there for
// the next one.
bool tone_renderer::play_event(const tone_event& event, std::int64_t piece_end) {
    const std::int64_t piece_start = state_.samples_rendered;
    auto index_of = [&](std::int64_t sample) {
        return static_cast<std::size_t>(std::clamp(sample, piece_start, piece_end) - piece_start);
    };
    const std::int64_t here = piece_start + static_cast<std::int64_t>(synthesiser_.cursor());
    placed_event aim{event};
    std::int64_t at = place(event, here, aim);
    if (synthesiser_.sounding() && silences(event)) {
        const std::int64_t step_at = std::max(here, at - stop_tail_samples);
        if (step_at < piece_end) synthesiser_.step_down(index_of(step_at));
    }
    if (at >= piece_end) return false;
    if (at < here) {
        ++state_.late_events;
        at = here;
    }
    synthesiser_.advance(index_of(at));
    synthesiser_.apply(event);
    aim.sample = at;
    if (log_ != nullptr) log_(log_context_, aim);
    return true;
}

}  // namespace molpe
