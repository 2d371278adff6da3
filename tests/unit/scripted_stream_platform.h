// A platform whose one audio stream is driven by the test: it keeps the fill
// to call by hand and notes whether the stream was closed. Without `opens`,
// no stream opens. The opens on the side wait, each in `aside`, until the
// test ends them with finish_aside_open.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "platform/sound_platform.h"

namespace molpe::testing {

class scripted_stream_platform final : public sound_platform {
public:
    bool opens = true;
    int rate_hz = 0;
    int frames = 0;
    audio_fill fill;
    bool closed = false;
    bool let_go = false;
    // What the first stream's lost() says.
    bool lost = false;

    // A stream opened on the side: its own fill and what became of it.
    struct aside_stream {
        audio_fill fill;
        audio_stream_opened opened;
        bool finished = false;
        bool closed = false;
        bool let_go = false;
        bool lost = false;
    };
    std::deque<aside_stream> aside;

    class stream final : public audio_stream {
    public:
        explicit stream(scripted_stream_platform& os) : os_(os) {}
        void close() override {
            os_.closed = true;
            os_.fill = nullptr;
        }
        void let_go() override {
            close();
            os_.let_go = true;
        }
        bool lost() const override { return os_.lost; }

    private:
        scripted_stream_platform& os_;
    };

    class side_stream final : public audio_stream {
    public:
        explicit side_stream(aside_stream& record) : record_(record) {}
        void close() override { record_.closed = true; }
        void let_go() override {
            record_.closed = true;
            record_.let_go = true;
        }
        bool lost() const override { return record_.lost; }

    private:
        aside_stream& record_;
    };

    void open_audio_stream_aside(int, int, audio_fill filler, audio_stream_opened opened) override {
        aside.push_back({std::move(filler), std::move(opened)});
    }
    // The try numbered `index` ends: with a stream, or none.
    void finish_aside_open(std::size_t index, bool with_stream) {
        aside_stream& record = aside.at(index);
        record.finished = true;
        record.opened(with_stream ? std::make_unique<side_stream>(record) : nullptr);
    }

    std::unique_ptr<audio_stream> open_audio_stream(int rate, int frame_count,
                                                    audio_fill filler) override {
        if (!opens) return nullptr;
        rate_hz = rate;
        frames = frame_count;
        fill = std::move(filler);
        return std::make_unique<stream>(*this);
    }
};

}  // namespace molpe::testing
