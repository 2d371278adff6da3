/*
 * Packs tone records into a byte ring and takes them out in the same order: kind, length, divisor.
 * The byte helpers alone move the positions and the count together. Nothing here checks for room
 * or locks.
 */
#include "sound/note_queue.h"

namespace molpe {

namespace {

constexpr int byte_bits = 8;
constexpr std::uint16_t low_byte_mask = 0xFF;

void put_byte(note_queue& q, std::uint8_t byte) {
    q.ring[q.write_position] = byte;
    // After byte 191 comes 0, so a record begun at 190 ends at 2.
    q.write_position = static_cast<std::uint16_t>((q.write_position + 1) % note_queue_bytes);
    ++q.byte_count;
}

std::uint8_t take_byte(note_queue& q) {
    const std::uint8_t byte = q.ring[q.read_position];
    q.read_position = static_cast<std::uint16_t>((q.read_position + 1) % note_queue_bytes);
    --q.byte_count;
    return byte;
}

// 16-bit fields go low byte first.
void put_word(note_queue& q, std::uint16_t word) {
    put_byte(q, static_cast<std::uint8_t>(word & low_byte_mask));
    put_byte(q, static_cast<std::uint8_t>(word >> byte_bits));
}

std::uint16_t take_word(note_queue& q) {
    // Two statements, because the operands of | have no fixed order of evaluation and the low byte
    // must come out first.
    const std::uint8_t low = take_byte(q);
    const std::uint8_t high = take_byte(q);
    return static_cast<std::uint16_t>(low | (high << byte_bits));
}

}  // namespace

// At 185 bytes one more record goes in; at 190 the next is refused.
bool queue_full(const note_queue& q) { return q.byte_count > queue_full_above; }
bool queue_empty(const note_queue& q) { return q.byte_count == 0; }

void put_record(note_queue& q, const note_record& record) {
    put_byte(q, record.kind);
    put_word(q, record.length);
    put_word(q, record.divisor);
}

note_record take_record(note_queue& q) {
    note_record record;
    record.kind = take_byte(q);
    record.length = take_word(q);
    record.divisor = take_word(q);
    return record;
}

void empty_queue(note_queue& q) {
    q.read_position = 0;
    q.write_position = 0;
    q.byte_count = 0;
}

}  // namespace molpe
