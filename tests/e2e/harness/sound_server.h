// A sound server of the test's own: PulseAudio, or PipeWire with WirePlumber
// on a private session bus, with a 48 kHz mono null sink, in a folder and
// on sockets that no other test shares. It records what reaches the sink,
// can be stopped and started again, and says what latency a stream got.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "background_process.h"
#include "scratch_file.h"

namespace molpe::e2e {

enum class server_path {
    pulseaudio,      // PulseAudio, and SDL's pulseaudio driver
    pipewire_pulse,  // PipeWire, and SDL's pulseaudio driver through pipewire-pulse
    pipewire,        // PipeWire, and SDL's own pipewire driver
};
const char* name_of(server_path path);

// Whether another client already plays to the sink, silence with a long
// latency, when molpe comes: then the server's clock and, on PipeWire, the
// graph's cycle are set before molpe's stream joins them.
enum class server_start { cold, warm };
const char* name_of(server_start start);

class sound_server {
public:
    // Starts the daemons and waits until the sink is there; throws when
    // they do not come up.
    explicit sound_server(server_path path, server_start how = server_start::cold);
    ~sound_server();
    sound_server(const sound_server&) = delete;
    sound_server& operator=(const sound_server&) = delete;

    // The server alone (the session bus stays), each daemon by its pid;
    // a warm server's other client goes with it and comes back with it.
    void stop();
    void start();

    // What molpe needs in its environment to play on this server, by the
    // path's own driver.
    void add_client_environment(std::vector<std::string>& environment) const;

    // Recording what reaches the sink, into a file of its own; a recording
    // ends with the server, or when the next starts.
    void start_recording();
    // The samples recorded so far.
    std::vector<std::int16_t> recorded() const;
    std::size_t recorded_samples() const;
    // How far the recording may lag what the sink plays.
    int recorder_latency_ms() const;

    // The playback stream's latency in ms, as the server states it: the
    // buffer's and the sink's on PulseAudio (the most of a few readings),
    // the node's on PipeWire; nullopt while there is no stream.
    std::optional<double> stream_latency_ms() const;

    // Whether a client's playback stream is there (on PipeWire, through
    // pipewire-pulse, whichever way the client came), the warm server's
    // other client aside.
    bool has_playback_stream() const;

    // The daemons' logs, for a failure's message.
    std::string logs() const;

private:
    void start_bus();
    void start_pulseaudio();
    void start_pipewire();
    void start_other_client();
    bool ready() const;
    std::optional<double> latency_now_ms() const;
    std::vector<std::string> environment() const;
    std::string socket() const;

    server_path path_;
    server_start start_;
    scratch_folder folder_;
    std::unique_ptr<background_process> bus_;
    std::vector<std::unique_ptr<background_process>> daemons_;
    std::unique_ptr<background_process> recorder_;
    std::unique_ptr<background_process> other_client_;
    int recordings_ = 0;
};

}  // namespace molpe::e2e
