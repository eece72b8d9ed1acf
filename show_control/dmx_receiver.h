#pragma once
// The filter's DMX input: Art-Net or sACN datagrams for one universe, the one source that
// owns it, and the owner's look handed to the live control. Pure: the caller receives the
// datagrams, sends the replies and gives the time.
#include "artnet_reader.h"
#include "dmx_ownership.h"
#include "filter_control.h"
#include "receiver_reply_limit.h"
#include "receiver_socket.h"

#include <cstdint>
#include <vector>

namespace glintraven_filter {

enum class dmx_protocol { artnet, sacn };

struct dmx_receiver {
    dmx_protocol protocol = dmx_protocol::sacn;
    uint16_t universe = 1;
    uint32_t address = 1; // the personality's first channel
    dmx_ownership ownership;
    uint8_t owner_sequence = 0; // sACN: the owner's last sequence number
    artnet_node_info node;      // what an ArtPollReply says
    // Polls are answered within the budget the network receivers answer with, so that
    // polls with forged sources cannot make the filter multiply them onto those addresses.
    glintraven_receiver::reply_limit poll_replies;
    // A node bound to every interface has no one address of its own: when set, a reply
    // names the address this machine reaches its poller from (left as node.ip when there
    // is no route).
    void (*route_address)(const glintraven_receiver::socket_address &to, uint8_t ip[4]) = nullptr;
};

// Sets the receiver up for a protocol, universe and start address (already checked).
void dmx_receiver_start(dmx_receiver *receiver, dmx_protocol protocol, uint16_t universe,
                        uint32_t address);

// One datagram from `from` (Art-Net: a source is its address and port; ignored for sACN,
// whose packets name their source) at `now_us`. An ArtPoll within the reply budget leaves
// its answer in *reply (empty otherwise), built whole by the Art-Net module, to be sent to
// dmx_reply_to(from).
void dmx_receive(dmx_receiver *receiver, filter_control *control, const uint8_t *data, size_t size,
                 const glintraven_receiver::socket_address &from, int64_t now_us,
                 std::vector<uint8_t> *reply);

// Where a reply to `from` goes: the poller's Art-Net port, where controllers listen.
glintraven_receiver::socket_address dmx_reply_to(const glintraven_receiver::socket_address &from);

// Time passes: a silent owner is lost, and the control's shutter closes.
void dmx_receiver_tick(dmx_receiver *receiver, filter_control *control, int64_t now_us);

} // namespace glintraven_filter
