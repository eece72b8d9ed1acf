/*
 * Turns each datagram into counts, reply packets and output events, with all protocol state held
 * in one idn_session. A datagram passes the allow list, then the header check, and is dispatched
 * on its command. Pings, scans and service map requests are answered whoever owns the session,
 * while channel messages must also pass an ownership check before they are parsed. Such a message
 * may install a configuration and then deliver samples, which are decoded by the configuration in
 * force for their channel. A close or a silence clears owner, configurations and any partial frame
 * together, so the next sender starts from nothing. Nothing here locks the session, so handling
 * and ticking must not overlap on it.
 */
#include "idn_session.h"

#include "receiver_output.h"

using namespace glintraven_stream;
using namespace glintraven_receiver;

namespace glintraven_idn {

// The enumerator `count` only gives the size of the counter array, so it shares "?" with any value
// outside the enumeration.
std::string_view idn_count_name(idn_count count) {
    switch (count) {
    case idn_count::datagrams:
        return "datagrams";
    case idn_count::pings:
        return "pings";
    case idn_count::scans:
        return "scans";
    case idn_count::service_maps:
        return "service map requests";
    case idn_count::channel_messages:
        return "channel messages";
    case idn_count::keepalives:
        return "keepalives";
    case idn_count::acknowledges:
        return "acknowledges sent";
    case idn_count::wave_samples:
        return "wave samples received";
    case idn_count::frames:
        return "frames received";
    case idn_count::senders:
        return "senders";
    case idn_count::closes:
        return "closes";
    case idn_count::timeouts:
        return "timeouts";
    case idn_count::not_allowed:
        return "datagrams from senders not allowed";
    case idn_count::occupied:
        return "messages refused as occupied";
    case idn_count::unknown_commands:
        return "unknown commands";
    case idn_count::sequence_gaps:
        return "sequence gaps";
    case idn_count::frames_lost:
        return "frames lost with a fragment";
    case idn_count::fragments_out_of_order:
        return "fragments out of order";
    case idn_count::oversized_frames:
        return "oversized frames";
    case idn_count::without_config:
        return "samples without a configuration";
    case idn_count::other_service:
        return "configurations for another service";
    case idn_count::other_channel:
        return "samples on another channel";
    case idn_count::replies_limited:
        return "replies held back by the rate limit";
    case idn_count::count:
        break;
    }
    return "?";
}

// Half the duration is added before dividing, to round to the nearest: 3 samples over 7000 us give
// (3000000 + 3500) / 7000 = 429, where plain division would cut 428.57 to 428. Very short
// durations can pass 32 bits: 5000 samples in 1 us would be 5000000000, so UINT32_MAX is returned.
uint32_t idn_rate(uint64_t samples, uint32_t duration_us) {
    // A zero duration must be caught before it becomes the divisor. Zero samples arrive here from
    // a frame of one sample, whose count is passed less one.
    if (duration_us == 0 || samples == 0) {
        return 0;
    }
    uint64_t rate = (samples * 1000000 + duration_us / 2) / duration_us;
    return rate > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rate);
}

namespace {
// Puts the session back to having no sender and queues one end event. Callers count the close or
// timeout themselves, and a partial frame discarded here is not added to frames_lost. A close
// passes at_once as false, a timeout as true.
void end_stream(idn_session *session, bool at_once, int64_t now_us,
                std::vector<idn_output_event> *events) {
    session->owner.reset();
    session->playing_channel = -1;
    session->assembling = false;
    session->assembly_bytes.clear();
    for (idn_channel_state &channel : session->channels) {
        channel = idn_channel_state{};
    }
    idn_output_event event;
    event.what = idn_output_event::kind::end;
    event.at_once = at_once;
    event.arrival_us = now_us;
    events->push_back(std::move(event));
}

// May be called with no frame in progress: then nothing is counted and the buffer is just left
// empty.
void drop_assembly(idn_session *session) {
    if (session->assembling) {
        session->counts->add(idn_count::frames_lost);
    }
    session->assembling = false;
    session->assembly_bytes.clear();
}

// The division ignores a remainder, so callers refuse byte counts that are not whole samples
// first. With a sample_size of 10, 30 bytes give three samples, read at offsets 0, 10 and 20. The
// sample_size must not be zero.
std::vector<stream_sample> decode_samples(const idn_session &session,
                                          const idn_sample_layout &layout,
                                          std::span<const uint8_t> bytes) {
    std::vector<stream_sample> samples;
    size_t n = bytes.size() / layout.sample_size;
    samples.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        idn_point point = decode_idn_sample(layout, bytes.data() + i * layout.sample_size);
        samples.push_back(receiver_sample(point.x, point.y, point.level, session.settings.dac_max));
    }
    return samples;
}

