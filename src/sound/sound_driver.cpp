#include "sound/sound_driver.h"

#include <algorithm>
#include <limits>
#include <new>

namespace molpe {

namespace {

constexpr std::int16_t lowest_frequency_hz = 37;
// 0 Hz stands for the highest count-derived pitch, far above hearing.
constexpr std::uint16_t silent_frequency_divisor = timer_clock_hz / 65535;

enum class tick_outcome { counted, took_record, ended };

struct tick_step {
    tick_outcome outcome = tick_outcome::counted;
    std::uint16_t divisor = 0;
};

// The note tick on the counters and the queue alone. At the end of the last
// note the caller resets the driver.
tick_step step_tick(sound_state& s) {
    if (s.ticks_left != 0 && --s.ticks_left != 0) return {};
    if (queue_empty(s.queue)) return {tick_outcome::ended};
    const note_record next = take_record(s.queue);
    if (next.kind != 0) --s.tones_waiting;
    s.ticks_left = next.length;
    return {tick_outcome::took_record, next.divisor};
}

// Skips at most `most` ticks that only count the sounding note down (all but
// its last); returns how many.
std::int64_t skip_counting_ticks(sound_state& s, std::int64_t most) {
    if (s.ticks_left < 2) return 0;
    const std::int64_t skipped = std::min<std::int64_t>(most, s.ticks_left - 1);
    s.ticks_left = static_cast<std::uint16_t>(s.ticks_left - skipped);
    return skipped;
}

void make_idle(sound_state& s) {
    s.ticks_left = 0;
    s.tones_waiting = 0;
    s.clock_hooked = false;
    empty_queue(s.queue);
}

// Runs the ticks on a copy of the state until `done` holds or the note
// clock would stop. Skipping never jumps past the moment either test turns,
// since only a tick that takes a record or ends changes what they read.
template <typename condition>
std::int64_t ticks_until(sound_state s, condition done) {
    std::int64_t ticks = 0;
    while (!done(s) && s.clock_hooked) {
        if (const std::int64_t skipped =
                skip_counting_ticks(s, std::numeric_limits<std::int64_t>::max());
            skipped > 0) {
            ticks += skipped;
            continue;
        }
        ++ticks;
        if (step_tick(s).outcome == tick_outcome::ended) make_idle(s);
    }
    return ticks;
}

}  // namespace

std::optional<std::uint16_t> note_divisor(std::int16_t frequency_hz) {
    if (frequency_hz == 0) return silent_frequency_divisor;
    if (frequency_hz < lowest_frequency_hz) return std::nullopt;
    return static_cast<std::uint16_t>(timer_clock_hz / frequency_hz);
}

queue_result queue_note(sound_driver& d, std::int16_t frequency_hz, std::uint16_t scaled) {
    // The byte count is the ticks' too, so even the test is made inside.
    critical_section inside(d.clock);
    if (queue_full(d.state.queue)) return queue_result::queue_full;
    const std::uint16_t length = note_length(scaled);
    const std::optional<std::uint16_t> divisor = note_divisor(frequency_hz);
    if (!divisor) return queue_result::bad_frequency;
    put_record(d.state.queue, {tone_kind, length, *divisor});
    ++d.state.tones_waiting;
    return queue_result::accepted;
}

bool sound_busy(const sound_state& s) { return tones_busy(s.tones_waiting, s.ticks_left); }

void start_sound(sound_driver& d) {
    critical_section inside(d.clock);
    if (d.state.clock_hooked) return;
    d.state.clock_hooked = true;
    // The first tick gives the pitch; until then the device only stands by.
    d.device->on(d.clock.start_ticks());
}

void reset_sound(sound_driver& d, std::int64_t tick) {
    make_idle(d.state);
    d.device->off(tick);
    d.clock.stop_ticks();
}

void stop_sound(sound_driver& d) {
    critical_section inside(d.clock);
    reset_sound(d, d.clock.next_tick());
}

void note_tick(sound_driver& d, std::int64_t tick) {
    const tick_step step = step_tick(d.state);
    // The tick already holds the critical section that stop_sound would take.
    if (step.outcome == tick_outcome::ended) reset_sound(d, tick);
    if (step.outcome == tick_outcome::took_record) d.device->pitch(tick, step.divisor);
}

void note_ticks(sound_driver& d, std::int64_t first_tick, std::int64_t count) {
    while (count > 0 && d.state.clock_hooked) {
        const std::int64_t skipped = skip_counting_ticks(d.state, count);
        first_tick += skipped;
        count -= skipped;
        if (count == 0) return;
        note_tick(d, first_tick);
        ++first_tick;
        --count;
    }
}

std::int64_t ticks_until_not_busy(const sound_state& s) {
    return ticks_until(s, [](const sound_state& now) { return !sound_busy(now); });
}

std::int64_t ticks_until_silent(const sound_state& s) {
    return ticks_until(s, [](const sound_state& now) { return !now.clock_hooked; });
}

std::unique_ptr<queue_block> allocate_queue_block() {
    return std::unique_ptr<queue_block>(new (std::nothrow) queue_block{});
}

status take_queue_block(sound_driver& d, queue_block_source allocate) {
    if (d.block) return status::ok();
    d.block = allocate();
    if (!d.block) return status::error(out_of_memory);
    d.state.queue.ring = d.block->data();
    return status::ok();
}

void sound_shut_down(sound_driver& d) {
    stop_sound(d);
    d.state.queue.ring = nullptr;
    d.block.reset();
}

}  // namespace molpe
