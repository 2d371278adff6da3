// Feeds the key decoder arbitrary bytes in arbitrary pieces at arbitrary
// times. Besides the sanitizers, it checks what the poll relies on: every
// byte is taken in the end, the bytes held back stay within one sequence,
// no byte makes more than one key, and how the bytes are split between reads
// changes nothing as long as no delay runs out.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "console/keyboard/key_decoder.h"

namespace {

using molpe::decoded_key;
using molpe::key_decoder;

constexpr std::array<int, 4> esc_delays_ms = {0, 1, molpe::default_esc_delay_ms, 200};
constexpr std::array<int, 16> gaps_ms = {0,  0,  0,  1,  1,   2,   10,  25,
                                         49, 50, 51, 60, 100, 199, 200, 1000};
constexpr std::uint8_t chunk_length_mask = 0x0F;
constexpr int gap_shift = 4;
// An ESC in front of the longest sequence.
constexpr std::size_t max_pending_bytes = molpe::max_sequence_bytes + 1;
constexpr std::int64_t long_after_ms = 1'000'000;

void require(bool condition) {
    if (!condition) __builtin_trap();
}

void check_parse_key(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    const molpe::parsed_key settled = molpe::parse_key(bytes, true);
    require(settled.length >= 1 && settled.length <= bytes.size());
    const molpe::parsed_key waiting = molpe::parse_key(bytes, false);
    require(waiting.length <= bytes.size());
    if (waiting.length != 0) {
        require(waiting.length == settled.length && waiting.key == settled.key);
    }
}

// The input as a script: one control byte (the piece's length and the time
// before it), then the piece.
std::vector<decoded_key> decode_script(std::span<const std::uint8_t> script, int esc_delay_ms,
                                       std::vector<std::uint8_t>& all_bytes) {
    key_decoder decoder;
    decoder.esc_delay_ms = esc_delay_ms;
    std::deque<decoded_key> keys;
    std::int64_t now_ms = 0;
    while (!script.empty()) {
        const std::uint8_t control = script[0];
        script = script.subspan(1);
        const std::size_t length =
            std::min<std::size_t>(control & chunk_length_mask, script.size());
        now_ms += gaps_ms[control >> gap_shift];
        const std::span<const std::uint8_t> piece = script.first(length);
        script = script.subspan(length);
        decode_input(decoder, piece, now_ms, keys);
        all_bytes.insert(all_bytes.end(), piece.begin(), piece.end());
        require(decoder.pending.size() <= max_pending_bytes);
    }
    decode_input(decoder, {}, now_ms + long_after_ms, keys);
    require(decoder.pending.empty());
    return {keys.begin(), keys.end()};
}

std::vector<decoded_key> decode_at_once(std::span<const std::uint8_t> bytes, bool one_by_one) {
    key_decoder decoder;
    std::deque<decoded_key> keys;
    if (one_by_one) {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            decode_input(decoder, bytes.subspan(i, 1), 0, keys);
    } else {
        decode_input(decoder, bytes, 0, keys);
    }
    decode_input(decoder, {}, long_after_ms, keys);
    require(decoder.pending.empty());
    return {keys.begin(), keys.end()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> input(data, size);
    check_parse_key(input.subspan(1));

    std::vector<std::uint8_t> all_bytes;
    const int esc_delay_ms = esc_delays_ms[input[0] % esc_delays_ms.size()];
    const std::vector<decoded_key> scripted =
        decode_script(input.subspan(1), esc_delay_ms, all_bytes);
    require(scripted.size() <= all_bytes.size());

    const std::vector<decoded_key> whole = decode_at_once(all_bytes, false);
    require(whole == decode_at_once(all_bytes, true));
    require(whole.size() <= all_bytes.size());
    return 0;
}
