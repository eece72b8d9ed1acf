#pragma once
// The IDN wire format as this receiver speaks it: the packet header of IDN-Hello, the
// replies it sends (ping, scan, service map, acknowledge) and the reading of a realtime
// channel message of IDN-Stream (header, channel configuration, descriptors, sample chunk).
// Every field is big-endian. Nothing here keeps state or trusts a length it has not
// checked.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace glintraven_idn {

constexpr uint16_t idn_port = 7255;

// Packet commands (the first byte of every datagram).
enum idn_command : uint8_t {
    idn_ping_request = 0x08,
    idn_ping_response = 0x09,
    idn_scan_request = 0x10,
    idn_scan_response = 0x11,
    idn_service_map_request = 0x12,
    idn_service_map_response = 0x13,
    idn_channel_message = 0x40,
    idn_channel_message_ack = 0x41, // with an acknowledge request
    idn_close = 0x44,               // process the message, if any, then close
    idn_close_ack = 0x45,           // the same with an acknowledge request
    idn_acknowledge = 0x47,
};

constexpr uint8_t idn_client_group_mask = 0x0F; // low bits of the packet flags

// Scan response status flags.
constexpr uint8_t idn_status_excluded = 0x20;
constexpr uint8_t idn_status_occupied = 0x10;
constexpr uint8_t idn_status_realtime = 0x01;

// Acknowledge result codes and event flags.
constexpr uint8_t idn_ack_success = 0x00;
constexpr uint8_t idn_ack_not_connected = 0xEB; // an empty close without a connection
constexpr uint8_t idn_ack_occupied = 0xEC;
constexpr uint8_t idn_ack_excluded = 0xED;
constexpr uint8_t idn_ack_invalid_payload = 0xEE;
constexpr uint16_t idn_ack_event_new_connection = 0x0001;
constexpr uint16_t idn_ack_event_sequence_error = 0x0010;

// Channel message content ID bits, chunk types and service modes.
constexpr uint16_t idn_content_channel_message = 0x8000;
constexpr uint16_t idn_content_config_or_last = 0x4000;
constexpr uint16_t idn_content_channel_mask = 0x3F00;
constexpr uint16_t idn_content_chunk_mask = 0x00FF;
enum idn_chunk_type : uint8_t {
    idn_chunk_void = 0x00,
    idn_chunk_wave = 0x01,
    idn_chunk_frame = 0x02,
    idn_chunk_frame_first = 0x03,
    idn_chunk_frame_sequel = 0xC0,
};
constexpr uint8_t idn_config_routing = 0x01;
constexpr uint8_t idn_config_close = 0x02;
constexpr uint8_t idn_mode_wave = 0x01;  // continuous graphic
constexpr uint8_t idn_mode_frame = 0x02; // discrete graphic
constexpr uint8_t idn_chunk_flag_once = 0x01;
// Two bits that a configuration's flags and its data chunks' flags carry alike, so that
// a chunk meant for another configuration is recognised.
constexpr uint8_t idn_match_mask = 0x30;

constexpr uint8_t idn_service_type_laser_projector = 0x80;
constexpr uint8_t idn_service_map_flag_default = 0x01;

// The 4-byte header every datagram starts with.
struct idn_packet_header {
    uint8_t command = 0;
    uint8_t flags = 0;
    uint16_t sequence = 0;
};

// Reads the header; false when the datagram is shorter than 4 bytes.
bool read_idn_packet_header(std::span<const uint8_t> datagram, idn_packet_header *header);

// ---- Replies --------------------------------------------------------------------------
// Each builder replaces `out` with the whole datagram. The reply echoes the request's
// client group and sequence number.

struct idn_unit {
    std::array<uint8_t, 16> unit_id{}; // [0] length of what follows, [1] category, id
    std::string_view host_name;        // cut to 20 bytes, padded with zeros
    std::string_view service_name;     // cut to 20 bytes
    uint8_t service_id = 1;
};

void build_idn_ping_response(const idn_packet_header &request, std::span<const uint8_t> payload,
                             std::vector<uint8_t> *out);
void build_idn_scan_response(const idn_packet_header &request, const idn_unit &unit, uint8_t status,
                             std::vector<uint8_t> *out);
