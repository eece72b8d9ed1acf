/*
 * Builds test datagrams byte by byte, sends them over loopback UDP to a receiver started as a
 * child process, and works out the text lines expected for the same points. Points pass through
 * encode_points into the samples of a channel message, which channel_message frames and idn_packet
 * wraps in a four-byte packet header. A sample_format drives both sides: its descriptors announce
 * the layout, while its flags steer the encoder and the expected levels, so the two must agree.
 * Sequence numbers come from the udp_peer passed in, so datagrams built with one peer share its
 * numbering.
 */
#include "idn_test_sender.h"
#include "network_stream_lines.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

// Appends the high byte first, which is network byte order: 0x1234 becomes 0x12, 0x34.
void put16(bytes *out, uint16_t value) {
    out->push_back(static_cast<uint8_t>(value >> 8));
    out->push_back(static_cast<uint8_t>(value & 0xFF));
}

void put32(bytes *out, uint32_t value) {
    put16(out, static_cast<uint16_t>(value >> 16));
    put16(out, static_cast<uint16_t>(value & 0xFFFF));
}

bytes idn_packet(uint8_t command, uint8_t flags, uint16_t sequence, const bytes &payload) {
    bytes out{command, flags};
    put16(&out, sequence);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The values after the tags are, in order, xy16, colours, colour16 and intensity. A precision tag
// after a coordinate goes with xy16 being true, because encode_points reads only the flags and
// never the tags.
sample_format format_xy16_rgb8() {
    return {
        {tags::x, tags::precision, tags::y, tags::precision, tags::red, tags::green, tags::blue},
        true,
        3,
        false,
        false};
}

sample_format format_xy8_rgb8() {
    return {{tags::x, tags::y, tags::red, tags::green, tags::blue}, false, 3, false, false};
}

sample_format format_xy16_rgb16() {
    return {{tags::x, tags::precision, tags::y, tags::precision, tags::red, tags::precision,
             tags::green, tags::precision, tags::blue, tags::precision},
            true,
            3,
            true,
            false};
}

// Zero colours makes level16_of take the intensity alone as the level.
sample_format format_xy16_intensity8() {
    return {{tags::x, tags::precision, tags::y, tags::precision, tags::intensity},
            true,
            0,
            false,
            true};
}

sample_format format_xy16_rgb8_intensity8() {
    return {{tags::x, tags::precision, tags::y, tags::precision, tags::red, tags::green, tags::blue,
             tags::intensity},
            true,
            3,
            false,
            true};
}

// Writes each point as x, y, colours, then intensity, the same order as the descriptor tags. With
// 8-bit colours only the low byte is sent, so test points for those formats need colour values
// from 0 to 255.
bytes encode_points(const sample_format &format, const std::vector<test_point> &points) {
    bytes out;
    for (const test_point &point : points) {
        for (int16_t coordinate : {point.x, point.y}) {
            auto word = static_cast<uint16_t>(coordinate);
            if (format.xy16) {
                put16(&out, word);
            } else {
                // The 8-bit form keeps the top byte, so 0x1234 is sent as 0x12; expected_lines
                // masks its coordinates to match.
                out.push_back(static_cast<uint8_t>(word >> 8));
            }
        }
        const uint16_t colours[3] = {point.red, point.green, point.blue};
        for (int i = 0; i < format.colours; ++i) {
            if (format.colour16) {
                put16(&out, colours[i]);
            } else {
                out.push_back(static_cast<uint8_t>(colours[i]));
            }
        }
        if (format.intensity) {
            out.push_back(static_cast<uint8_t>(point.intensity));
        }
    }
    return out;
}

// Lays out size, content word and timestamp, then an optional configuration, an optional duration
// word and the samples. The body is built first because the leading size field depends on its
// length.
bytes channel_message(const channel_message_fields &fields) {
    bytes body;
    // One header bit serves two purposes: on chunk type 0xC0 it carries the last flag, on other
    // types it says that a configuration follows. A 0xC0 chunk therefore never carries a
    // configuration, even if config is set.
    bool sequel = fields.chunk_type == 0xC0;
    bool cclf = sequel ? fields.last : fields.config;
    if (!sequel && fields.config) {
        std::vector<uint16_t> descriptors =
            fields.format ? fields.format->descriptors : std::vector<uint16_t>{};
        // The configuration length is counted in 32-bit words, two tags each, so an odd list is
        // padded. The seven tags of format_xy16_rgb8 become eight, giving a count of 4.
        if (descriptors.size() % 2 != 0) {
            descriptors.push_back(tags::pad);
        }
        body.push_back(static_cast<uint8_t>(descriptors.size() / 2));
        body.push_back(fields.config_flags);
        body.push_back(fields.service_id);
        body.push_back(fields.service_mode);
        for (uint16_t tag : descriptors) {
            put16(&body, tag);
        }
    }
    // Only these chunk types have a flags and duration word; for others the samples start at once.
    // Flags fill the top byte and the duration the lower 24 bits, so flags 1 with 1000 µs gives
    // 0x010003E8, and higher duration bits are dropped.
    if (fields.chunk_type == 0x01 || fields.chunk_type == 0x02 || fields.chunk_type == 0x03) {
        put32(&body,
              (static_cast<uint32_t>(fields.chunk_flags) << 24) | (fields.duration_us & 0xFFFFFF));
    }
    body.insert(body.end(), fields.samples.begin(), fields.samples.end());
    bytes message;
    // The size includes the eight header bytes: two for itself, two for the content word and four
    // for the timestamp. A 20-byte body gives 28.
    put16(&message, static_cast<uint16_t>(8 + body.size()));
    // For example, channel 2 with chunk type 0x01 and a configuration gives 0xC201. The mask keeps
    // the channel from spilling into the two top bits.
    put16(&message, static_cast<uint16_t>(0x8000 | (cclf ? 0x4000 : 0) |
                                          ((fields.channel & 0x3F) << 8) | fields.chunk_type));
    put32(&message, fields.timestamp);
    message.insert(message.end(), body.begin(), body.end());
    return message;
}

// The result keeps a pointer to format, not a copy, so the format must outlive the returned
// fields.
channel_message_fields wave_fields(const sample_format &format,
                                   const std::vector<test_point> &points, uint32_t duration_us) {
    channel_message_fields fields;
    fields.format = &format;
    fields.chunk_type = 0x01;
    fields.service_mode = 0x01;
    fields.duration_us = duration_us;
    fields.samples = encode_points(format, points);
    return fields;
}

// The flags argument goes into the chunk's flags, while the packet header's own flags stay 0.
// Chunk type, service mode and config keep the defaults of channel_message_fields. Each call uses
// up one sequence number of the sender.
bytes frame_datagram(udp_peer *sender, const sample_format &format,
                     const std::vector<test_point> &points, uint32_t duration_us, uint8_t command,
                     uint8_t flags) {
    channel_message_fields fields;
    fields.format = &format;
    fields.duration_us = duration_us;
    fields.chunk_flags = flags;
    fields.samples = encode_points(format, points);
    return idn_packet(command, 0, sender->next_sequence(), channel_message(fields));
}

bytes wave_datagram(udp_peer *sender, const sample_format &format,
                    const std::vector<test_point> &points, uint32_t duration_us, bool config) {
    channel_message_fields fields = wave_fields(format, points, duration_us);
    fields.config = config;
    return idn_packet(0x40, 0, sender->next_sequence(), channel_message(fields));
}

udp_peer::udp_peer(uint16_t receiver_port, uint16_t own_port, const char *own_address)
    : receiver_port_(receiver_port) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    // The address is in network order, so it is converted before its first octet is compared with
    // 127. The check runs before bind, so a non-loopback address is never bound.
    if (inet_pton(AF_INET, own_address, &own.sin_addr) != 1 ||
        (ntohl(own.sin_addr.s_addr) >> 24) != 127) {
        throw std::runtime_error("udp_peer: only loopback addresses");
    }
    own.sin_port = htons(own_port);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&own), sizeof own) != 0) {
        throw std::runtime_error("udp_peer: cannot bind on loopback");
    }
    // With own_port 0 the kernel picks the port, so the real number has to be read back after
    // bind.
    socklen_t length = sizeof own;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&own), &length);
    port_ = ntohs(own.sin_port);
}

