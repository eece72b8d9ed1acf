/*
 * Polls and drains several datagram sockets in turns: the caller appends the sources' poll
 * entries, polls, then hands the entries back so that waiting datagrams reach the handlers.
 */
#include "datagram_sources.h"

namespace glintraven_receiver {

void datagram_sources_watch(const datagram_sources &sources, std::vector<pollfd> *waits) {
    for (const datagram_source &source : sources.list) {
        waits->push_back({source.fd, POLLIN, 0});
    }
}

void datagram_sources_take(datagram_sources *sources, const pollfd *waits) {
    for (size_t s = 0; s < sources->list.size(); ++s) {
        if (waits != nullptr && waits[s].revents == 0) {
            continue;
        }
        const datagram_source &source = sources->list[s];
        for (int i = 0; i < sources->per_turn; ++i) {
            socket_address from;
            bool truncated = false;
            const ssize_t got =
                receive_datagram(source.fd, sources->buffer.data(), sources->buffer.size(), &from,
                                 &truncated, nullptr);
            // A negative result ends this source's turn; an empty datagram (0) still goes on to
            // the handler.
            if (got < 0) {
                break;
            }
            if (source.allow != nullptr && !allow_list_permits(*source.allow, from)) {
                if (source.refused) {
                    source.refused();
                }
                continue;
            }
            // The buffer is shared and the next receive overwrites it, so a handler must copy what
            // it keeps.
            source.handle(sources->buffer.data(), static_cast<size_t>(got), truncated, from);
        }
    }
}

} // namespace glintraven_receiver
