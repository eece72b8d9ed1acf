// Fuzz target: the IDN receiver's datagram parser and protocol state, datagram after
// datagram, from two senders, with time passing between them.
//
// Input: byte 0 picks the converter maximum; then records of a control byte (bit 0: the
// second sender, bit 1: a sender outside the allow list, bits 2-7: milliseconds × 50
// passing before it), a big-endian 16-bit length and that many bytes of datagram.
// Checks: every reply is one of the four the receiver sends, in its own size, echoing the
// request's sequence; every sample written is within the bounds of a sample line and lit
// exactly when its flags say so; no more samples come out than the bytes that went in
// could carry; the stream ends only for a sender that had one. The events then go into
// the playback queue (not played): it holds at most one frame, never two ends in a row,
// and no more bytes than its bound, counted right.
#include "fuzz_check.h"
#include "idn_playback.h"
#include "idn_session.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <vector>

using namespace glintraven_stream;

using namespace glintraven_idn;
using namespace glintraven_receiver;

namespace {
constexpr uint32_t converter_maxima[] = {4095, 1, 255, 65535, 65536, 100000};

socket_address loopback(uint16_t port) {
    socket_address address;
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in.sin_port = htons(port);
    std::memcpy(&address.storage, &in, sizeof in);
    address.length = sizeof in;
    return address;
}

int64_t fuzz_now_us = 0;
int64_t fuzz_clock() {
    return fuzz_now_us;
}

void check_queue(idn_playback *playback) {
    std::lock_guard<std::mutex> held(playback->lock);
    size_t bytes = 0;
    size_t frames = 0;
    bool end_before = false;
    for (const idn_output_event &event : playback->queue) {
        bytes += event.samples.size() * sizeof(stream_sample);
        frames += event.what == idn_output_event::kind::frame ? 1 : 0;
        bool end = event.what == idn_output_event::kind::end;
        FUZZ_CHECK(!(end && end_before));
        end_before = end;
    }
    FUZZ_CHECK(bytes == playback->queued_bytes);
    FUZZ_CHECK(bytes <= playback->queue_bytes_max);
    FUZZ_CHECK(frames <= 1);
}

void check_sample(const stream_sample &sample, uint32_t dac_max) {
    sample_bounds bounds = sample_bounds_for(dac_max);
    FUZZ_CHECK(sample.x <= bounds.coordinate && sample.y <= bounds.coordinate);
    FUZZ_CHECK(sample.a <= bounds.a && sample.b <= bounds.coordinate);
    FUZZ_CHECK(sample.c == sample.d && sample.c <= 1);
    FUZZ_CHECK((sample.c == 1) == (sample.a != 0 || sample.b != 0));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    static idn_counts counts;
    idn_session session;
    session.counts = &counts;
    session.settings.dac_max = converter_maxima[data[0] % std::size(converter_maxima)];
    session.settings.frame_bytes_max = 1 << 16;
    session.settings.unit.host_name = "fuzz";
    session.settings.unit.service_name = "fuzz laser";
    const socket_address senders[2] = {loopback(40000), loopback(40001)};

    idn_playback playback;
    playback.clock_us = fuzz_clock;
    playback.queue_bytes_max = 1 << 14;
    int64_t now_us = 0;
    fuzz_now_us = 0;
    uint64_t bytes_in = 0;
    uint64_t samples_out = 0;
    std::vector<std::vector<uint8_t>> replies;
    std::vector<idn_output_event> events;
    size_t at = 1;
    while (at + 3 <= size) {
        uint8_t control = data[at];
        size_t length = static_cast<size_t>(data[at + 1] << 8 | data[at + 2]);
        at += 3;
        length = std::min(length, size - at);
        // A copy of its own, so that the sanitizers see any read past its end.
        std::vector<uint8_t> datagram(data + at, data + at + length);
        at += length;
        now_us += static_cast<int64_t>(control >> 2) * 50000;
        fuzz_now_us = now_us;

        bool had_owner = session.owner.has_value();
        idn_session_tick(&session, now_us, &events);
        had_owner = had_owner || session.owner.has_value();
        idn_session_handle(&session, datagram, senders[control & 1], (control & 2) == 0, now_us,
                           &replies, &events);
        bytes_in += datagram.size();

        for (const std::vector<uint8_t> &reply : replies) {
            FUZZ_CHECK(reply.size() >= 4 && datagram.size() >= 4);
            FUZZ_CHECK(reply[2] == datagram[2] && reply[3] == datagram[3]);
            FUZZ_CHECK(reply[1] == (datagram[1] & 0x0F));
            switch (reply[0]) {
            case 0x09:
                FUZZ_CHECK(reply.size() == datagram.size());
                break;
            case 0x11:
                FUZZ_CHECK(reply.size() == 44);
                break;
            case 0x13:
                FUZZ_CHECK(reply.size() == 32);
                break;
            case 0x47:
                FUZZ_CHECK(reply.size() == 8);
                break;
            default:
                FUZZ_CHECK(false);
            }
        }
        for (const idn_output_event &event : events) {
            if (event.what == idn_output_event::kind::end) {
                // A sender owned the stream before, or this channel message opened it.
                FUZZ_CHECK(had_owner || (datagram.size() >= 4 && (datagram[0] & 0xF0) == 0x40));
            }
            for (const stream_sample &sample : event.samples) {
                check_sample(sample, session.settings.dac_max);
            }
            samples_out += event.samples.size();
        }
        // Every sample needs two bytes at least (X and Y of 8 bits).
        FUZZ_CHECK(samples_out * 2 <= bytes_in);
        replies.clear();
        playback_push(&playback, &events);
        check_queue(&playback);
    }
    return 0;
}
