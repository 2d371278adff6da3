#include "sound/stream_tone_device.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>

#include "sound/tone_renderer.h"

namespace molpe {

namespace {

// What the device shares with its streams' callbacks and with the opens on
// the side, which may outlive it: which stream renders, and whether the
// device is still there to render for.
struct stream_link {
    std::mutex mutex;
    bool ended = false;
    std::uint64_t playing = 0;  // the stream whose callback renders
    std::uint64_t handed_out = 0;
    std::unique_ptr<audio_stream> stream;
    stream_keeping keeping;
};

// The try that got `stream` (or none) is over. A stream that opens takes
// over at once; the one it replaces is let go, and a device that ended
// meanwhile only bars the new one, so that nothing calls into the sound
// library at the end.
void take_over(stream_link& link, std::uint64_t generation, std::unique_ptr<audio_stream> stream) {
    std::unique_ptr<audio_stream> replaced;
    {
        const std::lock_guard<std::mutex> inside(link.mutex);
        link.keeping.trying = false;
        if (!stream) return;
        if (link.ended) {
            stream->close();
            return;
        }
        replaced = std::move(link.stream);
        link.stream = std::move(stream);
        link.playing = generation;
        link.keeping.last_callback_ns = link.keeping.tried_at_ns;
    }
    // Outside the link: the old callback may be waiting for it, and the
    // let-go waits for that callback.
    if (replaced) replaced->let_go();
}

class stream_tone_device final : public tone_device {
public:
    stream_tone_device(sound_platform& os, std::int64_t t0_ns, double amplitude)
        : os_(os),
          link_(std::make_shared<stream_link>()),
          renderer_(t0_ns, tone_sample_rate_hz, tone_latency_ns, tone_buffer_frames, amplitude) {}

    // The streams read the ring and the renderer only while this lives.
    ~stream_tone_device() override {
        std::unique_ptr<audio_stream> stream;
        {
            const std::lock_guard<std::mutex> inside(link_->mutex);
            link_->ended = true;
            stream = std::move(link_->stream);
        }
        if (stream) stream->close();
    }

    bool open() {
        auto stream = os_.open_audio_stream(tone_sample_rate_hz, tone_buffer_frames, fill_for(0));
        if (!stream) return false;
        const std::lock_guard<std::mutex> inside(link_->mutex);
        link_->stream = std::move(stream);
        return true;
    }

    void look_after(std::int64_t now_ns) override {
        std::uint64_t generation = 0;
        {
            const std::lock_guard<std::mutex> inside(link_->mutex);
            const bool lost = link_->stream && link_->stream->lost();
            if (!try_again(link_->keeping, lost, now_ns)) return;
            generation = ++link_->handed_out;
        }
        os_.open_audio_stream_aside(tone_sample_rate_hz, tone_buffer_frames, fill_for(generation),
                                    [link = link_, generation](std::unique_ptr<audio_stream> s) {
                                        take_over(*link, generation, std::move(s));
                                    });
    }

    // The callback comes every buffer, and an event is needed only a latency
    // after its tick: the ticks that have fallen by each callback are in
    // time for it.
    void run_ticks_before_reading(std::function<void()> run_fallen_ticks) override {
        run_fallen_ticks_ = std::move(run_fallen_ticks);
        ticks_given_.store(true, std::memory_order_release);
    }

    void on(std::int64_t note_tick) override { events_.push({note_tick, tone_change::on, 0}); }
    void pitch(std::int64_t note_tick, std::uint16_t divisor) override {
        events_.push({note_tick, tone_change::pitch, divisor});
    }
    void off(std::int64_t note_tick) override { events_.push({note_tick, tone_change::off, 0}); }

private:
    // One stream's callback. Under the link, so that only one stream at a
    // time reads the ring, and none once the device has ended; a stream
    // that another has taken over from gives silence.
    audio_fill fill_for(std::uint64_t generation) {
        return
            [this, link = link_, generation](std::span<std::int16_t> samples, std::int64_t now_ns) {
                const std::lock_guard<std::mutex> inside(link->mutex);
                if (link->ended || link->playing != generation) {
                    std::fill(samples.begin(), samples.end(), std::int16_t{0});
                    return;
                }
                link->keeping.last_callback_ns = now_ns;
                if (ticks_given_.load(std::memory_order_acquire)) run_fallen_ticks_();
                renderer_.render(samples, now_ns, events_);
            };
    }

    sound_platform& os_;
    std::shared_ptr<stream_link> link_;
    tone_event_ring events_;
    tone_renderer renderer_;
    // The callback may already run when the job is given: it looks at the
    // job only once the flag says that it is there.
    std::function<void()> run_fallen_ticks_;
    std::atomic<bool> ticks_given_{false};
};

}  // namespace

bool try_again(stream_keeping& keeping, bool lost, std::int64_t now_ns) {
    if (keeping.last_callback_ns == no_callback_yet) {
        keeping.last_callback_ns = now_ns;
        return false;
    }
    if (keeping.trying || now_ns < keeping.next_try_ns) return false;
    const bool silent_too_long = now_ns - keeping.last_callback_ns > stream_stall_limit_ns;
    if (!lost && !silent_too_long) return false;
    keeping.trying = true;
    keeping.tried_at_ns = now_ns;
    keeping.next_try_ns = now_ns + stream_retry_interval_ns;
    return true;
}

std::unique_ptr<tone_device> open_stream_tone_device(sound_platform& os, std::int64_t t0_ns) {
    return open_stream_tone_device_at(os, t0_ns, default_volume_percent);
}

std::unique_ptr<tone_device> open_stream_tone_device_at(sound_platform& os, std::int64_t t0_ns,
                                                        int volume_percent) {
    auto device = std::make_unique<stream_tone_device>(
        os, t0_ns, default_tone_amplitude * volume_percent / default_volume_percent);
    if (!device->open()) return std::make_unique<silent_tone_device>();
    return device;
}

}  // namespace molpe