udp_peer::~udp_peer() {
    close(fd_);
}

void udp_peer::send(const bytes &datagram) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // loopback only, never anything else
    to.sin_port = htons(receiver_port_);
    if (sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to),
               sizeof to) != static_cast<ssize_t>(datagram.size())) {
        throw std::runtime_error("udp_peer: send failed");
    }
}

void udp_peer::send_broadcast(const bytes &datagram) {
    int on = 1;
    // Without this option the kernel refuses to send to a broadcast address. It stays set on the
    // socket afterwards.
    setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(0x7FFFFFFF); // 127.255.255.255: loopback's own broadcast
    to.sin_port = htons(receiver_port_);
    if (sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to),
               sizeof to) != static_cast<ssize_t>(datagram.size())) {
        throw std::runtime_error("udp_peer: broadcast failed");
    }
}

// Gives nullopt on timeout or error, whereas an empty datagram comes back as an empty buffer.
std::optional<bytes> udp_peer::receive(std::chrono::milliseconds timeout) {
    pollfd waiting{fd_, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(timeout.count())) <= 0) {
        return std::nullopt;
    }
    // Larger than any UDP payload over IPv4, so a datagram is never cut short.
    bytes buffer(65536);
    ssize_t length = recv(fd_, buffer.data(), buffer.size(), 0);
    if (length < 0) {
        return std::nullopt;
    }
    buffer.resize(static_cast<size_t>(length));
    return buffer;
}