// Plays a whole frame's bytes. Returns the fault when they are not whole samples.
idn_fault emit_frame(idn_session *session, const idn_sample_layout &layout,
                     std::span<const uint8_t> bytes, uint8_t flags, uint32_t duration_us,
                     int64_t now_us, std::vector<idn_output_event> *events) {
    if (bytes.size() % layout.sample_size != 0) {
        return idn_fault::ragged_samples;
    }
    // Has to come before the rate: with no samples, size() - 1 would wrap round to a huge number.
    if (bytes.empty()) {
        return idn_fault::none;
    }
    idn_output_event event;
    event.what = idn_output_event::kind::frame;
    event.samples = decode_samples(*session, layout, bytes);
    // 501 samples have 500 intervals between them, so over 20000 us the rate is 25000. A single
    // sample gives 0, the unknown rate.
    event.rate = idn_rate(event.samples.size() - 1, duration_us);
    event.once = (flags & idn_chunk_flag_once) != 0;
    event.arrival_us = now_us;
    session->counts->add(idn_count::frames);
    events->push_back(std::move(event));
    return idn_fault::none;
}

// The message's samples, by its chunk type. Returns the fault that refused it.
idn_fault handle_chunk(idn_session *session, const idn_channel_message_view &message,
                       uint16_t sequence, int64_t now_us, std::vector<idn_output_event> *events) {
    // Leaves before the configuration check, so a void chunk on an unconfigured channel is still
    // acknowledged as a success.
    if (message.chunk_type == idn_chunk_void) {
        return idn_fault::none;
    }
    // The index is not checked here: the parsed channel must lie within the 64 entries.
    idn_channel_state &channel = session->channels[message.channel];
    // Sequels skip the mode, match and playing channel checks further down, because the first
    // fragment had to pass them to open the frame.
    if (message.chunk_type == idn_chunk_frame_sequel) {
        // Also reached by the remaining sequels of a frame already dropped. A sequel for another
        // channel leaves the partial frame as it is. Neither is a fault, so an acknowledge still
        // reports success.
        if (!session->assembling || session->assembly_channel != message.channel) {
            session->counts->add(idn_count::fragments_out_of_order);
            return idn_fault::none;
        }
        // Fragments must have consecutive sequence numbers. As the owner's messages all share one
        // sequence, another message sent between two fragments breaks the frame too.
        if (sequence != session->assembly_next_sequence) {
            drop_assembly(session);
            return idn_fault::none;
        }
        // Tested before appending, so the buffer never grows past the limit. At the default of
        // 8388608 bytes, 8388000 held and 1000 more arriving drops the frame.
        if (session->assembly_bytes.size() + message.sample_bytes.size() >
            session->settings.frame_bytes_max) {
            // Cleared by hand and not through drop_assembly, so the frame counts as oversized
            // without also counting as lost.
            session->assembling = false;
            session->assembly_bytes.clear();
            session->counts->add(idn_count::oversized_frames);
            return idn_fault::none;
        }
        session->assembly_bytes.insert(session->assembly_bytes.end(), message.sample_bytes.begin(),
                                       message.sample_bytes.end());
        // The cast wraps the number: after 65535 the next fragment must carry 0.
        session->assembly_next_sequence = static_cast<uint16_t>(sequence + 1);
        // On a sequel this flag marks the last fragment; until it comes, nothing goes to the
        // output.
        if (!message.config_or_last) {
            return idn_fault::none;
        }
        // The bytes are moved out and the assembly closed before the checks below, so no way out
        // of them leaves a finished frame half open. The clear gives the moved-from vector a known
        // empty state.
        std::vector<uint8_t> bytes = std::move(session->assembly_bytes);
        session->assembling = false;
        session->assembly_bytes.clear();
        // Checked again at the end, because a refused configuration resets the channel without
        // dropping the partial frame.
        if (!channel.configured) {
            session->counts->add(idn_count::without_config);
            session->message_unusable = true;
            return idn_fault::none;
        }
        // Flags and duration are those of the first fragment, while the layout is the channel's
        // current one.
        return emit_frame(session, channel.layout, bytes, session->assembly_flags,
                          session->assembly_duration_us, now_us, events);
    }
    if (!channel.configured) {
        session->counts->add(idn_count::without_config);
        // No fault is returned, so this flag is what makes the acknowledge report an invalid
        // payload.
        session->message_unusable = true;
        return idn_fault::none;
    }
    if (session->playing_channel >= 0 && session->playing_channel != message.channel) {
        session->counts->add(idn_count::other_channel);
        return idn_fault::none;
    }
    bool wave_chunk = message.chunk_type == idn_chunk_wave;
    // Both sides must agree: a wave chunk needs wave mode, and a frame chunk needs a mode other
    // than wave. A wave chunk on a frame channel compares true with false and is refused.
    if (wave_chunk != (channel.mode == idn_mode_wave)) {
        return idn_fault::chunk_mode_mismatch;
    }
    // The chunk repeats the match bits of the configuration it was made for; if they differ, the
    // stored layout may not fit its bytes.
    if ((message.chunk_flags & idn_match_mask) != channel.match) {
        return idn_fault::config_mismatch;
    }
    // Set only after the mode and match checks, so a chunk refused by them cannot shut out the
    // other channels. It then holds until end_stream.
    session->playing_channel = message.channel;
    if (message.chunk_type == idn_chunk_frame_first) {
        drop_assembly(session); // a new frame begins before the last one ended
        // The first fragment can be too large by itself. Assembling then stays false, so its
        // sequels count as out of order.
        if (message.sample_bytes.size() > session->settings.frame_bytes_max) {
            session->counts->add(idn_count::oversized_frames);
            return idn_fault::none;
        }
        session->assembling = true;
        session->assembly_channel = message.channel;
        session->assembly_next_sequence = static_cast<uint16_t>(sequence + 1);
        session->assembly_flags = message.chunk_flags;
        session->assembly_duration_us = message.duration_us;
        session->assembly_bytes.assign(message.sample_bytes.begin(), message.sample_bytes.end());
        return idn_fault::none;
    }
    if (message.chunk_type == idn_chunk_frame) {
        // A whole frame also replaces a partial one, which then counts as lost.
        drop_assembly(session);
        return emit_frame(session, channel.layout, message.sample_bytes, message.chunk_flags,
                          message.duration_us, now_us, events);
    }
    if (message.sample_bytes.size() % channel.layout.sample_size != 0) {
        return idn_fault::ragged_samples;
    }
    if (message.sample_bytes.empty()) {
        return idn_fault::none;
    }
    idn_output_event event;
    event.what = idn_output_event::kind::wave;
    event.samples = decode_samples(*session, channel.layout, message.sample_bytes);
    // Unlike a frame, a wave chunk uses the full count: 500 samples over 20000 us give 25000.
    event.rate = idn_rate(event.samples.size(), message.duration_us);
    event.arrival_us = now_us;
    // Adds the number of samples, not one per chunk, and must come before the event is moved away.
    session->counts->add(idn_count::wave_samples, event.samples.size());
    events->push_back(std::move(event));
    return idn_fault::none;
}

