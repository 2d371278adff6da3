// The audio stream on SDL2. SDL is kept off the terminal, the signals and
// standard error.
#include <SDL2/SDL.h>
#include <alsa/asoundlib.h>

#include "platform/posix_sound_platform.h"
#include "platform/posix_threads.h"

namespace molpe {

namespace {

constexpr int mono = 1;

// libasound prints its complaints about a missing card to standard error.
void say_nothing(const char*, int, const char*, int, const char*, ...) {}
void log_nothing(void*, int, SDL_LogPriority, const char*) {}

class sdl_audio_stream final : public audio_stream {
public:
    explicit sdl_audio_stream(audio_fill fill) : fill_(std::move(fill)) {}

    // Closing the device itself would also wait out two buffers of audio
    // that nobody wants (20 ms) before the process could exit, and the exit
    // closes it anyway.
    ~sdl_audio_stream() override { close(); }

    bool open(int rate_hz, int frames) {
        SDL_AudioSpec wanted{};
        wanted.freq = rate_hz;
        wanted.format = AUDIO_S16SYS;
        wanted.channels = mono;
        wanted.samples = static_cast<Uint16>(frames);
        wanted.callback = &sdl_audio_stream::fill;
        wanted.userdata = this;
        SDL_AudioSpec got{};
        // SDL converts whatever the device wants; the callback always sees
        // the format asked for.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &got, 0);
        if (device_ == 0) return false;
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }

    // Paused, the device is silent at once and the callback never runs again.
    void close() override {
        if (device_ != 0) SDL_PauseAudioDevice(device_, 1);
    }

private:
    static void fill(void* self, Uint8* stream, int bytes) {
        auto& opened = *static_cast<sdl_audio_stream*>(self);
        const std::span<std::int16_t> samples(
            reinterpret_cast<std::int16_t*>(stream),
            static_cast<std::size_t>(bytes) / sizeof(std::int16_t));
        opened.fill_(samples, monotonic_now_ns());
    }

    audio_fill fill_;
    SDL_AudioDeviceID device_ = 0;
};

void keep_sdl_quiet() {
    snd_lib_error_set_handler(say_nothing);
    SDL_LogSetAllPriority(SDL_NUM_LOG_PRIORITIES);
    SDL_LogSetOutputFunction(log_nothing, nullptr);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
}

}  // namespace

std::unique_ptr<audio_stream> posix_sound_platform::open_audio_stream(int rate_hz, int frames,
                                                                      audio_fill fill) {
    keep_sdl_quiet();
    // SDL's threads start with every signal blocked.
    const signals_blocked blocked;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    auto stream = std::make_unique<sdl_audio_stream>(std::move(fill));
    // A driver may start without any device, and only the open tells.
    if (!stream->open(rate_hz, frames)) return nullptr;
    return stream;
}

}  // namespace molpe
