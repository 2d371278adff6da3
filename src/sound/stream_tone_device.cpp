#include "sound/stream_tone_device.h"

#include <atomic>
#include <functional>

#include "sound/tone_renderer.h"

namespace molpe {

namespace {

class stream_tone_device final : public tone_device {
public:
    stream_tone_device(std::int64_t t0_ns, double amplitude)
        : renderer_(t0_ns, tone_sample_rate_hz, tone_latency_ns, tone_buffer_frames, amplitude) {}

    // The stream reads the ring and the renderer until it is closed.
    ~stream_tone_device() override {
        if (stream_) stream_->close();
    }

    bool open(sound_platform& os) {
        stream_ =
            os.open_audio_stream(tone_sample_rate_hz, tone_buffer_frames,
                                 [this](std::span<std::int16_t> samples, std::int64_t now_ns) {
                                     if (ticks_given_.load(std::memory_order_acquire)) {
                                         run_fallen_ticks_();
                                     }
                                     renderer_.render(samples, now_ns, events_);
                                 });
        return stream_ != nullptr;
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
    tone_event_ring events_;
    tone_renderer renderer_;
    // The callback may already run when the job is given: it looks at the
    // job only once the flag says that it is there.
    std::function<void()> run_fallen_ticks_;
    std::atomic<bool> ticks_given_{false};
    std::unique_ptr<audio_stream> stream_;
};

}  // namespace

std::unique_ptr<tone_device> open_stream_tone_device(sound_platform& os, std::int64_t t0_ns) {
    return open_stream_tone_device_at(os, t0_ns, default_volume_percent);
}

std::unique_ptr<tone_device> open_stream_tone_device_at(sound_platform& os, std::int64_t t0_ns,
                                                        int volume_percent) {
    auto device = std::make_unique<stream_tone_device>(
        t0_ns, default_tone_amplitude * volume_percent / default_volume_percent);
    if (!device->open(os)) return std::make_unique<silent_tone_device>();
    return device;
}

}  // namespace molpe
