#pragma once
// An sACN source written here field by field from the standard's layout, apart from the
// reader it tests: a data packet, and a sender of them over multicast on loopback.
#include <cstdint>
#include <vector>

struct sacn_fields {
    uint8_t cid = 0xA0; // the component identifier is 16 bytes from this one up
    uint8_t priority = 100;
    uint16_t universe = 1;
    uint8_t sequence = 0;
    uint8_t options = 0; // 0x80 preview, 0x40 stream terminated
    uint8_t start_code = 0;
};

std::vector<uint8_t> sacn_by_hand(const sacn_fields &fields, const std::vector<uint8_t> &slots);

// Sends to the universe's multicast group (239.255.hi.lo, port 5568) out of loopback
// (IP_MULTICAST_IF 127.0.0.1).
class sacn_multicast_sender {
  public:
    sacn_multicast_sender();
    ~sacn_multicast_sender();
    bool send(const sacn_fields &fields, const std::vector<uint8_t> &slots);

  private:
    int fd_ = -1;
};
