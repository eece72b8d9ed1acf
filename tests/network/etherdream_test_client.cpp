/*
 * Packs commands into little-endian byte strings, exchanges them over a blocking TCP socket and
 * unpacks the fixed-size answers. The free functions only build bytes; client::command sends such
 * a string and then reads one response. Received bytes beyond that response wait in buffer_ for
 * the next read, so responses come out in stream order. The same status decoder serves TCP
 * responses and the UDP beacon, which uses its own short-lived socket.
 */
#include "etherdream_test_client.h"
#include "network_stream_lines.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ed_test {
namespace {
// Low byte first whatever the host's byte order: 0x1234 goes out as 34 12.
void put16(std::vector<uint8_t> *out, uint16_t value) {
    out->push_back(static_cast<uint8_t>(value & 0xFF));
    out->push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t> *out, uint32_t value) {
    put16(out, static_cast<uint16_t>(value & 0xFFFF));
    put16(out, static_cast<uint16_t>(value >> 16));
}

uint16_t get16(const uint8_t *in) {
    return static_cast<uint16_t>(in[0] + 256 * in[1]);
}

uint32_t get32(const uint8_t *in) {
    // The unsigned factor keeps the arithmetic out of int, which a high half of 0x8000 or more
    // would overflow.
    return get16(in) + 65536u * get16(in + 2);
}

// The 20 status bytes.
void read_status(const uint8_t *in, response *out) {
    out->protocol = in[0];
    out->light_engine_state = in[1];
    out->playback_state = in[2];
    out->source = in[3];
    out->light_engine_flags = get16(in + 4);
    out->playback_flags = get16(in + 6);
    out->source_flags = get16(in + 8);
    out->buffer_fullness = get16(in + 10);
    out->point_rate = get32(in + 12);
    out->point_count = get32(in + 16);
}

// False on a timeout and on a poll error alike. True also when the peer has closed, so the recv
// that follows must tell data from an end.
bool readable(int fd, std::chrono::milliseconds timeout) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
}
} // namespace

response parse_response(const uint8_t *in) {
    response out;
    out.answer = static_cast<char>(in[0]);
    out.command = in[1];
    read_status(in + 2, &out);
    return out;
}

std::vector<uint8_t> prepare() {
    return {'p'};
}

std::vector<uint8_t> begin(uint32_t rate, uint16_t low_water_mark) {
    std::vector<uint8_t> out{'b'};
    // The mark precedes the rate on the wire, the reverse of the parameter order: begin(30000)
    // gives 'b' 00 00 30 75 00 00.
    put16(&out, low_water_mark);
    put32(&out, rate);
    return out;
}

std::vector<uint8_t> update(uint32_t rate, uint16_t low_water_mark) {
    std::vector<uint8_t> out{'u'};
    put16(&out, low_water_mark);
    put32(&out, rate);
    return out;
}

std::vector<uint8_t> queue_rate(uint32_t rate) {
    std::vector<uint8_t> out{'q'};
    put32(&out, rate);
    return out;
}

std::vector<uint8_t> write_data(const std::vector<point> &points) {
    std::vector<uint8_t> out{'d'};
    // The count field has 16 bits, so at most 65535 points fit one command. Each point adds 18
    // bytes: two points make 3 + 36 = 39.
    put16(&out, static_cast<uint16_t>(points.size()));
    for (const point &p : points) {
        put16(&out, p.control);
        // The cast keeps the two's complement bits: -2 becomes 0xFFFE, sent as FE FF.
        put16(&out, static_cast<uint16_t>(p.x));
        put16(&out, static_cast<uint16_t>(p.y));
        for (uint16_t value : {p.r, p.g, p.b, p.i, p.u1, p.u2}) {
            put16(&out, value);
        }
    }
    return out;
}

std::vector<uint8_t> one_byte(uint8_t command) {
    return {command};
}

std::vector<point> test_points(size_t count, size_t first) {
    std::vector<point> points;
    for (size_t n = first; n < first + count; ++n) {
        point p;
        // The pattern wraps every 3000 points, which keeps x within -16000..13990: n = 3001 gives
        // -15990 again, as n = 1 does.
        p.x = static_cast<int16_t>(-16000 + 10 * static_cast<int>(n % 3000));
        p.y = static_cast<int16_t>(16000 - 10 * static_cast<int>(n % 3000));
        p.r = n % 2 == 0 ? 65535 : 0;
        p.i = 65535;
        points.push_back(p);
    }
    return points;
}

