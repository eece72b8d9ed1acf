#pragma once
// A test IDN sender, written from the published facts of IDN-Hello and IDN-Stream and
// not from the receiver's code: it builds datagrams byte by byte, sends them over
// loopback and reads the replies. Also: the receiver run as a child, and the sample
// lines expected for a point, computed here by plain arithmetic.
#include "child_process.h"
#include "network_stream_lines.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using bytes = std::vector<uint8_t>;

void put16(bytes *out, uint16_t value);
void put32(bytes *out, uint32_t value);

// The 4-byte packet header and the payload after it.
bytes idn_packet(uint8_t command, uint8_t flags, uint16_t sequence, const bytes &payload = {});

// Descriptor sets (the 16-bit tags of a channel configuration).
namespace tags {
constexpr uint16_t x = 0x4200, y = 0x4210, precision = 0x4010, red = 0x527E, green = 0x5214,
                   blue = 0x51CC, intensity = 0x5C10, nop = 0x4000, hint = 0x4100, pad = 0x0000;
} // namespace tags

// A sample format: its tags and how a point is written in it.
struct sample_format {
    std::vector<uint16_t> descriptors; // padded to whole 32-bit words by the builder
    bool xy16 = true;
    int colours = 3; // red, green, blue (in that order), 0..3
    bool colour16 = false;
    bool intensity = false; // one intensity octet after the colours
};
sample_format format_xy16_rgb8();
sample_format format_xy8_rgb8();
sample_format format_xy16_rgb16();
sample_format format_xy16_intensity8();
sample_format format_xy16_rgb8_intensity8();

struct test_point {
    int16_t x = 0;
    int16_t y = 0;
    uint16_t red = 0, green = 0, blue = 0; // in the format's width: 0..255 or 0..65535
    uint16_t intensity = 0;
};
bytes encode_points(const sample_format &format, const std::vector<test_point> &points);

// The sample lines the receiver should write for `points` sent in `format`, by its
// documented mapping, computed here: the brightest colour (8-bit ones widened by 257),
// scaled by the intensity where there is one; 8-bit coordinates carry their top byte.
uint32_t level16_of(const sample_format &format, const test_point &point);
std::vector<std::string> expected_lines(const sample_format &format,
                                        const std::vector<test_point> &points);

// A channel message (the payload after the packet header). `config` adds a channel
// configuration with `config_flags`, `service_mode` and the format's descriptors; a
// chunk header (flags, 24-bit duration) is written for wave, frame and first-fragment
// chunks; `last` sets the last-fragment bit of a sequel.
struct channel_message_fields {
    uint8_t channel = 0;
    uint8_t chunk_type = 0x02;
    bool config = true;
    uint8_t config_flags = 0x01;
    uint8_t service_id = 1;
    uint8_t service_mode = 0x02;
    const sample_format *format = nullptr;
    uint8_t chunk_flags = 0;
    uint32_t duration_us = 0;
    bytes samples;
    bool last = false;
    uint32_t timestamp = 0;
};
bytes channel_message(const channel_message_fields &fields);

// The fields of a wave chunk (service mode wave) of `points` that lasts `duration_us`, with
// the format's channel configuration.
channel_message_fields wave_fields(const sample_format &format,
                                   const std::vector<test_point> &points, uint32_t duration_us);

// A UDP socket on a loopback address (127.0.0.1 unless told; port 0: any) that talks to
// the receiver on 127.0.0.1.
class udp_peer {
  public:
    explicit udp_peer(uint16_t receiver_port, uint16_t own_port = 0,
                      const char *own_address = "127.0.0.1");
    ~udp_peer();
    udp_peer(const udp_peer &) = delete;
    udp_peer &operator=(const udp_peer &) = delete;
    void send(const bytes &datagram);
    // Sends to this machine's loopback broadcast, 127.255.255.255, as a scan does.
    void send_broadcast(const bytes &datagram);
    // The next datagram within the timeout, or none.
    std::optional<bytes>
    receive(std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));
    uint16_t port() const { return port_; }
    uint16_t next_sequence() { return sequence_++; }

  private:
    int fd_ = -1;
    uint16_t receiver_port_;
    uint16_t port_ = 0;
    uint16_t sequence_ = 1;
};

// A datagram of one frame chunk of `points` (`command` and the chunk's `flags` as given),
// numbered with the sender's next sequence number.
bytes frame_datagram(udp_peer *sender, const sample_format &format,
                     const std::vector<test_point> &points, uint32_t duration_us,
                     uint8_t command = 0x40, uint8_t flags = 0);

// A datagram of one wave chunk of `points`, with its channel configuration or without.
bytes wave_datagram(udp_peer *sender, const sample_format &format,
                    const std::vector<test_point> &points, uint32_t duration_us,
                    bool config = true);

// A port on loopback that nobody listens on now, for a receiver of one test.
uint16_t free_udp_port();

// glintraven_idn on `port` with more arguments, its output captured. Returns once it
// listens.
std::unique_ptr<glintraven_virtual::child_process>
start_receiver(uint16_t port, std::vector<std::string> more = {});
