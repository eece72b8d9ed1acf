#pragma once
// The IDN receiver's protocol state: who owns the projector, each channel's configuration,
// the reassembly of fragmented frames, the replies and what goes to the output. It knows
// no sockets, threads or clocks: the network thread hands it each datagram with its sender
// and the time, and sends the replies it returns; the output thread plays its events.
#include "idn_protocol.h"
#include "receiver_reply_limit.h"
#include "receiver_socket.h"
#include "stream_sample.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace glintraven_idn {

using glintraven_receiver::reply_limit;
using glintraven_receiver::socket_address;
using glintraven_stream::stream_sample;

// What the receiver counts, besides the faults of idn_fault. Printed under these names.
enum class idn_count : uint8_t {
    datagrams,
    pings,
    scans,
    service_maps,
    channel_messages,
    keepalives,
    acknowledges,
    wave_samples,
    frames,
    senders,
    closes,
    timeouts,
    not_allowed, // every datagram from outside the allow list: nothing is answered
    occupied,
    unknown_commands,
    sequence_gaps,
    frames_lost,            // a fragment missing: the frame was dropped whole
    fragments_out_of_order, // a sequel without its first fragment
    oversized_frames,
    without_config,  // samples on a channel that has no configuration
    other_service,   // a configuration for a service this unit does not have
    other_channel,   // samples on a second channel of the owner
    replies_limited, // replies not sent: the source or all sources used their budget
    count,
};
std::string_view idn_count_name(idn_count count);

// Counts, safe to read from any thread while the network thread adds to them.
struct idn_counts {
    std::array<std::atomic<uint64_t>, static_cast<size_t>(idn_count::count)> events{};
    std::array<std::atomic<uint64_t>, static_cast<size_t>(idn_fault::count)> faults{};

    void add(idn_count which, uint64_t n = 1) {
        events[static_cast<size_t>(which)].fetch_add(n, std::memory_order_relaxed);
    }
    void add(idn_fault which) {
        faults[static_cast<size_t>(which)].fetch_add(1, std::memory_order_relaxed);
    }
    uint64_t get(idn_count which) const {
        return events[static_cast<size_t>(which)].load(std::memory_order_relaxed);
    }
    uint64_t get(idn_fault which) const {
        return faults[static_cast<size_t>(which)].load(std::memory_order_relaxed);
    }
};

// Something for the output thread.
struct idn_output_event {
    enum class kind : uint8_t {
        wave,  // samples to play once, in order
        frame, // a whole frame: played whole, repeated until the next (unless once)
        end,   // the sender's stream ended: darkness
    };
    kind what = kind::wave;
    std::vector<stream_sample> samples;
    uint32_t rate = 0;      // samples per second from the chunk's duration; 0: unknown
    bool once = false;      // frame: scan it once
    bool at_once = false;   // end: drop what is still pending (the sender vanished)
    int64_t arrival_us = 0; // when its (last) datagram arrived
};

struct idn_session_settings {
    idn_unit unit;
    uint32_t dac_max = 4095;
    int64_t timeout_us = 1000000;      // silence that ends a sender's stream
    size_t frame_bytes_max = 8u << 20; // a reassembled frame larger than this is dropped
};

struct idn_channel_state {
    bool configured = false;
    uint8_t mode = 0;
    uint8_t match = 0; // the configuration's match bits (idn_match_mask)
    idn_sample_layout layout;
};

struct idn_session {
    idn_session_settings settings;
    idn_counts *counts = nullptr;

    reply_limit replies_limit; // how often anyone is answered

    std::optional<socket_address> owner;
    int64_t last_message_us = 0;
    uint16_t last_sequence = 0;
    bool new_connection = false;   // not yet told in an acknowledge
    bool sequence_error = false;   // since the last acknowledge
    bool message_unusable = false; // the message in hand has nothing this unit can play
    int playing_channel = -1;
    std::array<idn_channel_state, 64> channels;

    // A frame arriving in fragments.
    bool assembling = false;
    uint8_t assembly_channel = 0;
    uint16_t assembly_next_sequence = 0;
    uint8_t assembly_flags = 0;
    uint32_t assembly_duration_us = 0;
    std::vector<uint8_t> assembly_bytes;
};

// Handles one datagram from `from` at `now_us`. `allowed`: the sender passes the allow
// list; a datagram from anyone else is counted and has no other effect (no reply, no
// output). Replies (to `from`) are appended to `replies` within the reply budget of
// `replies_limit`, output events to `events`.
void idn_session_handle(idn_session *session, std::span<const uint8_t> datagram,
                        const socket_address &from, bool allowed, int64_t now_us,
                        std::vector<std::vector<uint8_t>> *replies,
                        std::vector<idn_output_event> *events);

// Ends the owner's stream when it has been silent for the timeout; call it often. Appends
// the end event.
void idn_session_tick(idn_session *session, int64_t now_us, std::vector<idn_output_event> *events);

// The rate of `samples` samples over `duration_us`, rounded; 0 when it cannot be known.
// Wave chunks: samples / duration. Frames: (samples - 1) / duration (senders time a frame
// from its first sample to its last).
uint32_t idn_rate(uint64_t samples, uint32_t duration_us);

} // namespace glintraven_idn