// Binding to port 0 makes the kernel choose an unused port. The socket is closed before returning,
// so that the caller can give the number to another program to bind.
uint16_t free_udp_port() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&own), sizeof own);
    socklen_t length = sizeof own;
    getsockname(fd, reinterpret_cast<sockaddr *>(&own), &length);
    close(fd);
    return ntohs(own.sin_port);
}

std::unique_ptr<glintraven_virtual::child_process> start_receiver(uint16_t port,
                                                                  std::vector<std::string> more) {
    std::vector<std::string> argv = {GLINTRAVEN_IDN_PROGRAM, "-p", std::to_string(port), "-n",
                                     "test-receiver"};
    argv.insert(argv.end(), more.begin(), more.end());
    glintraven_virtual::spawn_options options;
    options.input = glintraven_virtual::stdin_source::null;
    auto child = std::make_unique<glintraven_virtual::child_process>(argv, options);
    // Waits for this text on stderr so that callers do not send before the receiver has reported
    // that it is listening. After ten seconds without it, the exception carries what the child
    // wrote to stderr.
    if (!child->wait_for_stderr("listening on", std::chrono::seconds(10))) {
        throw std::runtime_error("the receiver did not start: " + child->stderr_text());
    }
    return child;
}

uint32_t level16_of(const sample_format &format, const test_point &point) {
    uint32_t brightest = 0;
    const uint16_t colours[3] = {point.red, point.green, point.blue};
    for (int i = 0; i < format.colours; ++i) {
        // Multiplying by 257 stretches 8 bits over the full 16-bit range: 255 becomes 65535 and 0
        // stays 0.
        uint32_t level = format.colour16 ? colours[i] : colours[i] * 257u;
        brightest = std::max(brightest, level);
    }
    if (!format.intensity) {
        return brightest;
    }
    uint32_t intensity = point.intensity * 257u;
    // Scales the brightest colour by the intensity, and adding 32767 rounds to nearest. Full
    // colour 65535 with intensity 128 (32896) gives 32896. Even 65535 times 65535 plus 32767 still
    // fits in 32 bits.
    return format.colours == 0 ? intensity : (brightest * intensity + 32767) / 65535;
}

std::vector<std::string> expected_lines(const sample_format &format,
                                        const std::vector<test_point> &points) {
    std::vector<std::string> lines;
    for (const test_point &point : points) {
        int16_t x = point.x;
        int16_t y = point.y;
        if (!format.xy16) { // 8-bit coordinates carry only their top byte
            // Masking goes through the unsigned type to keep the sign bit in place: 0x1234 becomes
            // 0x1200, and -1 becomes -256.
            x = static_cast<int16_t>(static_cast<uint16_t>(x) & 0xFF00);
            y = static_cast<int16_t>(static_cast<uint16_t>(y) & 0xFF00);
        }
        lines.push_back(expected_sample_line(x, y, level16_of(format, point)));
    }
    return lines;
}
