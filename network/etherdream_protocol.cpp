/*
 * Converts between the protocol structs and their packed bytes, and finds the next command in a
 * client's byte stream. Multi-byte fields go through helpers that work byte by byte, so the result
 * depends neither on the host's byte order nor on struct padding or alignment. The status block
 * has one writer and one reader, which responses reuse at offset 2 and beacons at offset 16. The
 * unpackers take no length, so their callers must already hold enough bytes; parse_command is
 * given a size and checks it.
 */
#include "etherdream_protocol.h"

namespace glintraven_etherdream {

namespace {
// The low byte goes first: 0x1234 is stored as 34 12.
void put16(uint8_t *out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

void put32(uint8_t *out, uint32_t value) {
    put16(out, static_cast<uint16_t>(value));
    put16(out + 2, static_cast<uint16_t>(value >> 16));
}

uint16_t get16(const uint8_t *in) {
    return static_cast<uint16_t>(in[0] | in[1] << 8);
}

uint32_t get32(const uint8_t *in) {
    // The high half is widened to unsigned first, so that the shift into the top bit is not done
    // in a promoted signed int.
    return static_cast<uint32_t>(get16(in)) | static_cast<uint32_t>(get16(in + 2)) << 16;
}

// Status layout: protocol, light engine state, playback state, source (u8 each), then
// light engine, playback and source flags and the fullness (u16 each), then the point
// rate and the point count (u32 each).
void put_status(uint8_t *out, const etherdream_status &status) {
    out[0] = status.protocol;
    out[1] = status.light_engine_state;
    out[2] = status.playback_state;
    out[3] = status.source;
    put16(out + 4, status.light_engine_flags);
    put16(out + 6, status.playback_flags);
    put16(out + 8, status.source_flags);
    put16(out + 10, status.buffer_fullness);
    // The fields so far fill 4 + 4 * 2 = 12 bytes; the two u32 fields bring the block to 20.
    put32(out + 12, status.point_rate);
    put32(out + 16, status.point_count);
}
} // namespace

std::array<uint8_t, etherdream_status_size> pack_status(const etherdream_status &status) {
    std::array<uint8_t, etherdream_status_size> out{};
    put_status(out.data(), status);
    return out;
}

std::array<uint8_t, etherdream_response_size> pack_response(const etherdream_response &response) {
    std::array<uint8_t, etherdream_response_size> out{};
    out[0] = response.response;
    out[1] = response.command;
    put_status(out.data() + 2, response.status);
    return out;
}

// Beacon layout: MAC address (6), hardware and software revision (u16 each), buffer
// capacity (u16), highest point rate (u32), then the status.
std::array<uint8_t, etherdream_beacon_size> pack_beacon(const etherdream_beacon &beacon) {
    std::array<uint8_t, etherdream_beacon_size> out{};
    for (size_t i = 0; i < beacon.mac.size(); ++i) {
        out[i] = beacon.mac[i];
    }
    put16(out.data() + 6, beacon.hardware_revision);
    put16(out.data() + 8, beacon.software_revision);
    put16(out.data() + 10, beacon.buffer_capacity);
    put32(out.data() + 12, beacon.max_point_rate);
    put_status(out.data() + 16, beacon.status);
    return out;
}

// Point layout: control (u16), x and y (i16), r, g, b, i, u1, u2 (u16 each).
std::array<uint8_t, etherdream_point_size> pack_point(const etherdream_point &point) {
    std::array<uint8_t, etherdream_point_size> out{};
    put16(out.data(), point.control);
    // The cast keeps the bit pattern: -1 travels as 0xFFFF, and the cast in unpack_point turns it
    // back into -1.
    put16(out.data() + 2, static_cast<uint16_t>(point.x));
    put16(out.data() + 4, static_cast<uint16_t>(point.y));
    put16(out.data() + 6, point.r);
    put16(out.data() + 8, point.g);
    put16(out.data() + 10, point.b);
    put16(out.data() + 12, point.i);
    put16(out.data() + 14, point.u1);
    put16(out.data() + 16, point.u2);
    return out;
}

etherdream_status unpack_status(const uint8_t *in) {
    etherdream_status status;
    status.protocol = in[0];
    status.light_engine_state = in[1];
    status.playback_state = in[2];
    status.source = in[3];
    status.light_engine_flags = get16(in + 4);
    status.playback_flags = get16(in + 6);
    status.source_flags = get16(in + 8);
    status.buffer_fullness = get16(in + 10);
    status.point_rate = get32(in + 12);
    status.point_count = get32(in + 16);
    return status;
}

etherdream_response unpack_response(const uint8_t *in) {
    return {in[0], in[1], unpack_status(in + 2)};
}

etherdream_beacon unpack_beacon(const uint8_t *in) {
    etherdream_beacon beacon;
    for (size_t i = 0; i < beacon.mac.size(); ++i) {
        beacon.mac[i] = in[i];
    }
    beacon.hardware_revision = get16(in + 6);
    beacon.software_revision = get16(in + 8);
    beacon.buffer_capacity = get16(in + 10);
    beacon.max_point_rate = get32(in + 12);
    beacon.status = unpack_status(in + 16);
    return beacon;
}

etherdream_point unpack_point(const uint8_t *in) {
    etherdream_point point;
    point.control = get16(in);
    point.x = static_cast<int16_t>(get16(in + 2));
    point.y = static_cast<int16_t>(get16(in + 4));
    point.r = get16(in + 6);
    point.g = get16(in + 8);
    point.b = get16(in + 10);
    point.i = get16(in + 12);
    point.u1 = get16(in + 14);
    point.u2 = get16(in + 16);
    return point;
}

// The first byte fixes the kind and the least length; for 'd' the count then extends that length.
// Nothing is consumed until the whole command is there, so on `incomplete` the caller keeps its
// bytes and calls again from the same start. Bytes after the command are left alone, and
// `consumed` tells where the next one begins.
etherdream_parse_result parse_command(const uint8_t *data, size_t size,
                                      etherdream_command *command) {
    if (size == 0) {
        return {etherdream_parse_status::incomplete, 0, 1};
    }
    // Filled in locally, so that `*command` changes only when the parse is complete.
    etherdream_command parsed;
    parsed.byte = data[0];
    size_t length = 1;
    switch (data[0]) {
    case 'p':
        parsed.kind = etherdream_command_kind::prepare;
        break;
    case 'b':
    case 'u':
        parsed.kind =
            data[0] == 'b' ? etherdream_command_kind::begin : etherdream_command_kind::update;
        length = 7;
        if (size >= length) {
            // For example, 62 00 00 30 75 00 00 is 'b' with a mark of 0 and a rate of 0x7530,
            // which is 30000.
            parsed.low_water_mark = get16(data + 1);
            parsed.rate = get32(data + 3);
        }
        break;
    case 'q':
        parsed.kind = etherdream_command_kind::queue_rate;
        length = 5;
        if (size >= length) {
            parsed.rate = get32(data + 1);
        }
        break;
    case 'd':
        parsed.kind = etherdream_command_kind::data;
        length = 3;
        if (size >= length) {
            parsed.point_count = get16(data + 1);
            // Two points make 3 + 2 * 18 = 39 bytes. Before the count has arrived the answer is 3
            // bytes needed, so `needed` can grow from one call to the next. A count of 0 is a
            // complete command of 3 bytes.
            length += static_cast<size_t>(parsed.point_count) * etherdream_point_size;
            // The points may not have arrived yet; the length check below keeps such a command
            // from reaching the caller.
            parsed.points = data + 3;
        }
        break;
    case 's':
        parsed.kind = etherdream_command_kind::stop;
        break;
    case 0xFF:
    case 0x00:
        // Two bytes share this kind, and `parsed.byte` keeps which of them was sent.
        parsed.kind = etherdream_command_kind::emergency_stop;
        break;
    case 'c':
        parsed.kind = etherdream_command_kind::clear_emergency_stop;
        break;
    case '?':
        parsed.kind = etherdream_command_kind::ping;
        break;
    default:
        return {etherdream_parse_status::unknown, 0, 0};
    }
    if (size < length) {
        return {etherdream_parse_status::incomplete, 0, length};
    }
    *command = parsed;
    return {etherdream_parse_status::complete, length, 0};
}

} // namespace glintraven_etherdream
