// Fuzz target: the command reader and the state machine of the network laser DAC
// protocol, as a client's byte stream drives them.
//
// Input: byte 0 picks the buffer capacity and byte 1 the highest rate; the rest is the
// stream. Each command read is applied 1 ms after the one before (the clock runs), and
// then up to (its byte % 8) points are handed on. Checked on every step: a command's
// length is the protocol's for its byte, and an incomplete one asks for more than there
// is; the answer is one of the four bytes; data is taken only whole, only when answered
// 'a', and only in prepared or playing; the fullness never passes the capacity; the
// emergency stop holds playback idle; points are handed on only while playing.
#include "etherdream_protocol.h"
#include "etherdream_state.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>

namespace {
using namespace glintraven_etherdream;

constexpr uint16_t capacities[] = {1800, 1, 2, 17, 100, 65535};
constexpr uint32_t max_rates[] = {30000, 1, 1000, 100000, 4294967295u};

// The length of a command from its bytes, read independently: 0 for an unknown byte.
size_t command_length(const uint8_t *data, size_t size) {
    switch (data[0]) {
    case 'p':
    case 's':
    case 'c':
    case '?':
    case 0xFF:
    case 0x00:
        return 1;
    case 'q':
        return 5;
    case 'b':
    case 'u':
        return 7;
    case 'd':
        return size < 3 ? 3 : 3 + 18 * static_cast<size_t>(data[1] | data[2] << 8);
    default:
        return 0;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    etherdream_settings settings{capacities[data[0] % std::size(capacities)],
                                 max_rates[data[1] % std::size(max_rates)]};
    static etherdream_state state;
    etherdream_reset(&state, settings);
    size_t at = 2;
    int64_t now = 0;
    while (at < size) {
        etherdream_command command;
        etherdream_parse_result parsed = parse_command(data + at, size - at, &command);
        size_t expected = command_length(data + at, size - at);
        if (parsed.status == etherdream_parse_status::unknown) {
            FUZZ_CHECK(expected == 0);
            break; // the receiver closes the connection here
        }
        if (parsed.status == etherdream_parse_status::incomplete) {
            FUZZ_CHECK(expected != 0 && parsed.needed > size - at);
            break;
        }
        FUZZ_CHECK(parsed.consumed == expected && parsed.consumed <= size - at);
        FUZZ_CHECK(command.byte == data[at]);
        at += parsed.consumed;
        now += 1000000;

        const uint64_t received_before = state.received;
        const uint8_t playback_before = state.playback;
        etherdream_outcome outcome = etherdream_apply(&state, command, now);
        const uint8_t r = outcome.response;
        FUZZ_CHECK(r == 'a' || r == 'F' || r == 'I' || r == '!');
        FUZZ_CHECK(outcome.refused == (r != 'a'));
        if (command.kind == etherdream_command_kind::data) {
            if (r == 'a') {
                FUZZ_CHECK(playback_before != etherdream_playback_idle ||
                           state.playback != etherdream_playback_idle);
                FUZZ_CHECK(outcome.points_taken == command.point_count);
            } else {
                FUZZ_CHECK(outcome.points_taken == 0);
                FUZZ_CHECK(state.received <= received_before);
            }
        } else {
            FUZZ_CHECK(outcome.points_taken == 0);
        }
        if (command.kind == etherdream_command_kind::emergency_stop) {
            FUZZ_CHECK(r == 'a' && outcome.go_dark);
        }
        etherdream_status status = etherdream_current_status(state);
        FUZZ_CHECK(status.buffer_fullness <= settings.capacity);
        FUZZ_CHECK(state.pending.size() <= settings.capacity);
        FUZZ_CHECK(status.light_engine_state == etherdream_light_ready ||
                   status.light_engine_state == etherdream_light_emergency_stop);
        FUZZ_CHECK(status.playback_state <= etherdream_playback_playing);
        if (status.light_engine_state == etherdream_light_emergency_stop) {
            FUZZ_CHECK(status.playback_state == etherdream_playback_idle);
        }
        if (status.playback_state != etherdream_playback_idle) {
            FUZZ_CHECK(status.point_rate <= settings.max_rate);
        }
        etherdream_output_point point;
        for (int i = 0; i < command.byte % 8; ++i) {
            bool playing = state.playback == etherdream_playback_playing;
            bool taken = etherdream_take_point(&state, &point);
            FUZZ_CHECK(playing || !taken);
            if (taken) {
                FUZZ_CHECK(point.rate >= 1 && point.rate <= settings.max_rate);
            }
        }
    }
    etherdream_disconnect(&state);
    FUZZ_CHECK(state.pending.empty() && etherdream_fullness(state) == 0);
    return 0;
}
