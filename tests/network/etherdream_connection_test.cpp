// One client's connection, byte by byte and on simulated time: the framing of commands
// that arrive in pieces or several at once, the answer to every command, and the rules
// that close it. The answers are read back with the test client's own decoder.
#include "etherdream_connection.h"
#include "etherdream_test_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using namespace glintraven_etherdream;
namespace client = ed_test;

constexpr int64_t ms = 1000000; // nanoseconds

std::vector<client::response> answers_of(std::span<const uint8_t> bytes) {
    std::vector<client::response> out;
    for (size_t at = 0; at + etherdream_response_size <= bytes.size();
         at += etherdream_response_size) {
        out.push_back(client::parse_response(bytes.data() + at));
    }
    EXPECT_EQ(bytes.size() % etherdream_response_size, 0u);
    return out;
}

struct fixture : testing::Test {
    connection c;
    etherdream_state state;
    connection_counts counts;

    void open(int64_t now = 0, etherdream_settings settings = {1800, 30000}) {
        connection_open(&c, &state, settings, now);
    }
    bool feed(const std::vector<uint8_t> &bytes, int64_t now = 0) {
        return connection_receive(&c, &state, bytes, now, &counts);
    }
    // Takes every answer waiting, as a socket that sent them all would.
    std::vector<client::response> take_answers() {
        std::vector<client::response> out = answers_of(connection_output(c));
        connection_sent(&c, connection_output(c).size());
        return out;
    }
};
using etherdream_connection = fixture;

TEST_F(etherdream_connection, a_new_connection_is_answered_as_a_ping_with_the_state_afresh) {
    open();
    ASSERT_TRUE(feed({'p', 0xFF}));
    take_answers();
    EXPECT_EQ(state.light_engine, etherdream_light_emergency_stop);
    open(); // the next client
    std::vector<client::response> hello = take_answers();
    ASSERT_EQ(hello.size(), 1u);
    EXPECT_EQ(hello[0].answer, 'a');
    EXPECT_EQ(hello[0].command, '?');
    EXPECT_EQ(hello[0].light_engine_state, etherdream_light_ready);
    EXPECT_EQ(hello[0].light_engine_flags, 0);
    EXPECT_EQ(hello[0].playback_state, etherdream_playback_idle);
    EXPECT_EQ(hello[0].buffer_fullness, 0);
    EXPECT_TRUE(connection_wants_input(c));
}

// A session of every command, each answered with its byte and the state after it.
struct expected_answer {
    std::vector<uint8_t> bytes;
    char answer;
    uint8_t light_engine_state;
    uint8_t playback_state;
    uint16_t buffer_fullness;
};

std::vector<expected_answer> session() {
    using namespace ed_test;
    std::vector<point> two = test_points(2);
    two[1].control = 0x8000;
    return {
        {one_byte('?'), 'a', 0, 0, 0},     {write_data(test_points(3)), 'I', 0, 0, 0},
        {prepare(), 'a', 0, 1, 0},         {write_data(two), 'a', 0, 1, 2},
        {queue_rate(40000), 'I', 0, 1, 2}, // above the highest rate
        {queue_rate(2000), 'a', 0, 1, 2},  {begin(1000), 'a', 0, 2, 2},
        {update(1500), 'a', 0, 2, 2},      {write_data(test_points(1800)), 'F', 0, 2, 2},
        {one_byte('s'), 'a', 0, 0, 0},     {one_byte('s'), 'I', 0, 0, 0},
        {one_byte(0xFF), 'a', 3, 0, 0},    {prepare(), '!', 3, 0, 0},
        {one_byte(0x00), 'a', 3, 0, 0},    {one_byte('c'), 'a', 0, 0, 0},
        {one_byte('c'), 'I', 0, 0, 0},
    };
}

TEST_F(etherdream_connection, every_command_is_answered_in_order_however_its_bytes_are_split) {
    std::vector<expected_answer> expected = session();
    std::vector<uint8_t> stream;
    std::vector<size_t> ends; // where each command's last byte lies
    for (const expected_answer &e : expected) {
        stream.insert(stream.end(), e.bytes.begin(), e.bytes.end());
        ends.push_back(stream.size());
    }
    std::vector<uint8_t> reference_output;
    for (size_t piece : {stream.size(), size_t{1}, size_t{2}, size_t{7}, size_t{18}, size_t{22}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        open();
        take_answers();
        counts = {};
        std::vector<client::response> answers;
        for (size_t at = 0; at < stream.size(); at += piece) {
            size_t end = std::min(stream.size(), at + piece);
            feed({stream.begin() + static_cast<std::ptrdiff_t>(at),
                  stream.begin() + static_cast<std::ptrdiff_t>(end)});
            std::vector<client::response> now = take_answers();
            answers.insert(answers.end(), now.begin(), now.end());
            // A command is answered once its last byte is in, never before.
            size_t whole =
                static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), end) - ends.begin());
            ASSERT_EQ(answers.size(), whole) << "after byte " << end;
        }
        ASSERT_EQ(answers.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE("command " + std::to_string(i));
            EXPECT_EQ(answers[i].answer, expected[i].answer);
            EXPECT_EQ(answers[i].command, expected[i].bytes[0]);
            EXPECT_EQ(answers[i].light_engine_state, expected[i].light_engine_state);
            EXPECT_EQ(answers[i].playback_state, expected[i].playback_state);
            EXPECT_EQ(answers[i].buffer_fullness, expected[i].buffer_fullness);
        }
        EXPECT_EQ(counts.commands, expected.size());
        EXPECT_EQ(counts.answered_invalid, 4u);
        EXPECT_EQ(counts.answered_full, 1u);
        EXPECT_EQ(counts.answered_stop_condition, 1u);
        EXPECT_EQ(counts.emergency_stops, 2u);
        EXPECT_EQ(counts.points_received, 2u);
        EXPECT_TRUE(c.in.empty());
    }
}