// A configuration in the message: checked, then in force for the channel from now on.
idn_fault take_config(idn_session *session, const idn_channel_message_view &message,
                      bool *refused) {
    *refused = false;
    idn_channel_state &channel = session->channels[message.channel];
    // A service_id of 0 is accepted as this unit's. For a foreign service the channel is reset, so
    // later samples are not decoded by the old layout, and `refused` keeps this message's own
    // samples from being handled.
    if (message.service_id != 0 && message.service_id != session->settings.unit.service_id) {
        session->counts->add(idn_count::other_service);
        channel = idn_channel_state{};
        *refused = true;
        session->message_unusable = true;
        return idn_fault::none;
    }
    // Like the other two refusals here, this one forgets the channel's earlier configuration
    // instead of keeping it in force.
    if (message.service_mode != idn_mode_wave && message.service_mode != idn_mode_frame) {
        channel = idn_channel_state{};
        return idn_fault::unknown_service_mode;
    }
    idn_sample_layout layout;
    idn_fault fault = read_idn_descriptors(message.descriptors, &layout);
    if (fault != idn_fault::none) {
        channel = idn_channel_state{};
        return fault;
    }
    // Only a change of mode drops the partial frame; a configuration repeated in the same mode
    // leaves it alone.
    if (channel.configured && channel.mode != message.service_mode) {
        drop_assembly(session);
    }
    channel.configured = true;
    channel.mode = message.service_mode;
    channel.match = message.config_flags & idn_match_mask;
    channel.layout = std::move(layout);
    return idn_fault::none;
}

