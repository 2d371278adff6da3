// The tone driver: the note queue, its two counters and the note tick,
// stepped from outside. It knows nothing of threads or time; the note clock
// calls note_tick and provides the critical section. It never waits: a call
// that must wait says until when, and its caller waits and calls again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/status.h"
#include "sound/note_queue.h"
#include "sound/note_ticks.h"
#include "sound/tone_device.h"

namespace molpe {

struct sound_state {
    note_queue queue;
    std::uint16_t ticks_left = 0;     // of the sounding note; 0: none sounds
    std::uint16_t tones_waiting = 0;  // tone records queued that have not started
    bool clock_hooked = false;        // the note ticks run
};

// The note clock and the critical section, as the driver sees them.
class note_clock_control {
public:
    virtual ~note_clock_control() = default;
    // Starts calling note_tick from the next note tick on; returns its number.
    virtual std::int64_t start_ticks() = 0;
    // No more note ticks. note_tick itself may call it.
    virtual void stop_ticks() = 0;
    // The tick that something done between ticks is stamped with: the next.
    virtual std::int64_t next_tick() = 0;
    // No note tick runs between enter and leave, and enter first applies the
    // ticks that have fallen, so that what the driver reads is current.
    virtual void enter() = 0;
    virtual void leave() = 0;
    // When the tick falls on the monotonic clock.
    virtual std::int64_t tick_time_ns(std::int64_t tick) = 0;
};

class critical_section {
public:
    explicit critical_section(note_clock_control& clock) : clock_(clock) { clock_.enter(); }
    ~critical_section() { clock_.leave(); }
    critical_section(const critical_section&) = delete;
    critical_section& operator=(const critical_section&) = delete;

private:
    note_clock_control& clock_;
};

struct sound_driver {
    sound_state state;
    tone_device* device;  // never null: a silent device stands in
    note_clock_control& clock;
    std::unique_ptr<queue_block> block;  // none before start-up and after shut-down
};

// The numbered errors of the tone output.
constexpr std::uint16_t out_of_memory = numbered_error(7);

enum class queue_result { accepted, queue_full, bad_frequency };

// The divisor of a frequency; none for 1..36 Hz and negative ones. 0 Hz
// gives the inaudible divisor 18.
std::optional<std::uint16_t> note_divisor(std::int16_t frequency_hz);

queue_result queue_note(sound_driver& d, std::int16_t frequency_hz, std::uint16_t scaled);
bool sound_busy(const sound_state& s);
void start_sound(sound_driver& d);
// Back to idle; the device falls silent at the tick. Callers hold the
// critical section.
void reset_sound(sound_driver& d, std::int64_t tick);
void stop_sound(sound_driver& d);
// One note tick; the note clock runs it inside the critical section.
void note_tick(sound_driver& d, std::int64_t tick);
// count ticks from first_tick on, exactly as many note_tick calls would,
// but in one step over the ticks that only count the sounding note down.
void note_ticks(sound_driver& d, std::int64_t first_tick, std::int64_t count);

// How many more ticks until the driver is no longer busy, and until it
// falls silent, when nothing is queued meanwhile.
std::int64_t ticks_until_not_busy(const sound_state& s);
std::int64_t ticks_until_silent(const sound_state& s);

// What play_tone tells its caller: done, with its status, or no room yet
// for the tone: the caller waits until the monotonic clock reaches
// room_at_ns and then asks again with the same tone.
struct [[nodiscard]] tone_answer {
    status result;
    std::optional<std::int64_t> room_at_ns;

    static tone_answer done(status result) { return {result, std::nullopt}; }
    static tone_answer room_at(std::int64_t at_ns) { return {status::ok(), at_ns}; }
};

// A duration or frequency out of range is the error 5.
tone_answer play_tone(sound_driver& d, std::int16_t frequency_hz, float duration);
// When the tones queued so far will have ended, if nothing more is queued;
// none once the tone output is silent. The bell waits for this.
std::optional<std::int64_t> silent_at_ns(sound_driver& d);

using queue_block_source = std::unique_ptr<queue_block> (*)();
std::unique_ptr<queue_block> allocate_queue_block();
// The first step of the start-up: the queue block, taken once (numbered
// error 7 when there is no memory for it). The second is stop_sound.
status take_queue_block(sound_driver& d, queue_block_source allocate = allocate_queue_block);
// A sounding tone stops at once; then the block is given back.
void sound_shut_down(sound_driver& d);

}  // namespace molpe
