// The audio stream on SDL2, loaded at run time in a thread of its own, so
// that a machine without SDL still runs, silent, and a sound server that
// never answers cannot hold the program. SDL is kept off the terminal, the
// signals and standard error.
//
// The device's thread loads SDL and opens the device; the main thread waits
// a bounded time for that. What the callback reads lives in a session that
// the device's thread keeps until the exit. The end bars the callback from
// the program's fill, which takes no more than the fill that is running,
// and makes no call into SDL that could hang: the device plays silence
// until the exit closes it.
#include <SDL2/SDL.h>
#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/posix_sound_platform.h"
#include "platform/posix_threads.h"

namespace molpe {

namespace {

constexpr int mono = 1;
constexpr const char* sdl_library_name = "libSDL2-2.0.so.0";
constexpr const char* alsa_library_name = "libasound.so.2";
// How long the program waits for a device to open before it goes on
// silent; a sound server that answers at all answers well within it.
constexpr std::chrono::milliseconds open_limit{300};
// What the stream asks every server for.
constexpr int stream_latency_ms = 40;
constexpr int ms_per_second = 1000;
constexpr const char* pipewire_driver = "pipewire";

// PipeWire runs its graph in cycles of a power of two frames, and SDL's
// pipewire driver hands the graph one buffer each cycle, whatever the
// cycle's length: a buffer shorter than the cycle leaves a cycle's gap
// every few cycles. So on PipeWire the stream asks for the cycle that
// holds its latency, and its buffer is that cycle.
int pipewire_cycle_frames(int rate_hz) {
    int frames = 1;
    while (frames * ms_per_second < rate_hz * stream_latency_ms) frames *= 2;
    return frames;
}

// libasound prints its complaints about a missing card to standard error.
void say_nothing(const char*, int, const char*, int, const char*, ...) {}
void log_nothing(void*, int, SDL_LogPriority, const char*) {}

// The few functions of SDL that the stream uses.
struct sdl_functions {
    decltype(&SDL_SetHint) set_hint = nullptr;
    decltype(&SDL_LogSetAllPriority) log_set_all_priority = nullptr;
    decltype(&SDL_LogSetOutputFunction) log_set_output_function = nullptr;
    decltype(&SDL_InitSubSystem) init_sub_system = nullptr;
    decltype(&SDL_OpenAudioDevice) open_audio_device = nullptr;
    decltype(&SDL_PauseAudioDevice) pause_audio_device = nullptr;
    decltype(&SDL_CloseAudioDevice) close_audio_device = nullptr;
    decltype(&SDL_GetAudioDeviceStatus) get_audio_device_status = nullptr;
    decltype(&SDL_GetCurrentAudioDriver) get_current_audio_driver = nullptr;
};

template <typename function>
bool resolve(void* library, const char* name, function& into) {
    into = reinterpret_cast<function>(::dlsym(library, name));
    return into != nullptr;
}

// SDL stays loaded until the exit: its threads may still run.
bool load_sdl(sdl_functions& sdl) {
    void* library = ::dlopen(sdl_library_name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    return resolve(library, "SDL_SetHint", sdl.set_hint) &&
           resolve(library, "SDL_LogSetAllPriority", sdl.log_set_all_priority) &&
           resolve(library, "SDL_LogSetOutputFunction", sdl.log_set_output_function) &&
           resolve(library, "SDL_InitSubSystem", sdl.init_sub_system) &&
           resolve(library, "SDL_OpenAudioDevice", sdl.open_audio_device) &&
           resolve(library, "SDL_PauseAudioDevice", sdl.pause_audio_device) &&
           resolve(library, "SDL_CloseAudioDevice", sdl.close_audio_device) &&
           resolve(library, "SDL_GetAudioDeviceStatus", sdl.get_audio_device_status) &&
           resolve(library, "SDL_GetCurrentAudioDriver", sdl.get_current_audio_driver);
}

// SDL's ALSA driver loads the same libasound later, and finds the silent
// printer in place before its first complaint.
void silence_alsa() {
    void* library = ::dlopen(alsa_library_name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    decltype(&snd_lib_error_set_handler) set_handler = nullptr;
    if (resolve(library, "snd_lib_error_set_handler", set_handler)) set_handler(say_nothing);
}

void keep_sdl_quiet(const sdl_functions& sdl) {
    silence_alsa();
    sdl.log_set_all_priority(SDL_NUM_LOG_PRIORITIES);
    sdl.log_set_output_function(log_nothing, nullptr);
    sdl.set_hint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
}

enum class device_phase { opening, opened, failed };

}  // namespace

// One device's thread at a time opens or closes a device in SDL, and while
// an open is still inside SDL (a server that accepts and never answers holds
// it for half a minute) no other starts: each try would leave one more
// thread waiting there.
struct sdl_audio {
    std::mutex calls;
    std::atomic<bool> opening{false};
};

namespace {

struct device_session {
    int rate_hz = 0;
    int frames = 0;
    std::shared_ptr<sdl_audio> audio;
    sdl_functions sdl;
    SDL_AudioDeviceID device = 0;

    std::mutex mutex;
    std::condition_variable changed;
    device_phase phase = device_phase::opening;
    bool abandoned = false;  // the program went on without the device
    // The program took another stream: the device closes once its callback
    // shows that SDL's thread is not stuck inside the server.
    std::atomic<bool> letting_go{false};
    bool safe_to_close = false;
    std::atomic<bool> lost{false};

    // The callback holds this while it fills, so that once the fill is
    // barred, it is never called again.
    std::mutex fill_mutex;
    bool fill_allowed = false;
    audio_fill fill;
};

// A device that SDL found gone still calls back, on a timer of SDL's, so
// the callback is where its loss shows.
void note_loss(device_session& s) {
    if (s.sdl.get_audio_device_status(s.device) == SDL_AUDIO_STOPPED) {
        s.lost.store(true, std::memory_order_relaxed);
    }
}

void offer_close(device_session& s) {
    if (!s.letting_go.load(std::memory_order_acquire)) return;
    const std::lock_guard<std::mutex> inside(s.mutex);
    s.safe_to_close = true;
    s.changed.notify_all();
}

void fill_device(void* session, Uint8* stream, int bytes) {
    auto& s = *static_cast<device_session*>(session);
    note_loss(s);
    const std::unique_lock<std::mutex> filling(s.fill_mutex);
    if (!s.fill_allowed) {
        std::memset(stream, 0, static_cast<std::size_t>(bytes));
        offer_close(s);
        return;
    }
    s.fill(std::span(reinterpret_cast<std::int16_t*>(stream),
                     static_cast<std::size_t>(bytes) / sizeof(std::int16_t)),
           monotonic_now_ns());
}

int frames_on(const sdl_functions& sdl, int rate_hz, int frames) {
    const char* driver = sdl.get_current_audio_driver();
    if (driver != nullptr && std::strcmp(driver, pipewire_driver) == 0) {
        return pipewire_cycle_frames(rate_hz);
    }
    return frames;
}

bool open_device(device_session& s) {
    if (!load_sdl(s.sdl)) return false;
    const std::lock_guard<std::mutex> calling(s.audio->calls);
    keep_sdl_quiet(s.sdl);
    // A failed init leaves SDL's audio as it was; the process's exit is the
    // only cleanup it needs.
    if (s.sdl.init_sub_system(SDL_INIT_AUDIO) != 0) return false;
    SDL_AudioSpec wanted{};
    wanted.freq = s.rate_hz;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = mono;
    wanted.samples = static_cast<Uint16>(frames_on(s.sdl, s.rate_hz, s.frames));
    wanted.callback = fill_device;
    wanted.userdata = &s;
    SDL_AudioSpec got{};
    // SDL converts whatever the device wants; the callback always sees the
    // format asked for. A driver may start without any device, and only the
    // open tells.
    s.device = s.sdl.open_audio_device(nullptr, 0, &wanted, &got, 0);
    if (s.device == 0) return false;
    s.sdl.pause_audio_device(s.device, 0);
    return true;
}

void close_device(device_session& s) {
    const std::lock_guard<std::mutex> calling(s.audio->calls);
    s.sdl.close_audio_device(s.device);
}

// The device's thread. It holds the session until SDL can no longer call
// back into it.
void run_device(std::shared_ptr<device_session> session) {
    device_session& s = *session;
    const bool opened = open_device(s);
    s.audio->opening.store(false, std::memory_order_release);
    std::unique_lock<std::mutex> inside(s.mutex);
    if (!opened || s.abandoned) {
        s.phase = device_phase::failed;
        s.changed.notify_all();
        inside.unlock();
        // An open that came too late is let go again.
        if (opened) close_device(s);
        return;
    }
    s.phase = device_phase::opened;
    s.changed.notify_all();
    // SDL may call back until the process exits, and the session must be
    // there when it does, unless the program lets the device go.
    s.changed.wait(inside, [&s] { return s.safe_to_close; });
    inside.unlock();
    close_device(s);
}

class sdl_audio_stream final : public audio_stream {
public:
    explicit sdl_audio_stream(std::shared_ptr<device_session> session)
        : session_(std::move(session)) {}
    ~sdl_audio_stream() override { close(); }

    // Once this returns, the callback no longer reaches the fill, and the
    // device is silent.
    void close() override {
        const std::lock_guard<std::mutex> filling(session_->fill_mutex);
        session_->fill_allowed = false;
    }
    void let_go() override {
        close();
        session_->letting_go.store(true, std::memory_order_release);
    }
    bool lost() const override { return session_->lost.load(std::memory_order_relaxed); }

private:
    std::shared_ptr<device_session> session_;
};

// libpipewire logs its warnings in colour to standard error, which is the
// terminal, and SDL's log settings do not reach it; it reads its level from
// the environment when SDL loads it. Set before any thread of the program's
// own runs, and only when the user has not chosen a level.
void keep_pipewire_quiet() {
    constexpr int keep_existing = 0;
    ::setenv("PIPEWIRE_DEBUG", "0", keep_existing);
}

// SDL asks each server for one buffer of latency, which PulseAudio splits
// into about 15 ms of buffer and 5 ms at the sink, pipewire-pulse turns into
// a 5.3 ms cycle, and PipeWire into a 20 ms one: too little for a loaded
// machine. The client libraries read their own variables when the stream
// connects, so these ask every path for the stream's latency while SDL's
// buffer stays one callback long. A latency the user chose stays as it is.
// libpulse's target for the whole playback latency. PulseAudio keeps the
// buffer's part of it and gives the sink what it can of the rest, often
// less than asked: a target a little above the latency meant keeps the sum
// near it. Asked for 45 ms it gave 39–43 ms, and 32 ms on a loaded
// machine; asked for 50, 43–47 ms.
constexpr const char* pulse_latency = "PULSE_LATENCY_MSEC";
constexpr int pulse_target_ms = 50;
// pipewire-pulse gives the stream a quarter of that as its cycle, unless
// the stream's least request is as long.
constexpr const char* pipewire_pulse_cycle = "PULSE_PROP_pulse.min.req";
// libpulse merges PULSE_PROP in after the PULSE_PROP_ variables, keeping
// theirs: a cycle the user set there must not be hidden by ours.
constexpr const char* pulse_properties = "PULSE_PROP";
constexpr const char* pipewire_pulse_cycle_key = "pulse.min.req";
// libpipewire's node latency, for a stream of its own.
constexpr const char* pipewire_latency = "PIPEWIRE_LATENCY";

bool user_chose(const char* name) { return std::getenv(name) != nullptr; }

void ask_for(const char* name, const std::string& value) {
    constexpr int keep_existing = 0;
    ::setenv(name, value.c_str(), keep_existing);
}

void ask_for_stream_latency(int rate_hz) {
    const std::string per_rate = "/" + std::to_string(rate_hz);
    const std::string cycle =
        std::to_string(rate_hz * stream_latency_ms / ms_per_second) + per_rate;
    if (!user_chose(pipewire_latency)) {
        ask_for(pipewire_latency, std::to_string(pipewire_cycle_frames(rate_hz)) + per_rate);
    }
    if (user_chose(pulse_latency)) return;
    ask_for(pulse_latency, std::to_string(pulse_target_ms));
    const char* properties = std::getenv(pulse_properties);
    if (properties == nullptr || std::strstr(properties, pipewire_pulse_cycle_key) == nullptr) {
        ask_for(pipewire_pulse_cycle, cycle);
    }
}

// Opens a device on a thread of its own, and waits a bounded time for it.
std::unique_ptr<audio_stream> open_stream(const std::shared_ptr<sdl_audio>& audio, int rate_hz,
                                          int frames, audio_fill fill) {
    if (audio->opening.exchange(true, std::memory_order_acq_rel)) return nullptr;
    auto session = std::make_shared<device_session>();
    session->rate_hz = rate_hz;
    session->frames = frames;
    session->audio = audio;
    session->fill = std::move(fill);
    const auto deadline = std::chrono::steady_clock::now() + open_limit;
    {
        // SDL's threads start from this one, with its mask.
        const main_thread_signals_blocked blocked;
        std::thread(run_device, session).detach();
    }
    device_session& s = *session;
    std::unique_lock<std::mutex> inside(s.mutex);
    s.changed.wait_until(inside, deadline, [&s] { return s.phase != device_phase::opening; });
    if (s.phase != device_phase::opened) {
        s.abandoned = true;
        return nullptr;
    }
    inside.unlock();
    {
        const std::lock_guard<std::mutex> filling(s.fill_mutex);
        s.fill_allowed = true;
    }
    return std::make_unique<sdl_audio_stream>(std::move(session));
}

// The variables are read by the client libraries on other threads: they
// are set here, before the open's thread starts, and stay as they are after
// the first open.
void prepare_environment(int rate_hz) {
    keep_pipewire_quiet();
    ask_for_stream_latency(rate_hz);
}

}  // namespace

posix_sound_platform::posix_sound_platform() : sdl_(std::make_shared<sdl_audio>()) {}

std::unique_ptr<audio_stream> posix_sound_platform::open_audio_stream(int rate_hz, int frames,
                                                                      audio_fill fill) {
    prepare_environment(rate_hz);
    return open_stream(sdl_, rate_hz, frames, std::move(fill));
}

// A stream is opened on the side only to take over from one that opened
// here, so the environment is prepared already, and other threads than this
// one may read it.
void posix_sound_platform::open_audio_stream_aside(int rate_hz, int frames, audio_fill fill,
                                                   audio_stream_opened opened) {
    const main_thread_signals_blocked blocked;
    std::thread([audio = sdl_, rate_hz, frames, fill = std::move(fill),
                 opened = std::move(opened)]() mutable {
        opened(open_stream(audio, rate_hz, frames, std::move(fill)));
    }).detach();
}

}  // namespace molpe
