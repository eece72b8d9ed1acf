#pragma once
// sACN (streaming DMX over ACN): the data packets a receiver reads, with their source's
// component identifier and priority, and the multicast group of a universe.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint16_t sacn_port = 5568;
constexpr uint16_t sacn_universe_min = 1;
constexpr uint16_t sacn_universe_max = 63999;
constexpr uint8_t sacn_priority_max = 200;

enum class sacn_kind {
    malformed, // not an sACN packet, or a layer's length or a field out of its range
    other,     // a well-formed packet this receiver does not use (synchronisation, discovery,
               // a start code other than DMX's)
    data,      // DMX512 slots
};

struct sacn_packet {
    sacn_kind kind = sacn_kind::malformed;
    std::array<uint8_t, 16> cid{}; // the source
    std::string source_name;
    uint8_t priority = 0;
    uint8_t sequence = 0;
    bool preview = false;    // for visualisers only: not to drive output
    bool terminated = false; // the source is leaving this universe
    uint16_t universe = 0;
    std::vector<uint8_t> slots; // up to 512 values, channel 1 first
};

sacn_packet read_sacn_packet(const uint8_t *data, size_t size);

// The multicast group of `universe`: 239.255.hi.lo, in host order.
uint32_t sacn_multicast_group(uint16_t universe);

// A data packet as a source writes it (for tests and benchmarks).
struct sacn_source {
    std::array<uint8_t, 16> cid{};
    std::string name;
    uint8_t priority = 100;
};
std::vector<uint8_t> sacn_data_packet(const sacn_source &source, uint16_t universe,
                                      uint8_t sequence, const std::vector<uint8_t> &slots,
                                      bool terminated = false);
