/*
 * Runs a private sound server as child processes, records what its sink plays into raw files, and
 * reads stream latency from the text that the server's tools print. The constructor writes the
 * folders and the sink's configuration first, then starts the bus where PipeWire needs one, and
 * the daemons last. Daemons, tools and recorders all get their sockets and folders from
 * environment(), which keeps them on the same server. Starting polls until the effect can be seen
 * and throws with the logs after a limit. stop() leaves the folder, the bus and the recordings, so
 * start() can follow it.
 */
#include "sound_server.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace molpe::e2e {

namespace {

constexpr const char* sink_name = "molpe_sink";
constexpr int sample_rate_hz = 48000;
constexpr std::size_t bytes_per_sample = 2;
constexpr std::chrono::milliseconds come_up_limit{15'000};
constexpr std::chrono::milliseconds check_interval{50};
constexpr double us_per_ms = 1000;
// The warm server's other client, by the name it gives the server, so that
// its stream is told from molpe's.
constexpr const char* other_client_name = "molpe_other_client";
// Its latencies: PipeWire's longest cycle, and what a player of long
// buffers asks PulseAudio for.
constexpr int other_client_pipewire_frames = 2048;
constexpr int other_client_pulseaudio_ms = 100;

// The null sink of PipeWire, as a fragment of its configuration.
constexpr const char* pipewire_sink =
    "context.objects = [ { factory = adapter args = { factory.name = support.null-audio-sink "
    "node.name = molpe_sink media.class = Audio/Sink audio.position = [ MONO ] "
    "audio.rate = 48000 object.linger = true } } ]\n";

// Makes one level only, so callers create parents first. A folder that already exists is no error.
// Mode 0700 is what the XDG rules ask of a runtime folder.
void make_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::runtime_error("mkdir " + path + ": " + std::strerror(errno));
    }
}

// The first number after `key` on each line that has it.
std::vector<double> numbers_after(const std::string& text, const std::string& key) {
    std::vector<double> numbers;
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        const std::size_t digits = text.find_first_of("0123456789", at + key.size());
        // stod stops at the first character that cannot belong to the number, so "Buffer Latency:
        // 20000 usec" gives 20000.
        if (digits != std::string::npos) numbers.push_back(std::stod(text.substr(digits)));
    }
    return numbers;
}

// The objects that `pactl list sink-inputs` or `pw-dump` lists, each from
// its start marker to the next, but those that the other client made.
std::vector<std::string> objects_not_of_other_client(const std::string& text,
                                                     std::string_view marker) {
    std::vector<std::string> objects;
    for (std::size_t at = text.find(marker); at != std::string::npos;) {
        const std::size_t next = text.find(marker, at + 1);
        // For the last object next is npos; the huge count is cut off by substr at the end of the
        // text, and the loop then ends.
        std::string object = text.substr(at, next - at);
        if (object.find(other_client_name) == std::string::npos) objects.push_back(object);
        at = next;
    }
    return objects;
}

}  // namespace

const char* name_of(server_start start) { return start == server_start::warm ? "warm" : "cold"; }

