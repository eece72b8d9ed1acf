// The IDN receiver's parts by themselves, on simulated time: the protocol state (the 1 s
// silence rule in microseconds, the sequence numbers across their wrap, the allow list),
// the reply budget, and the playback queue with what it writes (its bounds, the newest
// frame, the two ends of a stream). Datagrams come from the test sender's builders, and
// the lines expected from its own arithmetic.
#include "idn_playback.h"
#include "idn_session.h"
#include "idn_test_sender.h"
#include "receiver_reply_limit.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

using namespace glintraven_idn;
using namespace glintraven_receiver;

namespace {
socket_address loopback(const char *address, uint16_t port) {
    socket_address out;
    sockaddr_in in{};
    in.sin_family = AF_INET;
    inet_pton(AF_INET, address, &in.sin_addr);
    in.sin_port = htons(port);
    std::memcpy(&out.storage, &in, sizeof in);
    out.length = sizeof in;
    return out;
}

struct session_under_test {
    idn_counts counts;
    idn_session session;
    std::vector<std::vector<uint8_t>> replies;
    std::vector<idn_output_event> events;

    session_under_test() {
        session.counts = &counts;
        session.settings.unit.host_name = "unit";
        session.settings.unit.service_name = "unit laser";
        session.settings.unit.service_id = 1;
    }
    void handle(const bytes &datagram, const socket_address &from, int64_t now_us,
                bool allowed = true) {
        idn_session_handle(&session, datagram, from, allowed, now_us, &replies, &events);
    }
};

bytes frame_message(uint8_t command, uint16_t sequence, const std::vector<test_point> &points) {
    static const sample_format format = format_xy16_rgb8();
    channel_message_fields fields;
    fields.format = &format;
    fields.duration_us = 1000;
    fields.samples = encode_points(format, points);
    return idn_packet(command, 0, sequence, channel_message(fields));
}

const std::vector<test_point> lit_pair = {{-1000, 0, 255, 0, 0, 0}, {1000, 0, 255, 0, 0, 0}};

TEST(idn_session_timeout, the_silence_rule_holds_to_the_microsecond_and_keepalives_hold_it) {
    session_under_test t;
    socket_address owner = loopback("127.0.0.1", 40000);
    t.handle(frame_message(0x40, 1, lit_pair), owner, 5'000'000);
    ASSERT_EQ(t.events.size(), 1u);
    t.events.clear();
    struct tick_case {
        int64_t now_us;
        bool keepalive; // an empty channel message at that time instead of a tick
        bool ends;
    };
    uint16_t sequence = 2;
    for (const tick_case &c : std::vector<tick_case>{{5'999'999, false, false},
                                                     {5'900'000, true, false},
                                                     {6'899'999, false, false},
                                                     {6'900'000, false, true}}) {
        SCOPED_TRACE(c.now_us);
        if (c.keepalive) {
            t.handle(idn_packet(0x40, 0, sequence++), owner, c.now_us);
        } else {
            idn_session_tick(&t.session, c.now_us, &t.events);
        }
        ASSERT_EQ(t.events.size(), c.ends ? 1u : 0u);
        if (c.ends) {
            EXPECT_EQ(t.events[0].what, idn_output_event::kind::end);
            EXPECT_TRUE(t.events[0].at_once); // a vanished sender: dark at once
        }
    }
    EXPECT_EQ(t.counts.get(idn_count::timeouts), 1u);
    EXPECT_EQ(t.counts.get(idn_count::keepalives), 1u);
    EXPECT_FALSE(t.session.owner);
    // Ended, it waits for the next sender; nothing more ends until one comes.
    t.events.clear();
    idn_session_tick(&t.session, 60'000'000, &t.events);
    EXPECT_TRUE(t.events.empty());
    socket_address next = loopback("127.0.0.1", 40001);
    t.handle(frame_message(0x40, 9, lit_pair), next, 60'000'001);
    EXPECT_TRUE(t.session.owner && same_socket_address(*t.session.owner, next));
}

TEST(idn_session_sequence, wraps_from_65535_to_0_without_a_gap_and_counts_real_ones) {
    struct sequence_case {
        const char *name;
        std::vector<uint16_t> sequences; // the last one asks for an acknowledge
        uint64_t gaps;
    };
    for (const sequence_case &c :
         std::vector<sequence_case>{{"across the wrap", {65533, 65534, 65535, 0, 1}, 0},
                                    {"one skipped at the wrap", {65534, 65535, 1}, 1},
                                    {"0 skipped to 1", {65535, 1, 2}, 1},
                                    {"a repeat", {7, 8, 8}, 1},
                                    {"backwards over the wrap", {0, 65535}, 1}}) {
        SCOPED_TRACE(c.name);
        session_under_test t;
        socket_address owner = loopback("127.0.0.1", 40000);
        for (size_t i = 0; i < c.sequences.size(); ++i) {
            bool last = i + 1 == c.sequences.size();
            t.handle(frame_message(last ? 0x41 : 0x40, c.sequences[i], lit_pair), owner,
                     static_cast<int64_t>(i) * 1000);
        }
        EXPECT_EQ(t.counts.get(idn_count::sequence_gaps), c.gaps);
        ASSERT_EQ(t.replies.size(), 1u);
        const std::vector<uint8_t> &ack = t.replies[0];
        ASSERT_EQ(ack.size(), 8u);
        // The acknowledge's event flags: the sequence error bit exactly when there was a gap.
        EXPECT_EQ((ack[6] << 8 | ack[7]) & 0x10, c.gaps != 0 ? 0x10 : 0);
    }
}

TEST(idn_session_allow, a_sender_outside_the_list_gets_no_reply_and_plays_nothing) {
    session_under_test t;
    socket_address outside = loopback("127.0.0.2", 40000);
    t.handle(idn_packet(0x08, 0, 1, {1, 2}), outside, 0, false);
    t.handle(idn_packet(0x10, 0, 2), outside, 0, false);
    t.handle(idn_packet(0x12, 0, 3), outside, 0, false);
    t.handle(frame_message(0x41, 4, lit_pair), outside, 0, false);
    t.handle(idn_packet(0x45, 0, 5), outside, 0, false);
    EXPECT_TRUE(t.replies.empty());
    EXPECT_TRUE(t.events.empty());
    EXPECT_FALSE(t.session.owner);
    EXPECT_EQ(t.counts.get(idn_count::not_allowed), 5u);
}

TEST(idn_session_replies, the_owner_is_acknowledged_at_every_message_and_others_rationed) {
    session_under_test t;
    socket_address owner = loopback("127.0.0.1", 40000);
    socket_address other = loopback("127.0.0.2", 40000);
    // 100 messages a second for a second from each, every one asking for an acknowledge.
    size_t owner_acks = 0;
    size_t other_acks = 0;
    for (uint16_t i = 0; i < 100; ++i) {
        int64_t now_us = i * 10'000;
        t.replies.clear();
        t.handle(frame_message(0x41, i, lit_pair), owner, now_us);
        owner_acks += t.replies.size();
        t.replies.clear();
        t.handle(frame_message(0x41, i, lit_pair), other, now_us);
        other_acks += t.replies.size();
    }
    EXPECT_EQ(owner_acks, 100u);
    EXPECT_EQ(other_acks, 39u); // 20 at once, then 20 a second
    EXPECT_EQ(t.counts.get(idn_count::replies_limited), 61u);
    EXPECT_EQ(t.counts.get(idn_count::occupied), 100u);
}

TEST(idn_reply_limit, rations_replies_per_source_and_in_total) {
    reply_limit limit;
    limit.settings.per_source = {20, 5}; // 5 at once, then one each 50 ms
    limit.settings.total = {100, 8};     // 8 at once, then one each 10 ms
    limit.settings.sources_max = 4;
    auto take = [&](const char *address, int64_t now_us, int times) {
        int taken = 0;
        for (int i = 0; i < times; ++i) {
            taken +=
                reply_limit_take(&limit, loopback(address, static_cast<uint16_t>(i + 1)), now_us)
                    ? 1
                    : 0;
        }
        return taken;
    };
    struct step {
        const char *address;
        int64_t now_us;
        int asked;
        int answered;
    };
    for (const step &s : std::vector<step>{
             {"127.0.0.1", 0, 10, 5},        // the burst of one source, whatever its ports
             {"127.0.0.1", 49'999, 1, 0},    // not yet a whole reply regained
             {"127.0.0.1", 50'000, 2, 1},    // one each 50 ms
             {"127.0.0.2", 50'000, 10, 5},   // another source has its own
             {"127.0.0.3", 50'000, 10, 2},   // and the total is spent: 8 - 5 + 5 - 1 - 5
             {"127.0.0.4", 60'000, 10, 1},   // the total regains one each 10 ms
             {"127.0.0.5", 1'000'000, 10, 5} // a fifth source takes the oldest one's place
         }) {
        SCOPED_TRACE(std::string(s.address) + " at " + std::to_string(s.now_us));
        EXPECT_EQ(take(s.address, s.now_us, s.asked), s.answered);
    }
    EXPECT_LE(limit.sources.size(), 4u);
    // Forged sources, a new one for every request: the total still holds.
    reply_limit flooded;
    int answered = 0;
    for (uint32_t i = 0; i < 100000; ++i) {
        socket_address forged = loopback("127.0.0.1", 1);
        reinterpret_cast<sockaddr_in *>(&forged.storage)->sin_addr.s_addr = htonl(0x0A000000 + i);
        answered += reply_limit_take(&flooded, forged, 500'000) ? 1 : 0;
    }
    EXPECT_EQ(answered, 500);
    EXPECT_LE(flooded.sources.size(), flooded.settings.sources_max);
}

// ---- Playback -------------------------------------------------------------------------

int64_t simulated_now_us = 0;
int64_t simulated_clock() {
    return simulated_now_us;
}

struct playback_under_test {
    idn_playback playback;
    receiver_output output;
    FILE *file = std::tmpfile();

    playback_under_test() {
        simulated_now_us = 0;
        playback.clock_us = simulated_clock;
        if (file == nullptr || !output_begin(&output, file, 4095, 30000)) {
            throw std::runtime_error("no output file");
        }
    }
    ~playback_under_test() {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
    void push(idn_output_event event) {
        std::vector<idn_output_event> events;
        events.push_back(std::move(event));
        playback_push(&playback, &events);
    }
    // Plays until nothing waits.
    void play_waiting() {
        for (;;) {
            {
                std::lock_guard<std::mutex> held(playback.lock);
                if (playback.queue.empty()) {
                    return;
                }
            }
            ASSERT_TRUE(playback_step(&playback, &output));
        }
    }
    size_t waiting() {
        std::lock_guard<std::mutex> held(playback.lock);
        return playback.queue.size();
    }
    std::vector<std::string> lines() {
        std::fflush(file);
        std::rewind(file);
        std::string text;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            text.append(buffer, n);
        }
        return lines_of(text);
    }
};

// A frame or a wave chunk of points that all sit at x = mark, lit.
idn_output_event samples_event(idn_output_event::kind what, int16_t mark, size_t n,
                               int64_t arrival_us) {
    idn_output_event event;
    event.what = what;
    for (size_t i = 0; i < n; ++i) {
        event.samples.push_back(receiver_sample(mark, static_cast<int16_t>(i), 65535, 4095));
    }
    event.rate = 30000;
    event.arrival_us = arrival_us;
    return event;
}

idn_output_event end_event(bool at_once, int64_t arrival_us) {
    idn_output_event event;
    event.what = idn_output_event::kind::end;
    event.at_once = at_once;
    event.arrival_us = arrival_us;
    return event;
}

// Marks 16 apart stay apart on a 12-bit converter.
int16_t mark_of(int i) {
    return static_cast<int16_t>(-32768 + 16 * i);
}

std::vector<std::string> lines_at(int16_t mark, size_t n) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < n; ++i) {
        lines.push_back(expected_sample_line(mark, static_cast<int16_t>(i), 65535));
    }
    return lines;
}

TEST(idn_playback_queue, stays_bounded_when_every_frame_closes_or_the_mode_switches) {
    struct flood_case {
        const char *name;
        bool close_after_each; // frame, close, frame, close, ...
        bool wave_between;     // frame, wave, frame, wave, ...
    };
    for (const flood_case &c : std::vector<flood_case>{{"frames that each close", true, false},
                                                       {"frame and wave mode in turn", false, true},
                                                       {"both", true, true}}) {
        SCOPED_TRACE(c.name);
        playback_under_test t;
        t.playback.latency_us = 100'000;
        for (int i = 0; i < 4000; ++i) {
            simulated_now_us = i * 1000; // one a millisecond while the output plays nothing
            int16_t mark = mark_of(i);
            t.push(samples_event(idn_output_event::kind::frame, mark, 4, simulated_now_us));
            if (c.wave_between) {
                t.push(samples_event(idn_output_event::kind::wave, mark, 4, simulated_now_us));
            }
            if (c.close_after_each) {
                t.push(end_event(false, simulated_now_us));
            }
        }
        // One frame, the wave chunks of the last 100 ms, and the ends between them.
        EXPECT_LE(t.waiting(), c.wave_between ? 2u * 101 + 2 : 3u);
        EXPECT_EQ(t.playback.get(playback_count::frames_replaced), 3999u);
        t.play_waiting();
        // What plays: the newest frame (and the wave chunks still within the latency),
        // never an older frame.
        std::vector<std::string> lines = t.lines();
        EXPECT_NE(
            std::find(lines.begin(), lines.end(), expected_sample_line(mark_of(3999), 0, 65535)),
            lines.end());
        for (int i = 0; i < 3899; ++i) {
            ASSERT_EQ(
                std::find(lines.begin(), lines.end(), expected_sample_line(mark_of(i), 0, 65535)),
                lines.end())
                << "an old frame or wave chunk played: " << i;
        }
    }
}

TEST(idn_playback_queue, late_wave_chunks_go_wherever_they_wait_and_bytes_are_bounded) {
    playback_under_test t;
    t.playback.latency_us = 100'000;
    // A frame at the front, which plays once before the waves: the waves behind it that
    // grew late still go.
    t.push(samples_event(idn_output_event::kind::frame, 1, 4, 0));
    for (int i = 0; i < 300; ++i) {
        simulated_now_us = i * 1000;
        t.push(samples_event(idn_output_event::kind::wave, static_cast<int16_t>(100 + i), 10,
                             simulated_now_us));
    }
    EXPECT_EQ(t.playback.get(playback_count::wave_samples_late), 199u * 10);
    EXPECT_EQ(t.waiting(), 1u + 101);

    // A long latency: the byte bound holds instead, the oldest chunks going first.
    playback_under_test bytes_bound;
    bytes_bound.playback.latency_us = 10'000'000;
    bytes_bound.playback.queue_bytes_max = 50 * 10 * sizeof(stream_sample);
    for (int i = 0; i < 300; ++i) {
        bytes_bound.push(samples_event(idn_output_event::kind::wave, mark_of(i), 10, i));
    }
    EXPECT_EQ(bytes_bound.playback.queued_bytes, 50 * 10 * sizeof(stream_sample));
    EXPECT_EQ(bytes_bound.playback.get(playback_count::samples_over_bound), 250u * 10);
    bytes_bound.play_waiting();
    std::vector<std::string> samples;
    for (const std::string &line : bytes_bound.lines()) {
        if (line.rfind("s=", 0) == 0) {
            samples.push_back(line);
        }
    }
    ASSERT_EQ(samples.size(), 500u);
    // The newest 50 chunks, in order.
    EXPECT_EQ(samples.front(), expected_sample_line(mark_of(250), 0, 65535));
    EXPECT_EQ(samples.back(), expected_sample_line(mark_of(299), 9, 65535));
}

TEST(idn_playback_end, a_close_plays_out_then_goes_dark_and_a_timeout_goes_dark_at_once) {
    struct end_case {
        const char *name;
        bool at_once;
        std::vector<std::string> tail; // after e=1 and the frame's lines
    };
    std::string blank = expected_sample_line(7, 2, 0);
    for (const end_case &c : std::vector<end_case>{{"close", false, {blank, "f", "e=0"}},
                                                   {"timeout", true, {"e=0", blank, "f"}}}) {
        SCOPED_TRACE(c.name);
        playback_under_test t;
        t.push(samples_event(idn_output_event::kind::frame, 7, 3, 0));
        if (!c.at_once) {
            t.push(end_event(false, 10)); // sent right after the frame: it plays first
        }
        t.play_waiting();
        if (c.at_once) {
            // The frame repeats once more, then the sender vanishes.
            ASSERT_TRUE(playback_step(&t.playback, &t.output));
            t.push(samples_event(idn_output_event::kind::frame, 8, 3, 20)); // never played
            t.push(end_event(true, 30));
            t.play_waiting();
        }
        std::vector<std::string> expected = {"r=30000", "e=1"};
        int passes = c.at_once ? 2 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            for (const std::string &line : lines_at(7, 3)) {
                expected.push_back(line);
            }
        }
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(t.lines(), expected);
        EXPECT_FALSE(t.output.enabled);
    }
}
} // namespace
