// The terminal key decoder: turns the bytes a terminal sends into the key
// words that a PC keyboard service would give for the same keys.
//
// It is pure: it is fed bytes together with the time they arrived and keeps
// no clock of its own. A sequence that may still go on waits for more bytes;
// when nothing more has come for the escape delay, what has come stands on
// its own (a lone ESC is the Esc key).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "console/keyboard/key_word.h"

namespace molpe {

// One key as the decoder hands it on: the word of a PC key, or no word for
// input that names no PC key (an unknown sequence, or a combination that the
// PC keyboard gives nothing for). The poll discards a key without a word
// like an extended key that it does not deliver.
using decoded_key = std::optional<key_word>;
inline constexpr decoded_key unknown_key = std::nullopt;

// What a character with no code page 437 equivalent becomes: the character
// '?' with no scan code, as a character entered on the keypad with Alt.
constexpr key_word substitute_word = '?';

constexpr int default_esc_delay_ms = 50;
// No sequence that the decoder knows is longer; a longer one is cut off here
// and discarded.
constexpr std::size_t max_sequence_bytes = 32;

struct key_decoder {
    std::vector<std::uint8_t> pending;  // the start of a key that may go on
    std::int64_t last_byte_ms = 0;      // when the newest pending byte came
    int esc_delay_ms = default_esc_delay_ms;
    // The terminal's answer to the start-up's cursor query may still come:
    // the first cursor position report is that answer, not a key (it looks
    // like a modified F3).
    bool answer_may_follow = false;
};

// One key decoded from the front of the bytes.
struct parsed_key {
    std::size_t length = 0;  // bytes taken; 0: the key may go on, nothing taken
    decoded_key key;
};

// Decodes the key at the front of the bytes (which must not be empty). With
// input_complete, no more bytes belong to it, so it always takes at least
// one byte.
parsed_key parse_key(std::span<const std::uint8_t> bytes, bool input_complete);

// Takes the bytes of one read made at now_ms and appends every key that is
// complete to keys. A read that brings nothing settles what waits, once the
// escape delay has passed since its last byte. Bytes that a read brings
// always join what waits: a read can come late, so its bytes may have
// arrived well within the delay.
void decode_input(key_decoder& decoder, std::span<const std::uint8_t> bytes, std::int64_t now_ms,
                  std::deque<decoded_key>& keys);
// Settles what waits at once: no byte of it is still to come.
void settle_input(key_decoder& decoder, std::deque<decoded_key>& keys);

}  // namespace molpe
