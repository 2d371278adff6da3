// The note queue: a byte ring of tone records between play_tone and the
// note ticks. Records go in and out one byte at a time, so a record may wrap
// from the ring's last byte to its first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace molpe {

struct note_record {
    std::uint8_t kind = 0;      // 1: a tone; 0 is never counted as waiting
    std::uint16_t length = 0;   // note ticks
    std::uint16_t divisor = 0;  // timer-clock cycles per period of the tone

    friend bool operator==(const note_record&, const note_record&) = default;
};

constexpr std::uint8_t tone_kind = 1;
constexpr std::size_t note_record_bytes = 5;

// The ring is the front of a larger block, taken once at start-up.
constexpr std::size_t queue_block_bytes = 256;
constexpr std::uint16_t note_queue_bytes = 192;
// A record is refused while more bytes than this are queued, so the ring
// holds at most 38 records and never fills to its last two bytes.
constexpr std::uint16_t queue_full_above = 187;

using queue_block = std::array<std::uint8_t, queue_block_bytes>;

struct note_queue {
    std::uint8_t* ring = nullptr;  // note_queue_bytes of the queue block
    std::uint16_t read_position = 0;
    std::uint16_t write_position = 0;
    std::uint16_t byte_count = 0;
};

bool queue_full(const note_queue& q);
bool queue_empty(const note_queue& q);
// Callers check queue_full first.
void put_record(note_queue& q, const note_record& record);
// Callers check queue_empty first.
note_record take_record(note_queue& q);
void empty_queue(note_queue& q);

}  // namespace molpe
