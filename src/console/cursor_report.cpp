/*
 * Picks the terminal's answer out of raw input in two passes: the first walks the control
 * sequences and remembers which ones are the answer, the second copies the bytes outside them as
 * typed keys. Nothing is kept between calls, so a caller must pass the whole input from its start,
 * not just the newest bytes. The same sequence parser serves the test for a single position
 * report.
 */
#include "console/cursor_report.h"

#include <algorithm>

#include "console/control_sequence.h"

namespace molpe {

namespace {

constexpr std::uint8_t private_marker = '?';
constexpr std::uint8_t position_final = 'R';
constexpr std::uint8_t attributes_final = 'c';
constexpr int decimal = 10;
constexpr int largest_position = 9999;

// One control sequence: where it lies in the input and what it says.
struct sequence {
    std::size_t start = 0;
    std::size_t end = 0;  // one past the final byte
    std::optional<screen_position> position;
    bool attributes = false;
};

// The position in "row;column" parameters, if that is all they hold.
std::optional<screen_position> position_of(std::span<const std::uint8_t> parameters) {
    int numbers[2] = {0, 0};
    int index = 0;
    bool digits = false;
    for (const std::uint8_t byte : parameters) {
        if (byte == ';' && index == 0 && digits) {
            ++index;
            digits = false;
        } else if (byte >= '0' && byte <= '9') {
            // The clamp at each digit rules out overflow however long the number is: the largest
            // value before it is 9999 * 10 + 9 = 99999.
            numbers[index] = std::min(numbers[index] * decimal + (byte - '0'), largest_position);
            digits = true;
        } else {
            return std::nullopt;
        }
    }
    // "5" and "5;" fail here; ";5" and "1;2;3" have already failed at the separator.
    if (index != 1 || !digits) return std::nullopt;
    return screen_position{numbers[0], numbers[1]};
}

// The control sequence that starts at `start`, or none when it is not
// complete yet or is no control sequence.
std::optional<sequence> sequence_at(std::span<const std::uint8_t> bytes, std::size_t start) {
    if (start + 1 >= bytes.size() || bytes[start] != escape_byte || bytes[start + 1] != csi_byte) {
        return std::nullopt;
    }
    std::size_t at = start + 2;
    const std::size_t parameters_start = at;
    while (at < bytes.size() && is_parameter_byte(bytes[at])) ++at;
    const std::size_t parameters_end = at;
    while (at < bytes.size() && is_intermediate_byte(bytes[at])) ++at;
    if (at >= bytes.size() || !is_final_byte(bytes[at])) return std::nullopt;
    sequence found{start, at + 1, std::nullopt, false};
    const auto parameters = bytes.subspan(parameters_start, parameters_end - parameters_start);
    const bool has_intermediates = parameters_end != at;
    if (!has_intermediates && bytes[at] == position_final) found.position = position_of(parameters);
    // The marker is itself a parameter byte, so it stands first in the parameters, which must be
    // known not to be empty before they are indexed.
    found.attributes = !has_intermediates && bytes[at] == attributes_final && !parameters.empty() &&
                       parameters[0] == private_marker;
    return found;
}

}  // namespace

cursor_report read_cursor_report(std::span<const std::uint8_t> received) {
    cursor_report report;
    std::optional<sequence> answer;
    std::optional<sequence> attributes;
    for (std::size_t at = 0; at < received.size() && !attributes;) {
        const std::optional<sequence> found = sequence_at(received, at);
        if (!found) {
            // One byte only: in ESC ESC [ 5 ; 7 R the first ESC begins no sequence, but the second
            // does.
            ++at;
            continue;
        }
        // A later report replaces an earlier one, whose bytes then stay among the typed keys.
        if (found->position) answer = found;
        if (found->attributes) attributes = found;
        at = found->end;
    }
    report.complete = attributes.has_value();
    // Until the attributes reply is there, this position is provisional: more input may bring a
    // later report.
    if (answer) report.cursor = answer->position;
    for (std::size_t at = 0; at < received.size(); ++at) {
        if (answer && at >= answer->start && at < answer->end) continue;
        if (attributes && at >= attributes->start && at < attributes->end) continue;
        report.type_ahead.push_back(received[at]);
        // For x, ESC [ 5 ; 7 R, y, ESC [ ? 1 c, z the typed keys are xyz and this count ends at 2.
        if (attributes && at < attributes->start) report.before_reply = report.type_ahead.size();
    }
    return report;
}

bool is_position_report(std::span<const std::uint8_t> bytes) {
    const std::optional<sequence> found = sequence_at(bytes, 0);
    return found && found->end == bytes.size() && found->position.has_value();
}

}  // namespace molpe
