// The tone device on SDL2 audio. SDL is kept off the terminal, the signals
// and standard error; when no device opens, the silent device stands in.
#include <SDL2/SDL.h>
#include <alsa/asoundlib.h>
#include <signal.h>

#include <ctime>

#include "platform/posix_sound_platform.h"
#include "platform/tone_renderer.h"

namespace molpe {

namespace {

// A whole number of milliseconds: SDL's disk driver then keeps pace with
// the wall clock.
constexpr int buffer_frames = 480;
constexpr int mono = 1;

std::int64_t monotonic_now_ns() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * ns_per_second + now.tv_nsec;
}

// libasound prints its complaints about a missing card to standard error.
void say_nothing(const char*, int, const char*, int, const char*, ...) {}
void log_nothing(void*, int, SDL_LogPriority, const char*) {}

class sdl_tone_device final : public tone_device {
public:
    explicit sdl_tone_device(std::int64_t t0_ns)
        : renderer_(t0_ns, tone_sample_rate_hz, tone_latency_ns) {}

    // The device goes only at the end of the program. Paused, it is silent
    // at once and the callback never runs again; closing it would also wait
    // out two buffers of audio that nobody wants (20 ms) before the process
    // could exit, and the exit closes it anyway.
    ~sdl_tone_device() override {
        if (device_ != 0) SDL_PauseAudioDevice(device_, 1);
    }

    bool open() {
        SDL_AudioSpec wanted{};
        wanted.freq = tone_sample_rate_hz;
        wanted.format = AUDIO_S16SYS;
        wanted.channels = mono;
        wanted.samples = buffer_frames;
        wanted.callback = &sdl_tone_device::fill;
        wanted.userdata = this;
        SDL_AudioSpec got{};
        // SDL converts whatever the device wants; the callback always sees
        // the format asked for.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &got, 0);
        if (device_ == 0) return false;
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }

    void on(std::int64_t note_tick) override { events_.push({note_tick, tone_change::on, 0}); }
    void pitch(std::int64_t note_tick, std::uint16_t divisor) override {
        events_.push({note_tick, tone_change::pitch, divisor});
    }
    void off(std::int64_t note_tick) override { events_.push({note_tick, tone_change::off, 0}); }

private:
    static void fill(void* self, Uint8* stream, int bytes) {
        auto& device = *static_cast<sdl_tone_device*>(self);
        const std::span<std::int16_t> samples(
            reinterpret_cast<std::int16_t*>(stream),
            static_cast<std::size_t>(bytes) / sizeof(std::int16_t));
        device.renderer_.render(samples, monotonic_now_ns(), device.events_);
    }

    tone_event_ring events_;
    tone_renderer renderer_;
    SDL_AudioDeviceID device_ = 0;
};

// SDL's threads start with every signal blocked, so that the end signals
// stay with the main thread.
class signals_blocked {
public:
    signals_blocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before_);
    }
    ~signals_blocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    signals_blocked(const signals_blocked&) = delete;
    signals_blocked& operator=(const signals_blocked&) = delete;

private:
    sigset_t before_{};
};

void keep_sdl_quiet() {
    snd_lib_error_set_handler(say_nothing);
    SDL_LogSetAllPriority(SDL_NUM_LOG_PRIORITIES);
    SDL_LogSetOutputFunction(log_nothing, nullptr);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
}

}  // namespace

std::unique_ptr<tone_device> posix_sound_platform::open_tone_device(std::int64_t t0_ns) {
    keep_sdl_quiet();
    const signals_blocked blocked;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return std::make_unique<silent_tone_device>();
    }
    auto device = std::make_unique<sdl_tone_device>(t0_ns);
    // A driver may start without any device, and only the open tells.
    if (!device->open()) return std::make_unique<silent_tone_device>();
    return device;
}

}  // namespace molpe
