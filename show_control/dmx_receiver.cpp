/*
 * Turns each Art-Net or sACN datagram into either a look for the live control, a poll reply, or a
 * count of why it was passed over. A datagram first ticks the ownership clock, then goes to the
 * reader of the configured protocol, where universe and ownership checks come before any look is
 * taken. The ownership record in the receiver is shared by both paths and by the tick, and losing
 * or releasing the owner darkens the control through filter_control_dmx_lost. dmx_receiver_start
 * must run first, as it sets the universe, address and loss time.
 */
#include "dmx_receiver.h"

#include "sacn_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

using glintraven_receiver::socket_address;

namespace glintraven_filter {

namespace {
// Builds the ownership key from the sender's address text, zero-padded when shorter than 16 bytes.
dmx_source_id source_of(const socket_address &from) {
    dmx_source_id id{};
    const std::string text = glintraven_receiver::socket_address_text(from);
    std::memcpy(id.data(), text.data(), std::min(text.size(), id.size()));
    if (text.size() > id.size()) {
        // Long IPv6 texts: fold the rest in, so that different senders stay apart.
        for (size_t i = id.size(); i < text.size(); ++i) {
            // Character 16 folds onto byte 0, character 17 onto byte 1, and so on, modulo 256.
            id[i % id.size()] = static_cast<uint8_t>(id[i % id.size()] * 31 + text[i]);
        }
    }
    return id;
}

// sACN: a packet numbered up to 20 behind the last one is late, and dropped.
bool sacn_sequence_is_late(uint8_t last, uint8_t now) {
    // The signed 8-bit difference handles wraparound: last 250, now 5 gives 11, which is new; last
    // 5, now 250 gives -11, which is late. A repeat gives 0 and is dropped too, while a jump back
    // of 20 or more is accepted.
    const int difference = static_cast<int8_t>(static_cast<uint8_t>(now - last));
    return difference <= 0 && difference > -20;
}

void take_look(dmx_receiver *r, filter_control *control, const std::vector<uint8_t> &slots) {
    ++control->counts.dmx_looks;
    filter_control_dmx_look(control, dmx_look_from_slots(slots.data(), slots.size(), r->address));
}

void receive_artnet(dmx_receiver *r, filter_control *control, const uint8_t *data, size_t size,
                    const socket_address &from, int64_t now_us, std::vector<uint8_t> *reply) {
    const artnet_packet packet = read_artnet_packet(data, size);
    switch (packet.kind) {
    case artnet_kind::malformed:
        ++control->counts.dmx_malformed;
        return;
    case artnet_kind::poll:
        if (!glintraven_receiver::reply_limit_take(&r->poll_replies, from, now_us)) {
            ++control->counts.polls_limited;
            return;
        }
        r->node.output_live = r->ownership.owned;
        if (r->route_address == nullptr) {
            *reply = artnet_poll_reply(r->node);
        } else {
            // A copy, so that one poller's route does not become the default address for the next.
            artnet_node_info node = r->node;
            r->route_address(dmx_reply_to(from), node.ip);
            *reply = artnet_poll_reply(node);
        }
        ++control->counts.polls_answered;
        return;
    case artnet_kind::dmx:
        // Checked before dmx_offer, so that data for another universe can neither claim ownership
        // nor keep it alive.
        if (packet.dmx.universe != r->universe) {
            ++control->counts.dmx_other;
            return;
        }
        if (!dmx_offer(&r->ownership, source_of(from), 0, now_us)) {
            ++control->counts.dmx_ignored;
            return;
        }
        take_look(r, control, packet.dmx.slots);
        return;
    case artnet_kind::timecode:
    case artnet_kind::other:
        ++control->counts.dmx_other;
        return;
    }
}

void receive_sacn(dmx_receiver *r, filter_control *control, const uint8_t *data, size_t size,
                  int64_t now_us) {
    const sacn_packet packet = read_sacn_packet(data, size);
    if (packet.kind == sacn_kind::malformed) {
        ++control->counts.dmx_malformed;
        return;
    }
    if (packet.kind != sacn_kind::data || packet.universe != r->universe || packet.preview) {
        ++control->counts.dmx_other;
        return;
    }
    const dmx_source_id &source = packet.cid;
    // Handled before dmx_offer, since a terminating packet must not claim the universe.
    if (packet.terminated) {
        if (dmx_release(&r->ownership, source)) {
            filter_control_dmx_lost(control);
        }
        ++control->counts.dmx_other;
        return;
    }
    // Only the owner's numbering is known, so a new source may start at any sequence number.
    const bool was_owner = r->ownership.owned && r->ownership.owner == source;
    if (was_owner && sacn_sequence_is_late(r->owner_sequence, packet.sequence)) {
        ++control->counts.dmx_other;
        return;
    }
    if (!dmx_offer(&r->ownership, source, packet.priority, now_us)) {
        ++control->counts.dmx_ignored;
        return;
    }
    // Stored only once the offer succeeds, so an ignored source cannot disturb the owner's
    // numbering.
    r->owner_sequence = packet.sequence;
    take_look(r, control, packet.slots);
}
} // namespace

// Resets the whole receiver, including route_address and the reply budget, so a caller sets
// route_address after this call.
void dmx_receiver_start(dmx_receiver *r, dmx_protocol protocol, uint16_t universe,
                        uint32_t address) {
    *r = dmx_receiver{};
    r->protocol = protocol;
    r->universe = universe;
    r->address = address;
    r->ownership.loss_us = protocol == dmx_protocol::sacn ? sacn_loss_us : artnet_loss_us;
    r->node.universe = universe;
    r->node.short_name = "GlintRaven";
    char text[64];
    std::snprintf(text, sizeof text, "GlintRaven laser filter, DMX from channel %u", address);
    r->node.long_name = text;
    r->node.report = "#0001 [0000] ready";
}

void dmx_receive(dmx_receiver *r, filter_control *control, const uint8_t *data, size_t size,
                 const socket_address &from, int64_t now_us, std::vector<uint8_t> *reply) {
    reply->clear();
    // Ticking first records the loss of an owner whose time has run out before this datagram can
    // claim the universe.
    dmx_receiver_tick(r, control, now_us);
    if (r->protocol == dmx_protocol::artnet) {
        receive_artnet(r, control, data, size, from, now_us, reply);
    } else {
        receive_sacn(r, control, data, size, now_us);
    }
}

socket_address dmx_reply_to(const socket_address &from) {
    socket_address to = from;
    glintraven_receiver::set_socket_address_port(&to, artnet_port);
    return to;
}

void dmx_receiver_tick(dmx_receiver *r, filter_control *control, int64_t now_us) {
    if (dmx_tick(&r->ownership, now_us)) {
        ++control->counts.dmx_losses;
        filter_control_dmx_lost(control);
    }
}

} // namespace glintraven_filter
