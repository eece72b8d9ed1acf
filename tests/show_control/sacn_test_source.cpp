#include "sacn_test_source.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
using bytes = std::vector<uint8_t>;

void append(bytes *out, const bytes &more) {
    out->insert(out->end(), more.begin(), more.end());
}
bytes be16(uint16_t v) {
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}
bytes be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}
// A layer's flags (0x7) and its length from this field to the end.
bytes flags_length(size_t length) {
    return be16(static_cast<uint16_t>(0x7000 | length));
}
} // namespace

bytes sacn_by_hand(const sacn_fields &f, const bytes &slots) {
    const size_t size = 126 + slots.size();
    bytes out = {0x00, 0x10, 0x00, 0x00, 'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0, 0, 0};
    // Root layer: its length, the data vector, the source's identifier.
    append(&out, flags_length(size - 16));
    append(&out, be32(4));
    for (int i = 0; i < 16; ++i) {
        out.push_back(static_cast<uint8_t>(f.cid + i));
    }
    // Framing layer: length, vector, a 64-byte name, priority, synchronisation address,
    // sequence, options, universe.
    append(&out, flags_length(size - 38));
    append(&out, be32(2));
    bytes name(64, 0);
    std::memcpy(name.data(), "desk", 4);
    append(&out, name);
    out.push_back(f.priority);
    append(&out, be16(0));
    out.push_back(f.sequence);
    out.push_back(f.options);
    append(&out, be16(f.universe));
    // DMP layer: length, set property, address and data type, first address 0, increment
    // 1, the count of values with the start code, the start code and the slots.
    append(&out, flags_length(size - 115));
    append(&out, {0x02, 0xA1, 0, 0, 0, 1});
    append(&out, be16(static_cast<uint16_t>(slots.size() + 1)));
    out.push_back(f.start_code);
    append(&out, slots);
    return out;
}

sacn_multicast_sender::sacn_multicast_sender() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
}

sacn_multicast_sender::~sacn_multicast_sender() {
    close(fd_);
}

bool sacn_multicast_sender::send(const sacn_fields &fields, const bytes &slots) {
    const bytes packet = sacn_by_hand(fields, slots);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(5568);
    to.sin_addr.s_addr = htonl(0xEFFF0000u | fields.universe);
    return sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&to),
                  sizeof to) == static_cast<ssize_t>(packet.size());
}
