#pragma once
// The DAC side of the network laser DAC protocol for one connection: the light engine and
// playback state machines, the point buffer with its point clock, the queue of point
// rates, and the answer to every command. Pure: time comes in as nanoseconds of a
// monotonic clock, and nothing here does input or output.
//
// The buffer as a client sees it: `fullness` is the points received since 'p' that the
// point clock has not yet played, where the clock runs at the current rate from 'b' on
// over the points handed on to the output (they count as playing at that rate); it waits
// while the output has taken nothing more. Points wait in `pending` until the output
// takes them (etherdream_take_point), which it may only do while playing. Playback that
// runs dry (the clock has played everything and nothing waits) sets the underflow flag
// and returns to idle.
#include "etherdream_protocol.h"

#include <cstdint>
#include <deque>

namespace glintraven_etherdream {

// How many point rates 'q' can queue; one more is answered 'F'.
constexpr size_t etherdream_rate_queue_max = 16;

struct etherdream_settings {
    uint16_t capacity = 1800;  // the buffer size reported and enforced
    uint32_t max_rate = 30000; // the highest rate 'b', 'u' and 'q' accept
};

// A point handed on to the output, with the rate it plays at.
struct etherdream_output_point {
    etherdream_point point;
    uint32_t rate = 0;
    bool rate_from_queue = false; // the point carried the rate-change bit and took a rate
};

// What a command did besides its response.
struct etherdream_outcome {
    uint8_t response = etherdream_ack;
    bool go_dark = false; // the output must turn dark now (stop, emergency stop)
    bool refused = false; // answered with something other than 'a'
    uint32_t points_taken = 0;
};

struct etherdream_state {
    etherdream_settings settings;
    uint8_t light_engine = etherdream_light_ready;
    uint16_t light_engine_flags = 0;
    uint8_t playback = etherdream_playback_idle;
    uint16_t playback_flags = 0;
    uint32_t rate = 0;                    // the rate points handed on now play at
    std::deque<uint32_t> queued_rates;    // from 'q', taken by points with the rate-change bit
    std::deque<etherdream_point> pending; // received, not yet handed on
    uint64_t received = 0;                // points received since 'p'
    uint64_t handed_on = 0;               // of them, handed on to the output
    // The point clock: points played since 'b', its rate now, and the rate changes still
    // ahead of it (at the index of the point handed on with the new rate).
    double clock_played = 0;
    uint32_t clock_rate = 0;
    int64_t clock_ns = 0;
    struct rate_change {
        uint64_t at;
        uint32_t rate;
    };
    std::deque<rate_change> clock_changes;
    // Counts for the whole connection.
    uint64_t underflows = 0;
    uint64_t rate_bits_without_rate = 0; // rate-change bits with no rate queued
};

// A new connection: light engine ready, playback idle, buffer empty.
void etherdream_reset(etherdream_state *state, const etherdream_settings &settings);

// Brings the point clock up to `now_ns`. Returns true when playback ran dry just now
// (the state is then idle with the underflow flag set, and the output must turn dark).
bool etherdream_advance(etherdream_state *state, int64_t now_ns);

// The status as of the last etherdream_advance.
etherdream_status etherdream_current_status(const etherdream_state &state);

// The points the buffer holds as a client sees them (0..capacity).
uint32_t etherdream_fullness(const etherdream_state &state);

// Carries out one parsed command at `now_ns` (after advancing the clock to it) and says
// how to answer.
etherdream_outcome etherdream_apply(etherdream_state *state, const etherdream_command &command,
                                    int64_t now_ns);

// Takes the next point to hand on, when playing and one waits. Returns false otherwise.
bool etherdream_take_point(etherdream_state *state, etherdream_output_point *out);

// The connection ended (closed, vanished, unparseable, timed out): playback stops and
// the buffer is dropped. The output must turn dark.
void etherdream_disconnect(etherdream_state *state);

} // namespace glintraven_etherdream
