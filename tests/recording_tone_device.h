// A tone device that notes every change with its note tick, and the sound
// services that hand it out (with no tick thread, or the real one).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "platform/posix_sound_platform.h"
#include "platform/sound_platform.h"
#include "sound/tone_device.h"

namespace molpe::testing {

enum class change { on, pitch, off };

struct tone_change {
    std::int64_t tick;
    change what;
    std::uint16_t divisor = 0;

    friend bool operator==(const tone_change&, const tone_change&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const tone_change& c) {
    const char* names[] = {"on", "pitch", "off"};
    out << names[static_cast<int>(c.what)] << '@' << c.tick;
    if (c.what == change::pitch) out << '/' << c.divisor;
    return out;
}

// Outlives the devices: the end closes them before a test looks.
struct tone_log {
    std::mutex mutex;  // the tick thread writes while a test reads
    std::vector<tone_change> changes;
    int devices_open = 0;

    void note(const tone_change& c) {
        std::lock_guard<std::mutex> inside(mutex);
        changes.push_back(c);
    }
    std::vector<tone_change> copy() {
        std::lock_guard<std::mutex> inside(mutex);
        return changes;
    }
};

class recording_tone_device final : public tone_device {
public:
    explicit recording_tone_device(tone_log& log) : log_(log) { ++log_.devices_open; }
    ~recording_tone_device() override { --log_.devices_open; }

    void on(std::int64_t tick) override { log_.note({tick, change::on}); }
    void pitch(std::int64_t tick, std::uint16_t divisor) override {
        log_.note({tick, change::pitch, divisor});
    }
    void off(std::int64_t tick) override { log_.note({tick, change::off}); }

private:
    tone_log& log_;
};

// threaded: the real tick thread; otherwise the ticks run only when the
// test or the driver looks. No audio stream opens; recorder() is the device
// choice that hands out recording devices instead.
class recording_sound_platform final : public sound_platform {
public:
    explicit recording_sound_platform(bool threaded = false) : threaded_(threaded) {}

    tone_log log;
    std::int64_t opened_with_t0_ns = -1;

    tone_device_source recorder() {
        return [this](sound_platform&, std::int64_t t0_ns) -> std::unique_ptr<tone_device> {
            opened_with_t0_ns = t0_ns;
            return std::make_unique<recording_tone_device>(log);
        };
    }
    int stream_opens = 0;
    // When set, what it holds as the first stream opens: the program's
    // output so far, say.
    const std::string* watched = nullptr;
    std::string watched_at_first_open;
    std::unique_ptr<audio_stream> open_audio_stream(int, int, audio_fill) override {
        if (stream_opens == 0 && watched != nullptr) watched_at_first_open = *watched;
        ++stream_opens;
        return nullptr;
    }
    int threads_started = 0;
    std::unique_ptr<deadline_thread> start_deadline_thread(
        std::function<std::int64_t()> job) override {
        ++threads_started;
        if (!threaded_) return nullptr;
        return real_.start_deadline_thread(std::move(job));
    }

private:
    bool threaded_;
    posix_sound_platform real_;
};

}  // namespace molpe::testing
