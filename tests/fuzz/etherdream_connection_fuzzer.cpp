// Fuzz target: one client's connection of the network laser DAC protocol, as its bytes
// arrive over TCP in pieces of any size.
//
// Input: byte 0 seeds the sizes of the pieces (1 to 64 bytes); the rest is the stream.
// Checked: the answers are the same bytes whether the stream arrives whole or in pieces;
// they are whole 22-byte responses, one for each command, each naming its command's byte
// and answered with one of the four response bytes; nothing waits that is a whole
// command; after a byte that begins no command nothing more is answered or kept.
#include "etherdream_connection.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {
using namespace glintraven_etherdream;

struct run {
    connection c;
    etherdream_state state;
    connection_counts counts;
    std::vector<uint8_t> answers;

    run() {
        connection_open(&c, &state, {1800, 30000}, 0);
        answers.assign(connection_output(c).begin(), connection_output(c).end()); // the greeting
        connection_sent(&c, answers.size());
    }
    void feed(const uint8_t *data, size_t size) {
        size_t before_commands = counts.commands;
        bool ended = c.unknown;
        connection_receive(&c, &state, {data, size}, 0, &counts);
        std::span<const uint8_t> out = connection_output(c);
        answers.insert(answers.end(), out.begin(), out.end());
        FUZZ_CHECK(out.size() == (counts.commands - before_commands) * etherdream_response_size);
        connection_sent(&c, out.size());
        if (ended) {
            FUZZ_CHECK(out.empty());
        }
        if (c.unknown) {
            FUZZ_CHECK(c.in.empty() && !connection_wants_input(c));
        } else {
            // What waits is the start of one command, never a whole one.
            etherdream_command command;
            FUZZ_CHECK(c.in.empty() || parse_command(c.in.data(), c.in.size(), &command).status ==
                                           etherdream_parse_status::incomplete);
        }
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    uint32_t seed = data[0] * 2654435761u + 1;
    const uint8_t *stream = data + 1;
    const size_t length = size - 1;

    run whole;
    whole.feed(stream, length);
    run pieces;
    for (size_t at = 0; at < length;) {
        seed = seed * 1103515245u + 12345u;
        size_t piece = std::min<size_t>(length - at, 1 + (seed >> 16) % 64);
        pieces.feed(stream + at, piece);
        at += piece;
    }
    FUZZ_CHECK(whole.answers == pieces.answers);
    FUZZ_CHECK(whole.counts.commands == pieces.counts.commands);
    const std::vector<uint8_t> &answers = whole.answers;
    FUZZ_CHECK(answers.size() == (whole.counts.commands + 1) * etherdream_response_size);
    for (size_t at = 0; at < answers.size(); at += etherdream_response_size) {
        uint8_t response = answers[at];
        FUZZ_CHECK(response == etherdream_ack || response == etherdream_nak_full ||
                   response == etherdream_nak_invalid || response == etherdream_nak_stop_condition);
    }
    // Each answer after the first (the greeting) names the byte that began its command.
    size_t offset = 0;
    for (size_t at = etherdream_response_size; at < answers.size();
         at += etherdream_response_size) {
        FUZZ_CHECK(offset < length && answers[at + 1] == stream[offset]);
        etherdream_command command;
        etherdream_parse_result parsed = parse_command(stream + offset, length - offset, &command);
        if (parsed.status != etherdream_parse_status::complete) {
            FUZZ_CHECK(parsed.status == etherdream_parse_status::unknown &&
                       at + etherdream_response_size == answers.size());
            break;
        }
        offset += parsed.consumed;
    }
    return 0;
}
