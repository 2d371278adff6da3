// Tone devices that note every change with its note tick, and the sound
// services that hand them out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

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
    std::mutex mutex;  // the clocked device's thread writes while a test reads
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
    // No clock of its own: the ticks run only when the test or the driver
    // looks.
    void run_ticks_before_reading(std::function<void()>) override {}

private:
    tone_log& log_;
};

// A recording device with a clock of its own, as an audio callback has: a
// thread that reads every millisecond and runs the fallen ticks first.
class clocked_recording_device final : public tone_device {
public:
    explicit clocked_recording_device(tone_log& log) : recorder_(log) {}
    ~clocked_recording_device() override {
        stopping_ = true;
        if (reader_.joinable()) reader_.join();
    }
    void on(std::int64_t tick) override { recorder_.on(tick); }
    void pitch(std::int64_t tick, std::uint16_t divisor) override {
        recorder_.pitch(tick, divisor);
    }
    void off(std::int64_t tick) override { recorder_.off(tick); }
    void run_ticks_before_reading(std::function<void()> run_fallen_ticks) override {
        reader_ = std::thread([this, job = std::move(run_fallen_ticks)] {
            while (!stopping_) {
                job();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }

private:
    recording_tone_device recorder_;
    std::atomic<bool> stopping_{false};
    std::thread reader_;
};

// No audio stream opens; recorder() is the device choice that hands out
// recording devices instead, clocked_recorder() the one whose devices run
// the ticks on a clock of their own.
class recording_sound_platform final : public sound_platform {
public:
    tone_log log;
    std::int64_t opened_with_t0_ns = -1;

    tone_device_source recorder() {
        return [this](sound_platform&, std::int64_t t0_ns) -> std::unique_ptr<tone_device> {
            opened_with_t0_ns = t0_ns;
            return std::make_unique<recording_tone_device>(log);
        };
    }
    tone_device_source clocked_recorder() {
        return [this](sound_platform&, std::int64_t) -> std::unique_ptr<tone_device> {
            return std::make_unique<clocked_recording_device>(log);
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
};

}  // namespace molpe::testing