client::~client() {
    close();
}

bool client::connect(uint16_t port) {
    return connect_to("127.0.0.1", port);
}

bool client::connect_to(const std::string &ipv4, uint16_t port) {
    close();
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Only a dotted numeric address gives 1; a host name is refused, not looked up.
    if (inet_pton(AF_INET, ipv4.c_str(), &address.sin_addr) != 1) {
        close();
        return false;
    }
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0) {
        close();
        return false;
    }
    int on = 1;
    // Small commands leave at once instead of being held back to be merged with later ones.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
}

bool client::send(const std::vector<uint8_t> &bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        // The kernel may take only part of the bytes, so the loop resumes at the first unsent one.
        // MSG_NOSIGNAL makes a broken connection an error return instead of a SIGPIPE that would
        // end the test process.
        ssize_t sent = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        at += static_cast<size_t>(sent);
    }
    return true;
}

std::optional<response> client::read(std::chrono::milliseconds timeout) {
    // One deadline covers all the receives, so a response trickling in cannot extend the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // TCP keeps no message boundaries: 30 bytes received leave 8 for the next call, and a response
    // already buffered is returned without touching the socket.
    while (buffer_.size() < 22) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (fd_ < 0 || left.count() <= 0 || !readable(fd_, left)) {
            return std::nullopt;
        }
        uint8_t bytes[4096];
        ssize_t length = recv(fd_, bytes, sizeof bytes, 0);
        if (length <= 0) {
            return std::nullopt;
        }
        buffer_.insert(buffer_.end(), bytes, bytes + length);
    }
    response out = parse_response(buffer_.data());
    buffer_.erase(buffer_.begin(), buffer_.begin() + 22);
    return out;
}

std::optional<response> client::command(const std::vector<uint8_t> &bytes,
                                        std::chrono::milliseconds timeout) {
    if (!send(bytes)) {
        return std::nullopt;
    }
    return read(timeout);
}

bool client::closed_by_peer(std::chrono::milliseconds timeout) {
    // Unread buffered bytes count as not closed, even if the peer has since gone.
    if (fd_ < 0 || !buffer_.empty()) {
        return false;
    }
    if (!readable(fd_, timeout)) {
        return false;
    }
    uint8_t byte;
    ssize_t length = recv(fd_, &byte, 1, 0);
    // Zero is an orderly end, ECONNRESET an abrupt one; both count as closed.
    return length == 0 || (length < 0 && errno == ECONNRESET);
}

void client::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // Leftovers of an old connection would otherwise be parsed as the start of the next one's
    // first response.
    buffer_.clear();
}

void client::vanish() {
    if (fd_ >= 0) {
        // Lingering on with zero seconds makes the close discard unsent data and send a reset, so
        // it must be set before close().
        linger abort{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    close();
}

std::optional<beacon> receive_beacon(const std::string &address,
                                     std::chrono::milliseconds timeout) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(7654);
    inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    std::optional<beacon> found;
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0 &&
        readable(fd, timeout)) {
        // Larger than a beacon, so that an overlong datagram shows its wrong length instead of
        // being cut to 36 bytes.
        uint8_t bytes[100];
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        ssize_t length =
            recvfrom(fd, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr *>(&from), &from_length);
        if (length == 36) {
            beacon b;
            std::memcpy(b.mac, bytes, 6);
            b.hardware_revision = get16(bytes + 6);
            b.software_revision = get16(bytes + 8);
            b.buffer_capacity = get16(bytes + 10);
            b.max_point_rate = get32(bytes + 12);
            // The fields before it take 6 + 2 + 2 + 2 + 4 = 16 bytes, and the 20 status bytes
            // complete the 36.
            read_status(bytes + 16, &b.status);
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            b.from = text;
            found = b;
        }
    }
    ::close(fd);
    return found;
}

std::string expected_sample_line(const point &p, uint32_t dac_max) {
    // The leading :: reaches the global function; the unqualified name would find this one. Only
    // the brightest of r, g and b counts: 0, 300, 200 gives 300, and i is ignored.
    return ::expected_sample_line(p.x, p.y, std::max({p.r, p.g, p.b}), dac_max);
}
} // namespace ed_test