const char* name_of(server_path path) {
    switch (path) {
        case server_path::pulseaudio:
            return "pulseaudio";
        case server_path::pipewire_pulse:
            return "pipewire_pulse";
        case server_path::pipewire:
            return "pipewire";
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return "";
}

sound_server::sound_server(server_path path, server_start how) : path_(path), start_(how) {
    make_folder(folder_.file("run"));
    make_folder(folder_.file("config"));
    make_folder(folder_.file("config/pipewire"));
    make_folder(folder_.file("config/pipewire/pipewire.conf.d"));
    // The temporary stream is closed at the end of this statement, so the fragment is complete on
    // disk before PipeWire starts and reads its configuration.
    std::ofstream(folder_.file("config/pipewire/pipewire.conf.d/molpe-sink.conf")) << pipewire_sink;
    // The bus is started here and not in start(), so that it outlives a stop() and start() of the
    // server.
    if (path_ != server_path::pulseaudio) start_bus();
    start();
}

sound_server::~sound_server() {
    // The daemons go before the bus they are connected to. folder_ is destroyed after this body,
    // so its files and sockets are not removed while the processes are still being ended.
    stop();
    bus_.reset();
}

// Built anew on each call from the clean environment. HOME and XDG_CONFIG_HOME point into the
// scratch folder, so the user's own sound configuration plays no part in the run.
std::vector<std::string> sound_server::environment() const {
    std::vector<std::string> environment = clean_environment();
    set_variable(environment, "HOME", folder_.path());
    set_variable(environment, "XDG_RUNTIME_DIR", folder_.file("run"));
    set_variable(environment, "XDG_CONFIG_HOME", folder_.file("config"));
    // pipewire-pulse would take it for the folder of its socket.
    if (path_ == server_path::pulseaudio) {
        set_variable(environment, "PULSE_RUNTIME_PATH", folder_.file("run"));
    }
    set_variable(environment, "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder_.file("run/bus"));
    set_variable(environment, "PULSE_SERVER", "unix:" + socket());
    return environment;
}

// pipewire-pulse chooses pulse/native under XDG_RUNTIME_DIR by itself, so that path must match its
// rule; PulseAudio is told its path by start_pulseaudio().
std::string sound_server::socket() const {
    return path_ == server_path::pulseaudio ? folder_.file("run/native")
                                            : folder_.file("run/pulse/native");
}

// --nofork keeps the daemon in the process that was started, so ending that process ends the bus.
// The address must stay the same as DBUS_SESSION_BUS_ADDRESS in environment().
void sound_server::start_bus() {
    bus_ = std::make_unique<background_process>(
        std::vector<std::string>{find_program("dbus-daemon"), "--session", "--nofork",
                                 "--address=unix:path=" + folder_.file("run/bus")},
        environment());
}

// -n skips the default startup script, so the two modules loaded here are the whole setup. The
// idle time of -1 keeps the server up while no client is connected, and --daemonize=no keeps it
// the direct child.
void sound_server::start_pulseaudio() {
    daemons_.push_back(std::make_unique<background_process>(
        std::vector<std::string>{
            find_program("pulseaudio"), "--daemonize=no", "--exit-idle-time=-1", "-n",
            "--disallow-exit",
            std::string("--load=module-null-sink sink_name=") + sink_name +
                " rate=48000 channels=1 format=s16le",
            "--load=module-native-protocol-unix socket=" + socket() + " auth-anonymous=1"},
        environment()));
}

// WirePlumber and pipewire-pulse connect to PipeWire once, as they start:
// its socket must be there first.
void sound_server::start_pipewire() {
    daemons_.push_back(std::make_unique<background_process>(
        std::vector<std::string>{find_program("pipewire")}, environment()));
    const std::string pipewire_socket = folder_.file("run/pipewire-0");
    const auto deadline = std::chrono::steady_clock::now() + come_up_limit;
    struct stat about {};
    while (::stat(pipewire_socket.c_str(), &about) != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("PipeWire made no socket:\n" + logs());
        }
        std::this_thread::sleep_for(check_interval);
    }
    // This order matters to stop(), which takes daemons off the back of the list.
    for (const char* daemon : {"wireplumber", "pipewire-pulse"}) {
        daemons_.push_back(std::make_unique<background_process>(
            std::vector<std::string>{find_program(daemon)}, environment()));
    }
}

void sound_server::start() {
    if (path_ == server_path::pulseaudio) {
        start_pulseaudio();
    } else {
        start_pipewire();
    }
    // This limit is counted apart from the socket wait in start_pipewire() and the wait for the
    // other client. A warm PipeWire start can therefore take about 3 × 15 = 45 seconds before it
    // gives up.
    const auto deadline = std::chrono::steady_clock::now() + come_up_limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error(std::string(name_of(path_)) + " did not come up:\n" + logs());
        }
        std::this_thread::sleep_for(check_interval);
    }
    // The client names the sink as its target, so it may start only once ready() has seen that
    // sink.
    if (start_ == server_start::warm) start_other_client();
}

// Silence, on the path's own tool, until the server goes; the server counts
// as warm once the stream is there.
void sound_server::start_other_client() {
    std::string command;
    if (path_ == server_path::pulseaudio) {
        command =
            find_program("pacat") + " --playback -d " + sink_name +
            " --raw --format=s16le --rate=48000 --channels=1 --client-name=" + other_client_name +
            " --latency-msec=" + std::to_string(other_client_pulseaudio_ms);
    } else {
        // 2048 frames at 48000 Hz are about 42.7 ms. Both PipeWire paths use this tool; only
        // molpe's own driver differs between them.
        command = find_program("pw-cat") + " --playback --target " + sink_name +
                  " -P '{ application.name = " + other_client_name +
                  " }' --latency=" + std::to_string(other_client_pipewire_frames) +
                  " --rate 48000 --channels 1 --format s16 -";
    }
    // The shell is needed for the redirection and for the quotes around the properties. exec then
    // puts the tool in the shell's place, so ending the process ends the tool itself and leaves no
    // orphan behind.
    other_client_ = std::make_unique<background_process>(
        std::vector<std::string>{find_program("sh"), "-c", "exec " + command + " < /dev/zero"},
        environment());
    const auto deadline = std::chrono::steady_clock::now() + come_up_limit;
    const auto plays = [&] {
        // pactl serves the PipeWire paths too, because pipewire-pulse answers it there.
        const std::string inputs =
            run_command({find_program("pactl"), "list", "sink-inputs"}, environment()).output;
        return inputs.find(other_client_name) != std::string::npos;
    };
    while (!plays()) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the other client does not play:\n" + logs());
        }
        std::this_thread::sleep_for(check_interval);
    }
}

