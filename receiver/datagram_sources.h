#pragma once
// The sockets a program takes datagrams on beside its own work (show control's OSC, DMX
// and timecode): each with the senders it takes and what handles them, read in turns of a
// few datagrams per socket, so that a flood on one neither starves another nor holds up
// the program's stream.
#include "receiver_socket.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <poll.h>
#include <vector>

namespace glintraven_receiver {

struct datagram_source {
    int fd = -1;
    // The senders taken (empty: every sender); one the list refuses reaches no handler.
    const std::vector<allow_network> *allow = nullptr;
    // A datagram from a sender the list permits; `truncated`: it was longer than the
    // buffer, and is cut.
    std::function<void(const uint8_t *data, size_t size, bool truncated,
                       const socket_address &from)>
        handle;
    std::function<void()> refused; // a datagram the allow list refused (may be empty)
};

struct datagram_sources {
    std::vector<datagram_source> list;
    int per_turn = 64; // datagrams taken from one socket in one turn at most
    std::vector<uint8_t> buffer = std::vector<uint8_t>(65536);
};

// The sources' entries for poll, appended to *waits in the order of the list.
void datagram_sources_watch(const datagram_sources &sources, std::vector<pollfd> *waits);

// One turn: up to per_turn datagrams from each source whose entry in `waits` (as
// datagram_sources_watch put them, from the first source's on) shows input; null takes a
// turn on every source.
void datagram_sources_take(datagram_sources *sources, const pollfd *waits = nullptr);

} // namespace glintraven_receiver
