/*
 * Translates between IDN datagram bytes and the structures the rest of the receiver works with,
 * and holds no state between calls. Incoming data passes through in steps: the packet header, then
 * the channel message behind it, then the descriptors that message may carry, which become a
 * sample layout, and finally single samples decoded by that layout. The readers check sizes and
 * report an idn_fault or false, filling their result only on success. The sample decoder checks
 * nothing and relies on a layout accepted earlier. The builders go the other way and start a reply
 * from the header of the request it answers.
 */
#include "idn_protocol.h"

#include <algorithm>
#include <cstdint>

namespace glintraven_idn {

namespace {
// Network byte order, high byte first: 0x42 0x10 gives 0x4210. The caller must have checked that
// two bytes are there.
uint16_t read16(const uint8_t *p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t read32(const uint8_t *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void put16(std::vector<uint8_t> *out, uint16_t value) {
    out->push_back(static_cast<uint8_t>(value >> 8));
    out->push_back(static_cast<uint8_t>(value));
}

// Empties the buffer, so it has to come before the rest of a reply is appended. The client group
// and sequence number are echoed, which lets the sender match the reply to its request.
void put_header(std::vector<uint8_t> *out, uint8_t command, const idn_packet_header &request) {
    out->clear();
    out->push_back(command);
    out->push_back(request.flags & idn_client_group_mask);
    put16(out, request.sequence);
}

// A name field: the text cut to `width` bytes, padded with zeros, not terminated.
void put_name(std::vector<uint8_t> *out, std::string_view name, size_t width) {
    // A 10-byte name in a 20-byte field gets 10 zeros; a name that fills the field has no zero
    // behind it.
    size_t used = std::min(name.size(), width);
    out->insert(out->end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(used));
    out->insert(out->end(), width - used, 0);
}

constexpr uint16_t tag_precision = 0x4010;
constexpr uint16_t tag_x = 0x4200;
constexpr uint16_t tag_y = 0x4210;
constexpr uint16_t tag_colour_first = 0x5000;
constexpr uint16_t tag_colour_last = 0x53FF;
constexpr uint16_t tag_intensity = 0x5C10;
constexpr size_t field_width_max = 4;
} // namespace

bool read_idn_packet_header(std::span<const uint8_t> datagram, idn_packet_header *header) {
    if (datagram.size() < 4) {
        return false;
    }
    header->command = datagram[0];
    header->flags = datagram[1];
    header->sequence = read16(datagram.data() + 2);
    return true;
}

void build_idn_ping_response(const idn_packet_header &request, std::span<const uint8_t> payload,
                             std::vector<uint8_t> *out) {
    put_header(out, idn_ping_response, request);
    out->insert(out->end(), payload.begin(), payload.end());
}

void build_idn_scan_response(const idn_packet_header &request, const idn_unit &unit, uint8_t status,
                             std::vector<uint8_t> *out) {
    put_header(out, idn_scan_response, request);
    // Counts the four bytes from here on, the unit id and the 20-byte name, which leaves 16 for
    // the id; a change to one of these must change this number too.
    out->push_back(40);   // the size of what follows the packet header
    out->push_back(0x01); // protocol version 0.1: major in the high nibble
    out->push_back(status);
    out->push_back(0);
    out->insert(out->end(), unit.unit_id.begin(), unit.unit_id.end());
    put_name(out, unit.host_name, 20);
}

void build_idn_service_map_response(const idn_packet_header &request, const idn_unit &unit,
                                    std::vector<uint8_t> *out) {
    put_header(out, idn_service_map_response, request);
    out->push_back(4);  // header size
    // Four single bytes and the 20-byte name below.
    out->push_back(24); // entry size
    out->push_back(0);  // relays
    out->push_back(1);  // services
    out->push_back(unit.service_id);
    out->push_back(idn_service_type_laser_projector);
    out->push_back(idn_service_map_flag_default);
    out->push_back(0); // on the unit itself, behind no relay
    put_name(out, unit.service_name, 20);
}

void build_idn_acknowledge(const idn_packet_header &request, uint8_t result, uint16_t events,
                           std::vector<uint8_t> *out) {
    put_header(out, idn_acknowledge, request);
    out->push_back(4);
    out->push_back(result);
    put16(out, events);
}

std::string_view idn_fault_name(idn_fault fault) {
    switch (fault) {
    case idn_fault::none:
        return "none";
    case idn_fault::short_datagram:
        return "short datagrams";
    case idn_fault::size_mismatch:
        return "size mismatches";
    case idn_fault::not_channel_message:
        return "messages without the channel bit";
    case idn_fault::bad_word_count:
        return "bad word counts";
    case idn_fault::bad_descriptors:
        return "unusable descriptor sets";
    case idn_fault::unknown_descriptor:
        return "unknown descriptors";
    case idn_fault::unknown_service_mode:
        return "unknown service modes";
    case idn_fault::unknown_chunk_type:
        return "unknown chunk types";
    case idn_fault::chunk_mode_mismatch:
        return "chunks not of the channel's mode";
    case idn_fault::ragged_samples:
        return "partial samples";
    case idn_fault::config_mismatch:
        return "chunks not matching their configuration";
    case idn_fault::count:
        break;
    }
    return "?";
}

// Walks the 16-bit tags in order while `offset` adds up the bytes of one sample. The tags x,
// precision, y, precision, colour give x at 0 and y at 2, both two bytes wide, colour at 4 and a
// sample size of 5. An odd last byte is not looked at, and `layout` is left alone unless the whole
// set is usable.
idn_fault read_idn_descriptors(std::span<const uint8_t> descriptors, idn_sample_layout *layout) {
    idn_sample_layout result;
    size_t tags = descriptors.size() / 2;
    size_t offset = 0;
    // The width of the field the tag before opened, for a precision modifier to widen;
    // none when the tag before was no field.
    constexpr size_t no_field = SIZE_MAX - 1;
    constexpr size_t ignored_field = SIZE_MAX;
    size_t last_field = no_field; // an index into result.fields, or one of the two above
    size_t ignored_width = 0;
    int x_seen = 0;
    int y_seen = 0;
    for (size_t i = 0; i < tags; ++i) {
        uint16_t tag = read16(descriptors.data() + 2 * i);
        if (tag == 0x0000) {
            last_field = no_field;
            continue;
        }
        if (tag <= 0x000F) {
            // The loop's own increment steps over the tag itself, so 0x0002 skips two further
            // words. A count that runs past the end just ends the loop.
            i += tag; // a modifier with that many suffix words, none of them data
            last_field = no_field;
            continue;
        }
        if ((tag >= 0x1000 && tag <= 0x100F) || (tag >= 0x1100 && tag <= 0x11FF)) {
            last_field = no_field;
            continue;
        }
        // What such a tag does to the sample is unknown, so the set is refused. An unknown tag
        // from 0x4000 up is taken as a data byte instead: counted, but not decoded.
        if (tag < 0x4000) {
            return idn_fault::unknown_descriptor;
        }
        if (tag == tag_precision) {
            if (last_field == no_field) {
                return idn_fault::bad_descriptors;
            }
            size_t width =
                last_field == ignored_field ? ignored_width : result.fields[last_field].width;
            if (width >= field_width_max) {
                return idn_fault::bad_descriptors;
            }
            if (last_field == ignored_field) {
                ++ignored_width;
            } else {
                ++result.fields[last_field].width;
            }
            // The added byte moves the fields that follow; without it they would be read one byte
            // too early.
            ++offset;
            continue;
        }
        idn_field field;
        // Capped so that a large offset cannot wrap to a small one; the check after the loop
        // refuses such a set. The 255 words a channel message can carry make at most 510 tags, far
        // below this.
        field.offset = static_cast<uint16_t>(std::min<size_t>(offset, 0xFFFF));
        if (tag == tag_x) {
            field.role = idn_field_role::x;
            ++x_seen;
        } else if (tag == tag_y) {
            field.role = idn_field_role::y;
            ++y_seen;
        } else if (tag >= tag_colour_first && tag <= tag_colour_last) {
            field.role = idn_field_role::colour;
            result.has_colour = true;
        } else if (tag == tag_intensity) {
            field.role = idn_field_role::intensity;
            result.has_intensity = true;
        }
        ++offset;
        // Gets no entry in the list, but its width is tracked so that a precision tag behind it
        // still finds a field to widen.
        if (field.role == idn_field_role::ignored) {
            ignored_width = 1;
            last_field = ignored_field;
        } else {
            result.fields.push_back(field);
            last_field = result.fields.size() - 1;
        }
    }
    // Exactly one x, one y and some source of brightness. An accepted sample therefore has at
    // least 3 bytes, so its size can be divided by.
    if (x_seen != 1 || y_seen != 1 || (!result.has_colour && !result.has_intensity) ||
        offset > 0xFFFF) {
        return idn_fault::bad_descriptors;
    }
    result.sample_size = static_cast<uint16_t>(offset);
    *layout = std::move(result);
    return idn_fault::none;
}

// The views in `message` point into `payload`, which must outlive them. An empty payload is no
// fault, but leaves `message` unfilled, so the caller has to look at `empty` as well as the
// result.
idn_fault read_idn_channel_message(std::span<const uint8_t> payload,
                                   idn_channel_message_view *message, bool *empty) {
    *empty = payload.empty();
    if (payload.empty()) {
        return idn_fault::none;
    }
    if (payload.size() < 8) {
        return idn_fault::short_datagram;
    }
    const uint8_t *p = payload.data();
    uint16_t total_size = read16(p);
    uint16_t content_id = read16(p + 2);
    if (total_size != payload.size()) {
        return idn_fault::size_mismatch;
    }
    if ((content_id & idn_content_channel_message) == 0) {
        return idn_fault::not_channel_message;
    }
    idn_channel_message_view view;
    view.channel = static_cast<uint8_t>((content_id & idn_content_channel_mask) >> 8);
    view.chunk_type = static_cast<uint8_t>(content_id & idn_content_chunk_mask);
    view.config_or_last = (content_id & idn_content_config_or_last) != 0;
    view.timestamp = read32(p + 4);
    // `at` stays at or below `size` throughout, because it moves only after a check; otherwise the
    // unsigned `size - at` would wrap and let short data through.
    size_t at = 8;
    size_t size = payload.size();
    switch (view.chunk_type) {
    case idn_chunk_void:
    case idn_chunk_wave:
    case idn_chunk_frame:
    case idn_chunk_frame_first:
    case idn_chunk_frame_sequel:
        break;
    default:
        return idn_fault::unknown_chunk_type;
    }
    // On a sequel fragment the bit marks the last fragment; it carries no configuration.
    if (view.config_or_last && view.chunk_type != idn_chunk_frame_sequel) {
        if (size - at < 4) {
            return idn_fault::short_datagram;
        }
        view.has_config = true;
        // Counted in 32-bit words, two tags in each: 3 words are 12 bytes, or 6 tags.
        size_t words = p[at];
        view.config_flags = p[at + 1];
        view.service_id = p[at + 2];
        view.service_mode = p[at + 3];
        at += 4;
        if (size - at < words * 4) {
            return idn_fault::bad_word_count;
        }
        view.descriptors = payload.subspan(at, words * 4);
        at += words * 4;
    }
    if (view.chunk_type == idn_chunk_void) {
        if (at != size) {
            return idn_fault::size_mismatch;
        }
    } else if (view.chunk_type == idn_chunk_frame_sequel) {
        // A sequel has no chunk header, so its samples start directly behind the message header.
        view.sample_bytes = payload.subspan(at);
    } else {
        if (size - at < 4) {
            return idn_fault::short_datagram;
        }
        view.has_chunk_header = true;
        view.chunk_flags = p[at];
        // The flags share a 32-bit word with the 24-bit duration: 01 00 4E 20 is flags 1 and 20000
        // us.
        view.duration_us = read32(p + at) & 0x00FFFFFFu;
        at += 4;
        view.sample_bytes = payload.subspan(at);
    }
    *message = view;
    return idn_fault::none;
}

// `sample` must have layout.sample_size readable bytes. Colours are reduced to the brightest one,
// and intensity starts at full so that a layout without it leaves that level unchanged.
idn_point decode_idn_sample(const idn_sample_layout &layout, const uint8_t *sample) {
    idn_point point;
    uint32_t brightest = 0;
    uint32_t intensity = 65535;
    for (const idn_field &field : layout.fields) {
        const uint8_t *at = sample + field.offset;
        // Positions keep their top 16 bits: a single byte 0x80 becomes 0x8000, or -32768, and
        // bytes beyond the second are dropped.
        uint16_t top = field.width == 1 ? static_cast<uint16_t>(at[0] << 8) : read16(at);
        switch (field.role) {
        case idn_field_role::x:
            point.x = static_cast<int16_t>(top);
            break;
        case idn_field_role::y:
            point.y = static_cast<int16_t>(top);
            break;
        case idn_field_role::colour:
        case idn_field_role::intensity: {
            // An 8-bit level spans the 16 bits: 255 is full.
            uint32_t level = field.width == 1 ? at[0] * 257u : top;
            if (field.role == idn_field_role::colour) {
                brightest = std::max(brightest, level);
            } else {
                intensity = level;
            }
            break;
        }
        case idn_field_role::ignored:
            break;
        }
    }
    // Scales colour by intensity, with half the divisor added to round: two 8-bit levels of 128
    // are 32896 each and give 16513. Even 65535 * 65535 + 32767 fits in 32 bits. Without colour
    // the intensity is the level itself.
    uint32_t level = layout.has_colour ? (brightest * intensity + 32767) / 65535 : intensity;
    point.level = static_cast<uint16_t>(level);
    return point;
}

} // namespace glintraven_idn
