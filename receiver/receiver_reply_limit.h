#pragma once
// How often a receiver answers over UDP: a budget of replies for each source address and
// one for all sources together, each refilled steadily over time (a token bucket). A
// request costs a handful of bytes and its reply can be many times that (an IDN scan reply
// is eleven times its request, an ArtPollReply seventeen times an ArtPoll), so a receiver
// that answered every datagram would multiply a flood of requests with forged sources onto
// whoever they name. The budget per source keeps one source from using up the total, and
// the total holds when every datagram names a new source.
//
// Pure: the time is passed in, nothing here reads a clock.
#include "receiver_socket.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace glintraven_receiver {

struct reply_budget {
    double per_second = 0; // refill rate
    double burst = 0;      // most replies that may go out at once after a quiet time
};

struct reply_limit_settings {
    reply_budget per_source{20, 20};
    reply_budget total{500, 500};
    size_t sources_max = 256; // addresses remembered; the one unused the longest goes
};

struct reply_limit {
    reply_limit_settings settings;

    struct bucket {
        double tokens = 0;
        int64_t updated_us = 0;
    };
    struct source {
        int family = 0;
        uint8_t address[16]{};
        bucket budget;
    };
    bool started = false;
    bucket total;
    std::vector<source> sources;
};

// True when one reply to `to` may go out at `now_us`, and takes it from both budgets; false
// when either is spent (nothing is taken then). The port plays no part: a source is its
// address. `total_only`: the reply is held to the total alone (the acknowledgements a
// sender that owns the stream asks for, no larger than its messages).
bool reply_limit_take(reply_limit *limit, const socket_address &to, int64_t now_us,
                      bool total_only = false);

} // namespace glintraven_receiver
