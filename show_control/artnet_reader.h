#pragma once
// Art-Net: the packets a node reads (ArtDmx, ArtPoll, ArtTimeCode) and the ArtPollReply it
// answers a poll with. Every packet starts with "Art-Net\0" and a little-endian opcode.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint16_t artnet_port = 6454;
constexpr uint16_t artnet_universe_max = 32767; // a 15-bit port-address
constexpr uint16_t artnet_op_poll = 0x2000;
constexpr uint16_t artnet_op_poll_reply = 0x2100;
constexpr uint16_t artnet_op_dmx = 0x5000;
constexpr uint16_t artnet_op_timecode = 0x9700;
constexpr size_t artnet_poll_reply_size = 239;

enum class artnet_kind {
    malformed, // not Art-Net, too short, or a field out of its range
    other,     // an Art-Net packet of an opcode this node does not read
    poll,
    dmx,
    timecode,
};

struct artnet_dmx {
    uint16_t universe = 0;      // the port-address: net, sub-net and universe
    uint8_t sequence = 0;       // 0 when the sender does not number its packets
    std::vector<uint8_t> slots; // 2 to 512 channel values, channel 1 first
};

struct artnet_timecode {
    uint8_t frames = 0;
    uint8_t seconds = 0;
    uint8_t minutes = 0;
    uint8_t hours = 0;
    uint8_t type = 0; // 0 film (24), 1 EBU (25), 2 drop frame (29.97), 3 SMPTE (30)
};

struct artnet_packet {
    artnet_kind kind = artnet_kind::malformed;
    uint16_t opcode = 0;
    artnet_dmx dmx;
    artnet_timecode timecode;
};

artnet_packet read_artnet_packet(const uint8_t *data, size_t size);

// What a node says of itself in its ArtPollReply.
struct artnet_node_info {
    uint8_t ip[4] = {127, 0, 0, 1};
    uint16_t universe = 0;    // of its one output port
    bool output_live = false; // data is being received and output on that port
    std::string short_name;   // up to 17 characters are sent
    std::string long_name;    // up to 63
    std::string report;       // up to 63
};

// The 239-byte ArtPollReply of a node with one DMX output port.
std::vector<uint8_t> artnet_poll_reply(const artnet_node_info &node);

// An ArtDmx and an ArtTimeCode packet as a sender writes them (for tests and benchmarks).
std::vector<uint8_t> artnet_dmx_packet(uint16_t universe, uint8_t sequence,
                                       const std::vector<uint8_t> &slots);
std::vector<uint8_t> artnet_timecode_packet(const artnet_timecode &timecode);