TEST_F(etherdream_connection, darkness_is_asked_for_by_stops_and_by_a_stream_that_ran_dry) {
    using namespace ed_test;
    open();
    EXPECT_FALSE(feed(prepare()));
    EXPECT_FALSE(feed(write_data(test_points(10))));
    EXPECT_FALSE(feed(begin(1000), 0));
    etherdream_output_point taken;
    while (etherdream_take_point(&state, &taken)) {
    }                                          // the output has them all
    EXPECT_FALSE(feed(one_byte('?'), 5 * ms)); // 5 of 10 points played
    EXPECT_TRUE(feed(one_byte('?'), 20 * ms)); // dry: the ping finds it so
    EXPECT_EQ(take_answers().back().playback_flags & etherdream_playback_flag_underflow,
              etherdream_playback_flag_underflow);
    for (uint8_t stop : {uint8_t{'s'}, uint8_t{0xFF}}) {
        SCOPED_TRACE(stop);
        open();
        feed(prepare());
        feed(write_data(test_points(10)));
        feed(begin(1000));
        EXPECT_TRUE(feed(one_byte(stop), 1 * ms));
    }
}

TEST_F(etherdream_connection, a_byte_that_begins_no_command_is_answered_invalid_then_closes) {
    using namespace ed_test;
    open();
    feed(prepare());
    feed(write_data(test_points(10)));
    feed(begin(1000));
    take_answers();
    // A ping, then a byte that is no command, then what would be a prepare.
    EXPECT_TRUE(feed({'?', 'x', 'p'}, 1 * ms));
    EXPECT_FALSE(connection_wants_input(c));
    EXPECT_EQ(connection_should_end(c, 1 * ms), connection_end::open); // its answer waits
    std::vector<client::response> answers = answers_of(connection_output(c));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].command, '?');
    EXPECT_EQ(answers[0].playback_state, etherdream_playback_playing);
    EXPECT_EQ(answers[1].answer, 'I');
    EXPECT_EQ(answers[1].command, 'x');
    EXPECT_EQ(answers[1].playback_state, etherdream_playback_idle); // the stream is over
    connection_sent(&c, etherdream_response_size + 1);              // a part of the 'I' is out
    EXPECT_EQ(connection_should_end(c, 1 * ms), connection_end::open);
    connection_sent(&c, connection_output(c).size());
    EXPECT_EQ(connection_should_end(c, 1 * ms), connection_end::unknown_command);
    EXPECT_FALSE(feed(prepare(), 2 * ms)); // nothing more is read
    EXPECT_TRUE(connection_output(c).empty());
    EXPECT_EQ(counts.unknown_commands, 1u);
}

TEST_F(etherdream_connection, answers_not_yet_sent_stop_the_reading_until_they_are_out) {
    open();
    EXPECT_FALSE(connection_wants_input(c)); // the hello waits
    connection_sent(&c, 10);
    EXPECT_FALSE(connection_wants_input(c));
    EXPECT_EQ(connection_output(c).size(), etherdream_response_size - 10);
    connection_sent(&c, etherdream_response_size - 10);
    EXPECT_TRUE(connection_wants_input(c));
}

// A client that completes no command for 5 s is closed, counted from the connection or its
// last whole command, whatever it sends meanwhile.
struct idle_case {
    const char *name;
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> sent; // at ms, bytes
    int64_t ends_at_ms;
};

TEST_F(etherdream_connection, a_client_that_completes_no_command_for_5_s_is_closed) {
    std::vector<uint8_t> data = ed_test::write_data(ed_test::test_points(2));
    std::vector<idle_case> cases = {
        {"silent from the start", {}, 5000},
        {"a ping at 3 s, then silent", {{3000, {'?'}}}, 8000},
        {"a data command's bytes, one a second, never finished",
         [&] {
             std::vector<std::pair<int64_t, std::vector<uint8_t>>> bytes;
             for (int64_t i = 0; i < 9; ++i) {
                 bytes.push_back({1000 * i, {data[static_cast<size_t>(i)]}});
             }
             return bytes;
         }(),
         5000},
        {"a data command finished at 4.5 s after starting at 0",
         {{0, {data.begin(), data.end() - 1}}, {4500, {data.back()}}},
         9500},
        {"the start of a begin after a whole ping at 2 s", {{2000, {'?', 'b', 0}}}, 7000},
    };
    for (const idle_case &test : cases) {
        SCOPED_TRACE(test.name);
        const int64_t start = 1000 * ms; // the connection's own time base
        open(start);
        take_answers();
        size_t next = 0;
        for (int64_t t = 0; t <= test.ends_at_ms + 1000; t += 250) {
            while (next < test.sent.size() && test.sent[next].first <= t) {
                feed(test.sent[next].second, start + test.sent[next].first * ms);
                take_answers();
                ++next;
            }
            connection_end end = connection_should_end(c, start + t * ms);
            EXPECT_EQ(end, t < test.ends_at_ms ? connection_end::open : connection_end::idle)
                << "at " << t << " ms";
        }
        EXPECT_EQ(connection_deadline_ns(c), start + test.ends_at_ms * ms);
        EXPECT_EQ(connection_should_end(c, start + test.ends_at_ms * ms - 1), connection_end::open);
    }
}
} // namespace
