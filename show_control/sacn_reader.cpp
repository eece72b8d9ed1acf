#include "sacn_reader.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr uint8_t acn_identifier[12] = {'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0, 0, 0};
constexpr uint32_t root_vector_data = 0x00000004;
constexpr uint32_t root_vector_extended = 0x00000008;
constexpr uint32_t framing_vector_data = 0x00000002;
constexpr uint8_t dmp_vector_set_property = 0x02;
constexpr uint8_t dmp_address_type = 0xA1;
constexpr size_t dmp_start = 115;   // where the DMP layer begins
constexpr size_t slots_start = 126; // the first slot after the start code
constexpr uint8_t option_preview = 0x80;
constexpr uint8_t option_terminated = 0x40;

uint16_t be16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// A layer's flags and length: the flags 0x7, the length counted from the field itself to
// the end of the datagram.
bool layer_length_is(const uint8_t *p, size_t length) {
    const uint16_t field = be16(p);
    return (field >> 12) == 0x7 && (field & 0x0FFF) == length;
}

void put16(std::vector<uint8_t> *out, size_t at, uint16_t value) {
    (*out)[at] = static_cast<uint8_t>(value >> 8);
    (*out)[at + 1] = static_cast<uint8_t>(value & 0xFF);
}
void put32(std::vector<uint8_t> *out, size_t at, uint32_t value) {
    put16(out, at, static_cast<uint16_t>(value >> 16));
    put16(out, at + 2, static_cast<uint16_t>(value & 0xFFFF));
}
} // namespace

sacn_packet read_sacn_packet(const uint8_t *data, size_t size) {
    sacn_packet packet;
    if (size < 38 || be16(data) != 0x0010 || be16(data + 2) != 0 ||
        std::memcmp(data + 4, acn_identifier, sizeof acn_identifier) != 0 ||
        !layer_length_is(data + 16, size - 16)) {
        return packet;
    }
    const uint32_t root_vector = be32(data + 18);
    std::memcpy(packet.cid.data(), data + 22, 16);
    if (root_vector == root_vector_extended) {
        packet.kind = sacn_kind::other; // synchronisation and universe discovery
        return packet;
    }
    if (root_vector != root_vector_data) {
        return packet;
    }
    if (size < slots_start || !layer_length_is(data + 38, size - 38) ||
        be32(data + 40) != framing_vector_data ||
        !layer_length_is(data + dmp_start, size - dmp_start)) {
        return packet;
    }
    const char *name = reinterpret_cast<const char *>(data + 44);
    packet.source_name.assign(name, strnlen(name, 64));
    packet.priority = data[108];
    packet.sequence = data[111];
    packet.preview = (data[112] & option_preview) != 0;
    packet.terminated = (data[112] & option_terminated) != 0;
    packet.universe = be16(data + 113);
    const uint16_t value_count = be16(data + 123);
    if (packet.priority > sacn_priority_max || packet.universe < sacn_universe_min ||
        packet.universe > sacn_universe_max || data[dmp_start + 2] != dmp_vector_set_property ||
        data[dmp_start + 3] != dmp_address_type || be16(data + 119) != 0 || be16(data + 121) != 1 ||
        value_count < 1 || value_count > 513 || size != slots_start - 1 + value_count) {
        return packet;
    }
    if (data[slots_start - 1] != 0) {
        packet.kind = sacn_kind::other; // not DMX512 level data
        return packet;
    }
    packet.slots.assign(data + slots_start, data + size);
    packet.kind = sacn_kind::data;
    return packet;
}

uint32_t sacn_multicast_group(uint16_t universe) {
    return 0xEFFF0000u | universe;
}

std::vector<uint8_t> sacn_data_packet(const sacn_source &source, uint16_t universe,
                                      uint8_t sequence, const std::vector<uint8_t> &slots,
                                      bool terminated) {
    std::vector<uint8_t> out(slots_start + slots.size(), 0);
    const size_t size = out.size();
    put16(&out, 0, 0x0010);
    std::memcpy(out.data() + 4, acn_identifier, sizeof acn_identifier);
    put16(&out, 16, static_cast<uint16_t>(0x7000 | (size - 16)));
    put32(&out, 18, root_vector_data);
    std::memcpy(out.data() + 22, source.cid.data(), 16);
    put16(&out, 38, static_cast<uint16_t>(0x7000 | (size - 38)));
    put32(&out, 40, framing_vector_data);
    std::memcpy(out.data() + 44, source.name.data(), std::min<size_t>(source.name.size(), 63));
    out[108] = source.priority;
    out[111] = sequence;
    out[112] = terminated ? option_terminated : 0;
    put16(&out, 113, universe);
    put16(&out, dmp_start, static_cast<uint16_t>(0x7000 | (size - dmp_start)));
    out[dmp_start + 2] = dmp_vector_set_property;
    out[dmp_start + 3] = dmp_address_type;
    put16(&out, 119, 0);
    put16(&out, 121, 1);
    put16(&out, 123, static_cast<uint16_t>(slots.size() + 1));
    std::copy(slots.begin(), slots.end(), out.begin() + slots_start);
    return out;
}