// The sink is there, and on PipeWire the session manager has found it, so
// that a stream is linked to it at once.
bool sound_server::ready() const {
    const command_result sinks =
        run_command({find_program("pactl"), "list", "short", "sinks"}, environment());
    // While the server does not accept connections yet, pactl fails; that means "not ready" and
    // the caller tries again.
    if (sinks.status != exited_with(0) || sinks.output.find(sink_name) == std::string::npos) {
        return false;
    }
    if (path_ == server_path::pulseaudio) return true;
    const command_result info = run_command({find_program("pactl"), "info"}, environment());
    return info.output.find(std::string("Default Sink: ") + sink_name) != std::string::npos;
}

// Clients go before the server they are connected to. A second call finds nothing to end, so the
// destructor may follow an explicit stop().
void sound_server::stop() {
    recorder_.reset();
    other_client_.reset();
    // The last started first: pipewire-pulse and WirePlumber before PipeWire.
    while (!daemons_.empty()) daemons_.pop_back();
}

void sound_server::add_client_environment(std::vector<std::string>& environment) const {
    // Only these two are copied, so HOME and the other entries of the caller's environment stay as
    // they were.
    for (const char* name : {"XDG_RUNTIME_DIR", "PULSE_SERVER"}) {
        for (const std::string& entry : this->environment()) {
            // rfind with position 0 tests the start of the entry only. For "PULSE_SERVER=unix:/x"
            // the substr below then skips the name and the equals sign and leaves "unix:/x".
            if (entry.rfind(std::string(name) + "=", 0) == 0) {
                set_variable(environment, name, entry.substr(std::strlen(name) + 1));
            }
        }
    }
    set_variable(environment, "SDL_AUDIODRIVER",
                 path_ == server_path::pipewire ? "pipewire" : "pulseaudio");
}

void sound_server::start_recording() {
    // The old recorder must end before the number goes up, as recorded() and recorded_samples()
    // look only at the file with the current number.
    recorder_.reset();
    const std::string file = folder_.file("recording" + std::to_string(++recordings_) + ".raw");
    std::string command;
    if (path_ == server_path::pulseaudio) {
        command = find_program("parec") + " -d " + sink_name +
                  ".monitor --raw --format=s16le --rate=48000 --channels=1 --latency-msec=" +
                  std::to_string(recorder_latency_ms());
    } else {
        // stream.capture.sink makes the tool capture what the sink plays; on PulseAudio the sink's
        // ".monitor" source does the same.
        command = find_program("pw-record") + " --target " + sink_name +
                  " -P '{ stream.capture.sink = true }' --latency=" +
                  std::to_string(recorder_latency_ms()) +
                  "ms --rate 48000 "
                  "--channels 1 --format s16 -";
    }
    recorder_ = std::make_unique<background_process>(
        std::vector<std::string>{find_program("sh"), "-c", "exec " + command + " > " + file},
        environment());
    // PulseAudio's monitor takes about a second to give its first silence.
    const auto deadline = std::chrono::steady_clock::now() + come_up_limit;
    // Returning only after the first sample means that sound played from now on finds the recorder
    // running.
    while (recorded_samples() == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the recording does not start:\n" + logs());
        }
        std::this_thread::sleep_for(check_interval);
    }
}

// PipeWire runs its whole graph at the shortest latency that a node asks
// for: a recorder that asked for less than the stream would make every
// cycle shorter than the one the stream is heard in.
int sound_server::recorder_latency_ms() const {
    constexpr int pulseaudio_recorder_ms = 10;
    constexpr int pipewire_recorder_ms = 40;
    return path_ == server_path::pulseaudio ? pulseaudio_recorder_ms : pipewire_recorder_ms;
}

