#include <cstdint>
#include <vector>

#include "generator/generator.h"
#include "platform/posix_platform.h"
#include "startup/environment.h"

namespace {

// Until the console takes over, the stream goes to standard output as it is,
// in buffered writes, and nothing is polled.
class direct_output final : public molpe::generator_io {
public:
    explicit direct_output(molpe::platform& os) : os_(os) {}

    molpe::key_result poll_key() override { return {}; }
    void play_tone(std::int16_t, float) override {}
    void set_foreground(int) override {}

    void write_text(std::span<const std::uint8_t> text) override {
        constexpr std::size_t flush_bytes = 4096;
        pending_.insert(pending_.end(), text.begin(), text.end());
        if (pending_.size() >= flush_bytes) flush();
    }

    [[noreturn]] void end_program() override {
        flush();
        os_.exit(0);
        __builtin_unreachable();
    }

private:
    void flush() {
        os_.write_bytes(molpe::std_handle::output, pending_);
        pending_.clear();
    }

    molpe::platform& os_;
    std::vector<std::uint8_t> pending_;
};

}  // namespace

int main() {
    molpe::posix_platform os;
    molpe::random_numbers random;
    random.integer_path = molpe::no87_entry(os.environment()).has_value();
    direct_output io(os);
    molpe::generator g{{}, random, io, os};
    molpe::run_generator(g);
}