void build_idn_service_map_response(const idn_packet_header &request, const idn_unit &unit,
                                    std::vector<uint8_t> *out);
void build_idn_acknowledge(const idn_packet_header &request, uint8_t result, uint16_t events,
                           std::vector<uint8_t> *out);

// ---- Channel messages -------------------------------------------------------------------

// What one sample field means to this receiver.
enum class idn_field_role : uint8_t { ignored, x, y, colour, intensity };

struct idn_field {
    idn_field_role role = idn_field_role::ignored;
    uint16_t offset = 0; // octets from the start of the sample
    uint8_t width = 1;   // 1 (8 bits) or 2 (16 bits); wider fields are read by their top 16
};

// The layout of one sample as a channel's descriptors give it.
struct idn_sample_layout {
    std::vector<idn_field> fields; // the fields this receiver reads (x, y, colours, intensity)
    uint16_t sample_size = 0;      // octets per sample
    bool has_colour = false;
    bool has_intensity = false;
};

// Why a datagram or descriptor set was refused; each is counted under its name.
enum class idn_fault : uint8_t {
    none,
    short_datagram,       // shorter than its headers say it must be
    size_mismatch,        // the message's total size disagrees with the datagram
    not_channel_message,  // content ID without the channel message bit
    bad_word_count,       // the configuration's descriptors run past the message
    bad_descriptors,      // no X or Y, a repeated one, a precision with nothing before it,
                          // a field wider than 4 octets, or no brightness at all
    unknown_descriptor,   // a decoder modifier this receiver cannot size
    unknown_service_mode, // neither wave nor frame
    unknown_chunk_type,   // not a laser projector sample chunk
    chunk_mode_mismatch,  // frame chunks on a wave channel or the other way round
    ragged_samples,       // sample bytes that are not a whole number of samples
    config_mismatch,      // a chunk whose match bits are not its configuration's
    count,
};
std::string_view idn_fault_name(idn_fault fault);

// Reads a channel configuration's descriptors (2 bytes each, `words` 32-bit words of
// them) into a sample layout. Void descriptors (0x0000) pad; 0x0001..0x000F skip that
// many following descriptors; breaks and space modifiers carry no data; the precision
// modifier widens the field before it by one octet; every other descriptor is a field of
// one octet, read when it is X (0x4200), Y (0x4210), a colour (0x5000..0x53FF) or the
// intensity (0x5C10). Returns idn_fault::none or why the set is refused.
idn_fault read_idn_descriptors(std::span<const uint8_t> descriptors, idn_sample_layout *layout);

// A channel message, read but not yet interpreted: views into the datagram.
struct idn_channel_message_view {
    uint8_t channel = 0;
    uint8_t chunk_type = 0;
    bool config_or_last = false; // the content ID bit: a configuration (or the last fragment)
    uint32_t timestamp = 0;
    bool has_config = false;
    uint8_t config_flags = 0;
    uint8_t service_id = 0;
    uint8_t service_mode = 0;
    std::span<const uint8_t> descriptors; // of the configuration
    // The sample chunk: for wave, frame and first fragment chunks, its header's flags and
    // duration and then the sample bytes; for a sequel fragment the bytes alone.
    bool has_chunk_header = false;
    uint8_t chunk_flags = 0;
    uint32_t duration_us = 0;
    std::span<const uint8_t> sample_bytes;
};

// Reads the message after the packet header (`payload`, possibly empty: an empty
// payload is a keepalive and gives `*empty` true). Checks every size; interprets nothing
// beyond the layout of the bytes.
idn_fault read_idn_channel_message(std::span<const uint8_t> payload,
                                   idn_channel_message_view *message, bool *empty);

// One point of a sample as the receiver uses it: signed 16-bit coordinates and its
// brightness 0..65535 (the brightest colour, scaled by the intensity when there is one;
// the intensity alone when there is no colour).
struct idn_point {
    int16_t x = 0;
    int16_t y = 0;
    uint16_t level = 0;
};

// Decodes the sample at `sample` (sample_size octets) by the layout.
idn_point decode_idn_sample(const idn_sample_layout &layout, const uint8_t *sample);

} // namespace glintraven_idn