// Sends `reply` when the budget allows. Returns whether it goes out.
bool answer(idn_session *session, const socket_address &to, int64_t now_us,
            std::vector<uint8_t> *reply, std::vector<std::vector<uint8_t>> *replies,
            bool total_only = false) {
    if (!reply_limit_take(&session->replies_limit, to, now_us, total_only)) {
        session->counts->add(idn_count::replies_limited);
        return false;
    }
    // The reply is moved from, so the caller's vector must not be read afterwards.
    replies->push_back(std::move(*reply));
    return true;
}

// Must run before end_stream when a message also closes the stream: with the owner already
// cleared, the sender would be limited like any other source. Only acknowledges that are really
// queued are counted.
void acknowledge(idn_session *session, const idn_packet_header &header, uint8_t result,
                 uint16_t events, const socket_address &to, int64_t now_us,
                 std::vector<std::vector<uint8_t>> *replies) {
    std::vector<uint8_t> reply;
    build_idn_acknowledge(header, result, events, &reply);
    // The owner may ask for one with every message: only the total holds it.
    bool owner = session->owner && same_socket_address(*session->owner, to);
    if (answer(session, to, now_us, &reply, replies, owner)) {
        session->counts->add(idn_count::acknowledges);
    }
}

// The order of steps matters. Ownership is checked before parsing, so another sender's message
// cannot change the stream, and is granted only after parsing, so a malformed message cannot claim
// the unit. A malformed message from the owner does not refresh the timeout or the sequence: after
// 10, a bad 11 makes a good 12 count as a gap.
void handle_channel_message(idn_session *session, const idn_packet_header &header,
                            std::span<const uint8_t> payload, const socket_address &from,
                            int64_t now_us, std::vector<std::vector<uint8_t>> *replies,
                            std::vector<idn_output_event> *events) {
    bool ack_requested =
        header.command == idn_channel_message_ack || header.command == idn_close_ack;
    bool close = header.command == idn_close || header.command == idn_close_ack;
    session->counts->add(idn_count::channel_messages);
    if (session->owner && !same_socket_address(*session->owner, from)) {
        session->counts->add(idn_count::occupied);
        if (ack_requested) {
            acknowledge(session, header, idn_ack_occupied, 0, from, now_us, replies);
        }
        return;
    }
    idn_channel_message_view message;
    bool empty = false;
    idn_fault fault = read_idn_channel_message(payload, &message, &empty);
    if (fault != idn_fault::none) {
        session->counts->add(fault);
        if (ack_requested) {
            acknowledge(session, header, idn_ack_invalid_payload, 0, from, now_us, replies);
        }
        return;
    }
    if (!session->owner) {
        // An empty close from a sender without a stream must not open one just to end it. A close
        // with content goes on, takes ownership, is handled and then ends the stream.
        if (empty && close) {
            session->counts->add(idn_count::closes);
            if (ack_requested) {
                acknowledge(session, header, idn_ack_not_connected, 0, from, now_us, replies);
            }
            return;
        }
        // Any other parsed message claims the unit, even a keepalive. Its sequence is not
        // compared, as last_sequence may belong to an earlier owner.
        session->owner = from;
        session->new_connection = true;
        session->sequence_error = false;
        session->counts->add(idn_count::senders);
    } else if (header.sequence != static_cast<uint16_t>(session->last_sequence + 1)) {
        // The message is still handled after a gap, and last_sequence follows it even backwards:
        // 10, 12, 11 counts two gaps.
        session->counts->add(idn_count::sequence_gaps);
        session->sequence_error = true;
    }
    session->last_sequence = header.sequence;
    session->last_message_us = now_us;

    bool config_close = false;
    // Cleared for each message, since the session carries this result from the helpers to the
    // acknowledge.
    session->message_unusable = false;
    if (empty) {
        session->counts->add(idn_count::keepalives);
    } else {
        bool refused = false;
        if (message.has_config) {
            fault = take_config(session, message, &refused);
            config_close = (message.config_flags & idn_config_close) != 0;
        }
        // Runs after the configuration, so one message can configure a channel and deliver its
        // first samples.
        if (fault == idn_fault::none && !refused) {
            fault = handle_chunk(session, message, header.sequence, now_us, events);
        }
        if (fault != idn_fault::none) {
            session->counts->add(fault);
        }
    }
    // Both events are held until a message asks for an acknowledge, so those raised by messages
    // without such a request are still reported.
    if (ack_requested) {
        uint16_t flags =
            static_cast<uint16_t>((session->new_connection ? idn_ack_event_new_connection : 0) |
                                  (session->sequence_error ? idn_ack_event_sequence_error : 0));
        acknowledge(session, header,
                    fault == idn_fault::none && !session->message_unusable
                        ? idn_ack_success
                        : idn_ack_invalid_payload,
                    flags, from, now_us, replies);
        session->new_connection = false;
        session->sequence_error = false;
    }
    // Comes last, as the acknowledge needs the owner. A close bit in a configuration counts even
    // if that configuration was refused.
    if (close || config_close) {
        session->counts->add(idn_count::closes);
        end_stream(session, false, now_us, events);
    }
}
} // namespace