std::vector<std::int16_t> sound_server::recorded() const {
    const std::string bytes =
        file_contents(folder_.file("recording" + std::to_string(recordings_) + ".raw"));
    // The division drops half a sample that the recorder may just be writing: 5 bytes give 2
    // samples, and memcpy then copies 4 bytes. Before the first recording the file does not exist
    // and the result is empty.
    std::vector<std::int16_t> samples(bytes.size() / bytes_per_sample);
    std::memcpy(samples.data(), bytes.data(), samples.size() * bytes_per_sample);
    return samples;
}

std::size_t sound_server::recorded_samples() const {
    struct stat about {};
    const std::string file = folder_.file("recording" + std::to_string(recordings_) + ".raw");
    // Asks for the size alone, which keeps polling cheap however long the recording grows. No file
    // yet counts as no samples.
    if (::stat(file.c_str(), &about) != 0) return 0;
    return static_cast<std::size_t>(about.st_size) / bytes_per_sample;
}

std::optional<double> sound_server::stream_latency_ms() const {
    // The buffer fills by one callback and drains until the next: what it
    // holds just after a fill is the latency the stream got.
    constexpr int readings = 8;
    constexpr auto apart = std::chrono::milliseconds(37);
    std::optional<double> most;
    // The sleeps alone take 8 × 37 = 296 ms, so a call blocks at least that long. Readings without
    // a value are passed over; nullopt comes back only when all eight had none.
    for (int i = 0; i < readings; ++i) {
        const std::optional<double> now = latency_now_ms();
        if (now && (!most || *now > *most)) most = now;
        std::this_thread::sleep_for(apart);
    }
    return most;
}

std::optional<double> sound_server::latency_now_ms() const {
    if (path_ == server_path::pulseaudio) {
        const std::vector<std::string> inputs = objects_not_of_other_client(
            run_command({find_program("pactl"), "list", "sink-inputs"}, environment()).output,
            "Sink Input #");
        // With two streams it would be unclear whose latency is meant, so anything but exactly one
        // gives no value.
        if (inputs.size() != 1) return std::nullopt;
        const auto buffer = numbers_after(inputs[0], "Buffer Latency:");
        const auto sink = numbers_after(inputs[0], "Sink Latency:");
        if (buffer.size() != 1 || sink.size() != 1) return std::nullopt;
        // pactl states microseconds: a buffer of 20000 and a sink of 5000 make 25 ms.
        return (buffer[0] + sink[0]) / us_per_ms;
    }
    // The playback stream's node, among the objects that pw-dump lists:
    // "node.latency": "1920/48000".
    const std::string dump = run_command({find_program("pw-dump")}, environment()).output;
    constexpr std::string_view object_type = "\"type\": \"PipeWire:Interface:";
    constexpr std::string_view node_type = "\"type\": \"PipeWire:Interface:Node\"";
    constexpr std::string_view playback = "\"media.class\": \"Stream/Output/Audio\"";
    constexpr std::string_view latency_key = "\"node.latency\": \"";
    // Each piece starts at a type line, since object_type is the common beginning of all of them.
    // A node is thus recognised by the start of its piece, and the first playback node with a
    // latency decides.
    for (const std::string& object : objects_not_of_other_client(dump, object_type)) {
        if (object.rfind(node_type, 0) != 0) continue;
        const std::size_t latency = object.find(latency_key);
        if (object.find(playback) == std::string::npos || latency == std::string::npos) continue;
        const std::size_t value = latency + latency_key.size();
        // stod stops at the slash, and the rate is read from behind it: "1920/48000" gives 1920 /
        // 48000 × 1000 = 40 ms.
        const double frames = std::stod(object.substr(value));
        const double rate = std::stod(object.substr(object.find('/', value) + 1));
        return frames / rate * us_per_ms;
    }
    return std::nullopt;
}

bool sound_server::has_playback_stream() const {
    const command_result inputs =
        run_command({find_program("pactl"), "list", "sink-inputs"}, environment());
    // A pactl that fails reads as no stream, so false can also mean that the server is down.
    return inputs.status == exited_with(0) &&
           !objects_not_of_other_client(inputs.output, "Sink Input #").empty();
}

// Covers only processes that are held now: after stop() the result is empty, so a failure's
// message must be put together before it.
std::string sound_server::logs() const {
    std::string all;
    for (const auto& daemon : daemons_) all += daemon->log();
    if (recorder_) all += recorder_->log();
    if (other_client_) all += other_client_->log();
    return all;
}

}  // namespace molpe::e2e
