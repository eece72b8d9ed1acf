#pragma once
// The wire format of the network laser DAC protocol that glintraven_etherdream speaks:
// the 20-byte status, the 22-byte response to every command, the 36-byte discovery
// beacon, the 18-byte point and the commands a client sends. Every multi-byte field is
// little-endian. Pure functions on byte buffers; no sockets, no state.
#include <array>
#include <cstddef>
#include <cstdint>

namespace glintraven_etherdream {

constexpr uint16_t etherdream_beacon_port = 7654;
constexpr uint16_t etherdream_stream_port = 7765;

constexpr size_t etherdream_status_size = 20;
constexpr size_t etherdream_response_size = 22;
constexpr size_t etherdream_beacon_size = 36;
constexpr size_t etherdream_point_size = 18;

// Light engine states.
constexpr uint8_t etherdream_light_ready = 0;
constexpr uint8_t etherdream_light_warmup = 1;
constexpr uint8_t etherdream_light_cooldown = 2;
constexpr uint8_t etherdream_light_emergency_stop = 3;

// Playback states.
constexpr uint8_t etherdream_playback_idle = 0;
constexpr uint8_t etherdream_playback_prepared = 1;
constexpr uint8_t etherdream_playback_playing = 2;

// Light engine flags: the emergency stop came from a command (or an invalid one).
constexpr uint16_t etherdream_light_flag_stop_by_command = 0x0001;
// Playback flags: shutter open, the last stream ended by underflow, or by an emergency stop.
constexpr uint16_t etherdream_playback_flag_shutter_open = 0x0001;
constexpr uint16_t etherdream_playback_flag_underflow = 0x0002;
constexpr uint16_t etherdream_playback_flag_emergency_stop = 0x0004;

// Response bytes.
constexpr uint8_t etherdream_ack = 'a';
constexpr uint8_t etherdream_nak_full = 'F';
constexpr uint8_t etherdream_nak_invalid = 'I';
constexpr uint8_t etherdream_nak_stop_condition = '!';

// A point's control word: take the next queued point rate when this point plays.
constexpr uint16_t etherdream_control_rate_change = 0x8000;

struct etherdream_status {
    uint8_t protocol = 0;
    uint8_t light_engine_state = etherdream_light_ready;
    uint8_t playback_state = etherdream_playback_idle;
    uint8_t source = 0; // 0: the network stream
    uint16_t light_engine_flags = 0;
    uint16_t playback_flags = 0;
    uint16_t source_flags = 0;
    uint16_t buffer_fullness = 0;
    uint32_t point_rate = 0;
    uint32_t point_count = 0;

    friend bool operator==(const etherdream_status &, const etherdream_status &) = default;
};

struct etherdream_response {
    uint8_t response = etherdream_ack;
    uint8_t command = 0;
    etherdream_status status;

    friend bool operator==(const etherdream_response &, const etherdream_response &) = default;
};

struct etherdream_beacon {
    std::array<uint8_t, 6> mac{};
    uint16_t hardware_revision = 0;
    uint16_t software_revision = 0;
    uint16_t buffer_capacity = 0;
    uint32_t max_point_rate = 0;
    etherdream_status status;

    friend bool operator==(const etherdream_beacon &, const etherdream_beacon &) = default;
};

struct etherdream_point {
    uint16_t control = 0;
    int16_t x = 0;
    int16_t y = 0;
    uint16_t r = 0;
    uint16_t g = 0;
    uint16_t b = 0;
    uint16_t i = 0;
    uint16_t u1 = 0;
    uint16_t u2 = 0;

    friend bool operator==(const etherdream_point &, const etherdream_point &) = default;
};

// Packing, and the reverse for clients and tests (the unpack_ functions read exactly the
// size given in their name from `in`).
std::array<uint8_t, etherdream_status_size> pack_status(const etherdream_status &status);
std::array<uint8_t, etherdream_response_size> pack_response(const etherdream_response &response);
std::array<uint8_t, etherdream_beacon_size> pack_beacon(const etherdream_beacon &beacon);
std::array<uint8_t, etherdream_point_size> pack_point(const etherdream_point &point);
etherdream_status unpack_status(const uint8_t *in);
etherdream_response unpack_response(const uint8_t *in);
etherdream_beacon unpack_beacon(const uint8_t *in);
etherdream_point unpack_point(const uint8_t *in);

enum class etherdream_command_kind {
    prepare,              // 'p'
    begin,                // 'b' low water mark u16, rate u32
    update,               // 'u' low water mark u16, rate u32
    queue_rate,           // 'q' rate u32
    data,                 // 'd' count u16, then count points
    stop,                 // 's'
    emergency_stop,       // 0xFF or 0x00
    clear_emergency_stop, // 'c'
    ping,                 // '?'
};

struct etherdream_command {
    etherdream_command_kind kind = etherdream_command_kind::ping;
    uint8_t byte = 0; // the command byte as sent, which the response names
    uint16_t low_water_mark = 0;
    uint32_t rate = 0;
    uint16_t point_count = 0;
    const uint8_t *points = nullptr; // point_count packed points, inside the parsed bytes
};

enum class etherdream_parse_status {
    complete,   // *command holds one command of `consumed` bytes
    incomplete, // the bytes so far are the start of a command of at least `needed` bytes
    unknown,    // the first byte is no command: the stream cannot be read on
};

struct etherdream_parse_result {
    etherdream_parse_status status = etherdream_parse_status::incomplete;
    size_t consumed = 0; // complete: the command's length
    size_t needed = 1;   // incomplete: how many bytes the command needs at least
};

// Reads the command at the start of `data`. A complete command's `points` point into
// `data`, so they stay valid only as long as the caller's bytes.
etherdream_parse_result parse_command(const uint8_t *data, size_t size,
                                      etherdream_command *command);

} // namespace glintraven_etherdream