void idn_session_handle(idn_session *session, std::span<const uint8_t> datagram,
                        const socket_address &from, bool allowed, int64_t now_us,
                        std::vector<std::vector<uint8_t>> *replies,
                        std::vector<idn_output_event> *events) {
    session->counts->add(idn_count::datagrams);
    if (!allowed) {
        session->counts->add(idn_count::not_allowed);
        return;
    }
    idn_packet_header header;
    if (!read_idn_packet_header(datagram, &header)) {
        session->counts->add(idn_fault::short_datagram);
        return;
    }
    // The header has to be read successfully first, because subspan needs at least these four
    // bytes to exist.
    std::span<const uint8_t> payload = datagram.subspan(4);
    std::vector<uint8_t> reply;
    switch (header.command) {
    case idn_ping_request:
        session->counts->add(idn_count::pings);
        build_idn_ping_response(header, payload, &reply);
        answer(session, from, now_us, &reply, replies);
        return;
    case idn_scan_request: {
        session->counts->add(idn_count::scans);
        uint8_t status = idn_status_realtime;
        // Any owner sets the occupied bit, even when the scan comes from that owner.
        if (session->owner) {
            status |= idn_status_occupied;
        }
        build_idn_scan_response(header, session->settings.unit, status, &reply);
        answer(session, from, now_us, &reply, replies);
        return;
    }
    case idn_service_map_request:
        session->counts->add(idn_count::service_maps);
        build_idn_service_map_response(header, session->settings.unit, &reply);
        answer(session, from, now_us, &reply, replies);
        return;
    case idn_channel_message:
    case idn_channel_message_ack:
    case idn_close:
    case idn_close_ack:
        handle_channel_message(session, header, payload, from, now_us, replies, events);
        return;
    default:
        session->counts->add(idn_count::unknown_commands);
        return;
    }
}

void idn_session_tick(idn_session *session, int64_t now_us, std::vector<idn_output_event> *events) {
    // Silence exactly as long as the timeout ends the stream: with 1000000 us and a last message
    // at 5000000, a tick at 5999999 does nothing and one at 6000000 ends it. now_us must come from
    // the same clock as in idn_session_handle. Ending clears the owner, so later ticks add no
    // second end event.
    if (session->owner && now_us - session->last_message_us >= session->settings.timeout_us) {
        session->counts->add(idn_count::timeouts);
        end_stream(session, true, now_us, events);
    }
}

} // namespace glintraven_idn
