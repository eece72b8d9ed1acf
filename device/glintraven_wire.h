#pragma once
// The GlintRaven's USB protocol, without the transfers: its identity, interfaces and
// endpoints, the command packets and their replies, the 8-byte sample record and the
// firmware the hosts accept. The command channel (glintraven_lib) and the library's
// device link each do their own transfers over it, with their own time limits.
#include <cstdint>
#include <cstring>

namespace glintraven_wire {

constexpr uint16_t vendor_id = 0x1FC9;
constexpr uint16_t product_id = 0x04D8;
constexpr int control_interface = 0; // commands and replies
constexpr int data_interface = 1;    // sample records, in its alternate setting 1
constexpr int data_alt_setting = 1;
constexpr uint8_t command_endpoint = 0x01; // bulk OUT, interface 0
constexpr uint8_t reply_endpoint = 0x81;   // bulk IN, interface 0
constexpr uint8_t data_endpoint = 0x03;    // bulk OUT, interface 1

// Command codes. A get is the code alone; an 8-bit set the code and one value byte; a
// 32-bit set the code and four value bytes, little-endian.
namespace code {
constexpr uint8_t set_output = 0x80;   // 8-bit: 1 enables, 0 disables
constexpr uint8_t get_output = 0x81;   // 8-bit
constexpr uint8_t set_rate = 0x82;     // 32-bit, points per second
constexpr uint8_t get_rate = 0x83;     // 32-bit
constexpr uint8_t get_max_rate = 0x84; // 32-bit
constexpr uint8_t get_element_count = 0x85;
constexpr uint8_t get_iso_packet_size = 0x86;
constexpr uint8_t get_dac_min = 0x87;
constexpr uint8_t get_dac_max = 0x88;
constexpr uint8_t get_ring_size = 0x89; // ring buffer capacity, samples
constexpr uint8_t get_ring_free = 0x8A; // free ring buffer slots
constexpr uint8_t get_fw_major = 0x8B;
constexpr uint8_t get_fw_minor = 0x8C;
constexpr uint8_t clear_ring = 0x8D;      // an 8-bit set whose value is not used
constexpr uint8_t get_packet_size = 0x8E; // samples per bulk data packet
} // namespace code

// The longest command packet, and the reply: always this many bytes.
constexpr int max_command_length = 5;
constexpr int reply_length = 64;

// Command packets, written into `out`; each returns the packet's length.
inline int get_command(uint8_t command, uint8_t *out) {
    out[0] = command;
    return 1;
}
inline int set8_command(uint8_t command, uint8_t value, uint8_t *out) {
    out[0] = command;
    out[1] = value;
    return 2;
}
inline int set32_command(uint8_t command, uint32_t value, uint8_t *out) {
    out[0] = command;
    for (int i = 0; i < 4; ++i) {
        out[1 + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    return 5;
}

// A reply is good when all 64 bytes came and its status (byte 1) is 0. Byte 2 is the
// value of an 8-bit get, bytes 2..5 the little-endian value of a 32-bit get.
inline bool reply_good(const uint8_t *reply, int length) {
    return length == reply_length && reply[1] == 0;
}
inline uint8_t reply_value8(const uint8_t *reply) {
    return reply[2];
}
inline uint32_t reply_value32(const uint8_t *reply) {
    return static_cast<uint32_t>(reply[2]) | static_cast<uint32_t>(reply[3]) << 8 |
           static_cast<uint32_t>(reply[4]) << 16 | static_cast<uint32_t>(reply[5]) << 24;
}

// Both hosts drive only this firmware (bulk transfers and the clear command).
constexpr bool firmware_supported(uint32_t major, uint32_t minor) {
    return major == 2 && minor == 3;
}

// One sample record, four 16-bit little-endian words:
//   word 0: bits 0-11 a, bits 12-13 unused, bit 14 c, bit 15 d
//   word 1: b      word 2: x      word 3: y
constexpr unsigned record_length = 8;

struct sample {
    uint16_t x = 0, y = 0;
    uint16_t a = 0; // its low 12 bits travel
    uint16_t b = 0;
    bool c = false, d = false;
};

// What the packer writes into bits 12-13 of word 0, which no field owns. The library
// writes 0; the front end leaves them as the record held them (its packet is cleared
// once, so they go out as 0 unless someone else wrote there).
enum class unused_bits { zero, keep };

// Writes `s` into the record at `record` in one store.
inline void encode_record(const sample &s, unused_bits rule, uint8_t *record) {
    const uint8_t kept = rule == unused_bits::keep ? record[1] & 0x30 : 0;
    const uint8_t bytes[record_length] = {
        static_cast<uint8_t>(s.a),
        static_cast<uint8_t>(kept | ((s.a >> 8) & 0x0F) | (s.c ? 0x40 : 0) | (s.d ? 0x80 : 0)),
        static_cast<uint8_t>(s.b),
        static_cast<uint8_t>(s.b >> 8),
        static_cast<uint8_t>(s.x),
        static_cast<uint8_t>(s.x >> 8),
        static_cast<uint8_t>(s.y),
        static_cast<uint8_t>(s.y >> 8),
    };
    std::memcpy(record, bytes, record_length);
}

struct decoded_record {
    sample values;
    uint8_t unused = 0; // bits 12-13 of word 0, as 0..3
};

inline decoded_record decode_record(const uint8_t *record) {
    auto word = [record](unsigned index) {
        return static_cast<uint16_t>(record[2 * index] | record[2 * index + 1] << 8);
    };
    decoded_record out;
    const uint16_t first = word(0);
    out.values.a = first & 0x0FFF;
    out.values.c = (first >> 14 & 1) != 0;
    out.values.d = (first >> 15 & 1) != 0;
    out.unused = static_cast<uint8_t>(first >> 12 & 3);
    out.values.b = word(1);
    out.values.x = word(2);
    out.values.y = word(3);
    return out;
}

} // namespace glintraven_wire
