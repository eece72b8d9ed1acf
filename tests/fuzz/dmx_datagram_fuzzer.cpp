// Fuzz target: Art-Net and sACN datagrams through the filter's DMX receiver, from three
// senders, with time passing between them.
//
// Input: byte 0 bit 0 picks sACN (else Art-Net), bits 1-7 the start address; then records
// of a control byte (bits 0-1: the sender, bits 2-7: 100 ms steps passing before it), a
// big-endian 16-bit length and that many bytes of datagram.
// Checks: only an ArtPoll is answered, with a reply of its full size naming our universe;
// the output is dark whenever no source owns the universe or its shutter is closed; a look
// in force came from a packet of the owner; the profile in force reads back as a profile.
#include "dmx_receiver.h"
#include "fuzz_check.h"
#include "profile_keys.h"
#include "profile_toml.h"
#include "sacn_reader.h"

#include <cstdint>
#include <vector>

using namespace glintraven_filter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const bool sacn = (data[0] & 1) != 0;
    const uint32_t address = 1u + static_cast<uint32_t>(data[0] >> 1) * 3u;
    const uint16_t universe = sacn ? 1 : 0;
    filter_control control;
    control.dmx_on = true;
    dmx_receiver receiver;
    dmx_receiver_start(&receiver, sacn ? dmx_protocol::sacn : dmx_protocol::artnet, universe,
                       address);
    std::vector<uint8_t> reply;
    int64_t now_us = 0;
    size_t at = 1;
    while (at + 3 <= size) {
        const uint8_t control_byte = data[at];
        size_t length = static_cast<size_t>(data[at + 1] << 8 | data[at + 2]);
        at += 3;
        length = std::min(length, size - at);
        const std::vector<uint8_t> datagram(data + at, data + at + length);
        at += length;
        now_us += static_cast<int64_t>(control_byte >> 2) * 100000;
        glintraven_receiver::socket_address sender;
        const char *senders[] = {"127.0.0.1", "127.0.0.2", "::1", "192.0.2.1"};
        glintraven_receiver::parse_listen_address(senders[control_byte & 3], artnet_port, &sender);
        const uint64_t looks_before = control.counts.dmx_looks;
        dmx_receive(&receiver, &control, datagram.data(), datagram.size(), sender, now_us, &reply);
        if (!reply.empty()) {
            FUZZ_CHECK(!sacn && reply.size() == artnet_poll_reply_size);
            FUZZ_CHECK(read_artnet_packet(datagram.data(), datagram.size()).kind ==
                       artnet_kind::poll);
            FUZZ_CHECK(reply[190] == (universe & 0x0F));
        }
        FUZZ_CHECK(control.counts.dmx_looks - looks_before <= 1);
        if (control.counts.dmx_looks != looks_before) {
            FUZZ_CHECK(receiver.ownership.owned);
        }
        bool dark = false;
        const filter_profile effective = filter_control_effective(control, &dark);
        if (!control.dmx_live || !dmx_shutter_open(control.look)) {
            FUZZ_CHECK(dark);
        }
        FUZZ_CHECK(control.dmx_live == receiver.ownership.owned);
        filter_profile read_back;
        std::string why;
        FUZZ_CHECK(read_profile_text(profile_as_toml(effective), "fuzz", &read_back, &why));
    }
    return 0;
}
