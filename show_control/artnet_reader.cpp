#include "artnet_reader.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr char artnet_id[8] = {'A', 'r', 't', '-', 'N', 'e', 't', '\0'};
constexpr uint8_t protocol_version = 14;

void put_header(std::vector<uint8_t> *out, uint16_t opcode) {
    out->insert(out->end(), artnet_id, artnet_id + sizeof artnet_id);
    out->push_back(static_cast<uint8_t>(opcode & 0xFF));
    out->push_back(static_cast<uint8_t>(opcode >> 8));
}

void put_text(uint8_t *field, size_t room, const std::string &text) {
    const size_t length = std::min(text.size(), room - 1); // always terminated
    std::memcpy(field, text.data(), length);
}
} // namespace

artnet_packet read_artnet_packet(const uint8_t *data, size_t size) {
    artnet_packet packet;
    if (size < 10 || std::memcmp(data, artnet_id, sizeof artnet_id) != 0) {
        return packet;
    }
    packet.opcode = static_cast<uint16_t>(data[8] | data[9] << 8);
    // Every packet read here carries the protocol version next; senders of older versions
    // than this node's are still read, as nodes do.
    switch (packet.opcode) {
    case artnet_op_poll:
        // ID, opcode, version, flags, diagnostic priority; newer senders add more.
        if (size < 14) {
            return packet;
        }
        packet.kind = artnet_kind::poll;
        return packet;
    case artnet_op_dmx: {
        if (size < 18) {
            return packet;
        }
        const size_t length = static_cast<size_t>(data[16] << 8 | data[17]);
        if (length < 2 || length > 512 || length % 2 != 0 || size < 18 + length ||
            (data[15] & 0x80) != 0) {
            return packet;
        }
        packet.dmx.sequence = data[12];
        packet.dmx.universe = static_cast<uint16_t>(data[15] << 8 | data[14]);
        packet.dmx.slots.assign(data + 18, data + 18 + length);
        packet.kind = artnet_kind::dmx;
        return packet;
    }
    case artnet_op_timecode: {
        if (size < 19) {
            return packet;
        }
        artnet_timecode &t = packet.timecode;
        t.frames = data[14];
        t.seconds = data[15];
        t.minutes = data[16];
        t.hours = data[17];
        t.type = data[18];
        if (t.type > 3 || t.hours > 23 || t.minutes > 59 || t.seconds > 59 || t.frames > 29) {
            return packet;
        }
        packet.kind = artnet_kind::timecode;
        return packet;
    }
    default:
        packet.kind = artnet_kind::other;
        return packet;
    }
}

std::vector<uint8_t> artnet_poll_reply(const artnet_node_info &node) {
    std::vector<uint8_t> out;
    put_header(&out, artnet_op_poll_reply);
    out.resize(artnet_poll_reply_size, 0);
    uint8_t *p = out.data();
    std::memcpy(p + 10, node.ip, 4);
    p[14] = artnet_port & 0xFF; // the port, low byte first
    p[15] = artnet_port >> 8;
    p[16] = 0; // firmware version
    p[17] = 1;
    p[18] = static_cast<uint8_t>(node.universe >> 8 & 0x7F); // net
    p[19] = static_cast<uint8_t>(node.universe >> 4 & 0x0F); // sub-net
    p[23] = 0xE0; // status 1: indicators normal, port-addresses set from the network
    put_text(p + 26, 18, node.short_name);
    put_text(p + 44, 64, node.long_name);
    put_text(p + 108, 64, node.report);
    p[173] = 1;                                          // one port
    p[174] = 0x80;                                       // it outputs DMX512 from Art-Net
    p[182] = node.output_live ? 0x80 : 0x00;             // good output: data being output
    p[190] = static_cast<uint8_t>(node.universe & 0x0F); // the output port's universe
    p[200] = 0x00;                                       // style: a node
    std::memcpy(p + 207, node.ip, 4);                    // bind address: the root device itself
    p[211] = 1;                                          // bind index
    p[212] = 0x08;                                       // status 2: supports 15-bit port-addresses
    return out;
}

std::vector<uint8_t> artnet_dmx_packet(uint16_t universe, uint8_t sequence,
                                       const std::vector<uint8_t> &slots) {
    std::vector<uint8_t> out;
    put_header(&out, artnet_op_dmx);
    out.push_back(0);
    out.push_back(protocol_version);
    out.push_back(sequence);
    out.push_back(0); // physical port
    out.push_back(static_cast<uint8_t>(universe & 0xFF));
    out.push_back(static_cast<uint8_t>(universe >> 8 & 0x7F));
    out.push_back(static_cast<uint8_t>(slots.size() >> 8));
    out.push_back(static_cast<uint8_t>(slots.size() & 0xFF));
    out.insert(out.end(), slots.begin(), slots.end());
    return out;
}

std::vector<uint8_t> artnet_timecode_packet(const artnet_timecode &timecode) {
    std::vector<uint8_t> out;
    put_header(&out, artnet_op_timecode);
    out.push_back(0);
    out.push_back(protocol_version);
    out.push_back(0); // filler
    out.push_back(0); // stream
    out.push_back(timecode.frames);
    out.push_back(timecode.seconds);
    out.push_back(timecode.minutes);
    out.push_back(timecode.hours);
    out.push_back(timecode.type);
    return out;
}
