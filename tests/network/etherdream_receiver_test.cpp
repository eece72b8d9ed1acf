// glintraven_etherdream as a client sees it, with the test client of
// etherdream_test_client.h, and what it writes on standard output. Runs in a network
// namespace of its own with only loopback (run_in_namespace.sh).
#include "etherdream_test_client.h"
#include "etherdream_test_receiver.h"
#include "network_stream_lines.h"
#include "retry_until.h"
#include "virtual_harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sstream>
#include <thread>

namespace {
using namespace ed_test;
using glintraven_virtual::bin_path;
using glintraven_virtual::child_process;
using glintraven_virtual::spawn_options;
using glintraven_virtual::stdin_source;

// Polls the receiver's standard output for `needle` after its first `from` bytes.
bool stdout_shows(const child_process &receiver, const std::string &needle, size_t from,
                  std::chrono::milliseconds timeout) {
    // The text holds the receiver's whole output so far, so with two clients in turn the first
    // one's `e=1` would match again; the offset leaves it out.
    return glintraven_test::retry_until(
        [&] { return receiver.stdout_text().find(needle, from) != std::string::npos; }, timeout,
        1ms);
}

// Connects and reads the status the receiver sends at once.
std::optional<response> connect_client(client *c) {
    // A refused client can connect too, since the TCP handshake ends before the receiver decides.
    // Only the status read below tells that the client was taken.
    if (!c->connect()) {
        return std::nullopt;
    }
    return c->read();
}

// The same once the receiver takes a client again: the last one may still be leaving, or
// the receiver still starting.
std::optional<response> connect_when_free(client *c) {
    // Each try overwrites `hello`, so the last try's status is returned, or nullopt when two
    // seconds pass without one. The same client object is connected again on each try.
    std::optional<response> hello;
    glintraven_test::retry_until(
        [&] {
            hello = connect_client(c);
            return hello.has_value();
        },
        2s);
    return hello;
}

// One command with the answer and the state expected after it. The steps share a connection, so a
// step starts from the state the one before it left, and moving or adding one can change what the
// later ones must expect.
struct step {
    std::vector<uint8_t> bytes;
    char answer;
    uint8_t light_engine_state;
    uint8_t playback_state;
    uint16_t buffer_fullness;
};

TEST(etherdream_receiver, answers_every_command_with_its_byte_and_the_state_after_it) {
    // The maximum of 40000 sets the edge tried below: a rate of 40000 is accepted, 40001 is
    // refused.
    auto receiver = start_receiver({"-r", "40000"});
    client c;
    std::optional<response> hello = connect_client(&c);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->answer, 'a');
    EXPECT_EQ(hello->command, '?');
    EXPECT_EQ(hello->light_engine_state, 0);
    EXPECT_EQ(hello->playback_state, 0);

    const std::vector<step> steps = {
        {one_byte('?'), 'a', 0, 0, 0},
        {begin(1000), 'I', 0, 0, 0},                // idle: nothing to begin
        {write_data(test_points(5)), 'I', 0, 0, 0}, // idle: no data
        {queue_rate(1000), 'I', 0, 0, 0},
        {update(1000), 'I', 0, 0, 0},
        {one_byte('s'), 'I', 0, 0, 0},
        {one_byte('c'), 'I', 0, 0, 0}, // no emergency stop to clear
        {prepare(), 'a', 0, 1, 0},
        {prepare(), 'I', 0, 1, 0},
        {begin(1000), 'I', 0, 1, 0}, // prepared but empty
        {write_data(test_points(5)), 'a', 0, 1, 5},
        {write_data({}), 'a', 0, 1, 5},
        {queue_rate(40001), 'I', 0, 1, 5}, // above -r
        {queue_rate(0), 'I', 0, 1, 5},
        {queue_rate(40000), 'a', 0, 1, 5},
        {begin(40001), 'I', 0, 1, 5},
        {begin(1), 'a', 0, 2, 5}, // one point a second: the buffer stays
        {update(2), 'a', 0, 2, 5},
        {update(40001), 'I', 0, 2, 5},
        {begin(1), 'I', 0, 2, 5},
        {one_byte('s'), 'a', 0, 0, 0},
        {prepare(), 'a', 0, 1, 0},
        {write_data(test_points(3)), 'a', 0, 1, 3},
        {one_byte(0xFF), 'a', 3, 0, 0},
        {prepare(), '!', 3, 0, 0},
        {write_data(test_points(1)), '!', 3, 0, 0},
        {one_byte(0x00), 'a', 3, 0, 0},
        {one_byte('c'), 'a', 0, 0, 0},
        {prepare(), 'a', 0, 1, 0},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        std::optional<response> r = c.command(steps[i].bytes);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->answer, steps[i].answer);
        EXPECT_EQ(r->command, steps[i].bytes[0]);
        EXPECT_EQ(r->light_engine_state, steps[i].light_engine_state);
        EXPECT_EQ(r->playback_state, steps[i].playback_state);
        EXPECT_EQ(r->buffer_fullness, steps[i].buffer_fullness);
        EXPECT_EQ(r->source, 0);
    }
    // Several commands in one send are answered in order.
    std::vector<uint8_t> two = one_byte('?');
    std::vector<uint8_t> stop = one_byte('s');
    // The last step left the stream prepared, so this stop has something to stop and gets 'a';
    // from idle it would get 'I', as in the table.
    two.insert(two.end(), stop.begin(), stop.end());
    ASSERT_TRUE(c.send(two));
    std::optional<response> first = c.read();
    std::optional<response> second = c.read();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->command, '?');
    EXPECT_EQ(second->command, 's');
    EXPECT_EQ(second->answer, 'a');
    receiver->send_signal(SIGTERM);
    EXPECT_EQ(receiver->wait(10s).shell_status(), 0);
}

// With room for 100 points and 60 taken, 41 more would make 101: all 41 are refused and the
// fullness stays at 60. The next 40 fit exactly, after which even one point is too many.
TEST(etherdream_receiver, data_beyond_the_free_buffer_is_refused_whole) {
    auto receiver = start_receiver({"--buffer", "100"});
    client c;
    ASSERT_TRUE(connect_client(&c));
    ASSERT_EQ(c.command(prepare())->answer, 'a');
    std::vector<point> points = test_points(101);
    std::vector<point> first(points.begin(), points.begin() + 60);
    std::vector<point> rest(points.begin() + 60, points.begin() + 100);
    EXPECT_EQ(c.command(write_data(first))->answer, 'a');
    std::vector<point> too_many = test_points(41, 60);
    std::optional<response> full = c.command(write_data(too_many));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->answer, 'F');
    EXPECT_EQ(full->command, 'd');
    EXPECT_EQ(full->buffer_fullness, 60);
    EXPECT_EQ(c.command(write_data(rest))->answer, 'a');
    EXPECT_EQ(c.command(write_data(test_points(1)))->answer, 'F');
    std::optional<response> playing = c.command(begin(1000));
    ASSERT_TRUE(playing);
    // The answer to begin still counts all 100 points: none has been taken out for playing yet.
    EXPECT_EQ(playing->buffer_fullness, 100);
    EXPECT_EQ(playing->point_rate, 1000u);
    // Played out at 1000 points/s, then dry: dark.
    ASSERT_TRUE(receiver->wait_for_stdout("f\n", 3s)) << receiver->stdout_text();
    // `f` comes last when the output turns dark, so the hundred points and the blanked one are in
    // the text by now.
    std::vector<std::string> samples = sample_lines(receiver->stdout_text());
    ASSERT_EQ(samples.size(), 101u); // the points and the darkness's blanked one
    for (size_t i = 0; i < 100; ++i) {
        ASSERT_EQ(samples[i], expected_sample_line(points[i])) << i;
    }
    receiver->send_signal(SIGTERM);
    EXPECT_EQ(receiver->wait(10s).shell_status(), 0);
    EXPECT_NE(receiver->stderr_text().find("answered buffer full: 2\n"), std::string::npos)
        << receiver->stderr_text();
}

TEST(etherdream_receiver, output_lines_rates_and_darkness_in_order) {
    auto receiver = start_receiver({"-r", "30000"});
    client c;
    ASSERT_TRUE(connect_client(&c));
    ASSERT_EQ(c.command(prepare())->answer, 'a');
    ASSERT_EQ(c.command(queue_rate(2000))->answer, 'a');
    ASSERT_EQ(c.command(queue_rate(3000))->answer, 'a');
    std::vector<point> points = test_points(30);
    // Points 10 and 20 take the two queued rates in the order they were queued; the 1000 given to
    // begin holds until then.
    points[10].control = 0x8000;
    points[20].control = 0x8000;
    points[25].control = 0x8000; // no rate left in the queue: plays on at 3000
    ASSERT_EQ(c.command(write_data(points))->answer, 'a');
    ASSERT_EQ(c.command(begin(1000))->answer, 'a');
    ASSERT_TRUE(receiver->wait_for_stdout("f\n", 3s)) << receiver->stdout_text();
    // The receiver first writes its maximum rate; then, before the first sample, the output is
    // switched on and the rate given to begin is set.
    std::vector<std::string> expected = {"r=30000", "e=1", "r=1000"};
    for (size_t i = 0; i < points.size(); ++i) {
        // The new rate holds from the marked point itself, so its line comes before that sample.
        if (i == 10) {
            expected.push_back("r=2000");
        }
        if (i == 20) {
            expected.push_back("r=3000");
        }
        expected.push_back(expected_sample_line(points[i]));
    }
    // Dry: the output turns dark where the last point was.
    std::string last = expected_sample_line(points.back());
    // Keeps what comes before the second comma, the position: `A,B,C,D,E,F` becomes `A,B`. Four
    // zeros then take the place of the levels.
    std::string position = last.substr(0, last.find(',', last.find(',') + 1));
    expected.push_back("e=0");
    expected.push_back(position + ",0,0,0,0");
    expected.push_back("f");
    // The whole output is compared, so an extra line, such as a rate line at point 25, fails too.
    EXPECT_EQ(lines_of(receiver->stdout_text()), expected);
    std::optional<response> after = c.command(one_byte('?'));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->playback_state, 0);
    EXPECT_EQ(after->playback_flags, 0x02); // underflow
    EXPECT_EQ(after->point_count, 30u);
    // A new stream clears the flag.
    EXPECT_EQ(c.command(prepare())->playback_flags, 0);
    receiver->send_signal(SIGINT);
    EXPECT_EQ(receiver->wait(10s).shell_status(), 0);
    EXPECT_NE(receiver->stderr_text().find("rate bits without a queued rate: 1\n"),
              std::string::npos)
        << receiver->stderr_text();
}

// A stream of `seconds` at 1000 points/s that is still playing: prepare, data, begin.
void start_long_stream(client *c, size_t points = 1500) {
    // The ASSERTs return from this helper only, so after a failure here the calling test runs on.
    // The receiver must be idle, since a second prepare is answered 'I', and its buffer must have
    // room for `points`. The default of 1500 lasts 1.5 seconds.
    ASSERT_EQ(c->command(prepare())->answer, 'a');
    ASSERT_EQ(c->command(write_data(test_points(points)))->answer, 'a');
    ASSERT_EQ(c->command(begin(1000))->answer, 'a');
}

TEST(etherdream_receiver, emergency_stop_turns_dark_at_once_and_holds_until_cleared) {
    auto receiver = start_receiver({"--buffer", "1800"});
    client c;
    ASSERT_TRUE(connect_client(&c));
    start_long_stream(&c);
    ASSERT_TRUE(receiver->wait_for_stdout("e=1\n", 2s));
    std::optional<response> stopped = c.command(one_byte(0xFF));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->answer, 'a');
    EXPECT_EQ(stopped->light_engine_state, 3);
    EXPECT_EQ(stopped->light_engine_flags & 0x01, 0x01);
    EXPECT_EQ(stopped->playback_flags & 0x04, 0x04);
    // 1.5 seconds of points were just queued, so darkness within 100 ms can only come from the
    // emergency stop, not from running dry.
    EXPECT_TRUE(receiver->wait_for_stdout("e=0\n", 100ms)) << receiver->stdout_text();
    EXPECT_TRUE(receiver->wait_for_stdout("f\n", 1s));
    EXPECT_EQ(c.command(prepare())->answer, '!');
    EXPECT_EQ(c.command(begin(1000))->answer, '!');
    EXPECT_EQ(c.command(one_byte('c'))->answer, 'a');
    start_long_stream(&c, 10);
    // A client that ends with an emergency stop and does not clear it: the next one
    // starts ready.
    ASSERT_EQ(c.command(one_byte(0xFF))->light_engine_state, 3);
    // Closing gives up the single client place, but the receiver may notice a little later, hence
    // the retries for the next client.
    c.close();
    client next;
    std::optional<response> hello = connect_when_free(&next);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->light_engine_state, 0);
    EXPECT_EQ(hello->light_engine_flags, 0);
    EXPECT_EQ(next.command(prepare())->answer, 'a');
    receiver->send_signal(SIGTERM);
    EXPECT_EQ(receiver->wait(10s).shell_status(), 0);
}

TEST(etherdream_receiver, one_client_at_a_time) {
    auto receiver = start_receiver();
    client first;
    ASSERT_TRUE(connect_client(&first));
    client second;
    ASSERT_TRUE(second.connect());
    EXPECT_TRUE(second.closed_by_peer()); // refused: closed without a status
    EXPECT_EQ(first.command(one_byte('?'))->answer, 'a');
    first.close();
    std::optional<response> hello = connect_when_free(&second);
    EXPECT_TRUE(hello);
    // SIGUSR1 prints the counts while the receiver runs on; it still takes SIGTERM to end it.
    receiver->send_signal(SIGUSR1);
    EXPECT_TRUE(receiver->wait_for_stderr("connections refused while busy: 1\n", 2s))
        << receiver->stderr_text();
    receiver->send_signal(SIGTERM);
    EXPECT_EQ(receiver->wait(10s).shell_status(), 0);
}

TEST(etherdream_receiver, unknown_command_is_answered_invalid_the_connection_closed_and_dark) {
    auto receiver = start_receiver();
    client c;
    ASSERT_TRUE(connect_client(&c));
    start_long_stream(&c);
    ASSERT_TRUE(receiver->wait_for_stdout("e=1\n", 2s));
    // A byte that begins no command; what follows it is never read.
    std::vector<uint8_t> bad = {'x', 'p', 'p'};
    std::optional<response> r = c.command(bad);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->answer, 'I');
    EXPECT_EQ(r->command, 'x');
    // An unknown byte gives no length, so the start of a next command cannot be found, and the
    // connection ends here.
    EXPECT_TRUE(c.closed_by_peer());
    EXPECT_TRUE(receiver->wait_for_stdout("e=0\n", 100ms)) << receiver->stdout_text();
    // The receiver goes on: the next client is served.
    client next;
    EXPECT_TRUE(connect_client(&next));
    receiver->send_signal(SIGTERM);
    EXPECT_EQ(receiver->wait(10s).shell_status(), 0);
    EXPECT_NE(receiver->stderr_text().find("unknown commands: 1\n"), std::string::npos);
}

TEST(etherdream_receiver, a_client_that_vanishes_or_leaves_mid_stream_turns_the_output_dark) {
    auto receiver = start_receiver();
    // Both ways of losing a client go through the same receiver, so the second round also shows
    // that the first left it usable.
    for (bool abrupt : {true, false}) {
        SCOPED_TRACE(abrupt ? "reset" : "close");
        client c;
        std::optional<response> hello = connect_when_free(&c);
        ASSERT_TRUE(hello);
        // Taken before the stream starts, or its `e=1` could already lie in front of the offset.
        size_t before = receiver->stdout_text().size();
        start_long_stream(&c);
        ASSERT_TRUE(stdout_shows(*receiver, "e=1\n", before, 2s));
        std::this_thread::sleep_for(50ms);
        abrupt ? c.vanish() : c.close();
        // 1.5 s of points are still buffered: only the loss can make it dark.
        EXPECT_TRUE(stdout_shows(*receiver, "e=0\n", before, 100ms))
            << receiver->stdout_text().substr(before, 200);
    }
    receiver->send_signal(SIGTERM);
    EXPECT_EQ(receiver->wait(10s).shell_status(), 0);
    EXPECT_NE(receiver->stderr_text().find("clients gone: 2\n"), std::string::npos);
}

TEST(etherdream_receiver, a_stop_signal_turns_dark_first_and_prints_the_counts) {
    auto receiver = start_receiver();
    client c;
    ASSERT_TRUE(connect_client(&c));
    start_long_stream(&c);
    ASSERT_TRUE(receiver->wait_for_stdout("e=1\n", 2s));
    receiver->send_signal(SIGUSR1);
    EXPECT_TRUE(receiver->wait_for_stderr("points received: 1500\n", 2s))
        << receiver->stderr_text();
    receiver->send_signal(SIGHUP);
    EXPECT_EQ(receiver->wait(10s).shell_status(), 0);
    std::vector<std::string> lines = lines_of(receiver->stdout_text());
    // Without this check, `size() - 3` would wrap around for a shorter output.
    ASSERT_GE(lines.size(), 3u);
    // Turning dark takes three lines, `e=0`, the blanked sample and `f`, so `e=0` must be third
    // from the end.
    EXPECT_EQ(lines[lines.size() - 3], "e=0");
    EXPECT_EQ(lines.back(), "f");
    EXPECT_NE(receiver->stderr_text().find("glintraven_etherdream counts:"), std::string::npos);
}

TEST(etherdream_receiver, the_beacon_announces_capacity_rate_and_status_on_loopback) {
    auto receiver = start_receiver({"--buffer", "2000", "-r", "50000"});
    std::optional<beacon> b = receive_beacon("127.0.0.1", 3s);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->from, "127.0.0.1");
    EXPECT_EQ(b->buffer_capacity, 2000);
    EXPECT_EQ(b->max_point_rate, 50000u);
    EXPECT_EQ(b->status.playback_state, 0);
    EXPECT_EQ(b->status.light_engine_state, 0);
    // The receiver must have ended before the next one starts, or the two would compete for the
    // same port.
    receiver->send_signal(SIGTERM);
    EXPECT_EQ(receiver->wait(10s).shell_status(), 0);

    // Listening on every interface: one beacon for each (here only loopback), from its
    // own address.
    receiver = start_receiver({"-a", "0.0.0.0"});
    b = receive_beacon("127.0.0.1", 3s);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->from, "127.0.0.1");
    receiver->send_signal(SIGTERM);
    EXPECT_EQ(receiver->wait(10s).shell_status(), 0);

    // --beacon-to: there and nowhere else.
    receiver = start_receiver({"--beacon-to", "127.0.0.3"});
    EXPECT_TRUE(receive_beacon("127.0.0.3", 3s));
    // Silence can only be shown by waiting out the time; the check before it proves that beacons
    // do go out.
    EXPECT_FALSE(receive_beacon("127.0.0.1", 1500ms));
    receiver->send_signal(SIGTERM);
    EXPECT_EQ(receiver->wait(10s).shell_status(), 0);
}

TEST(etherdream_receiver, the_allow_list_refuses_other_clients) {
    // The client comes from loopback, outside this network. It can still connect, and the refusal
    // shows only as the connection being closed.
    auto receiver = start_receiver({"--allow", "192.0.2.0/24"});
    client c;
    ASSERT_TRUE(c.connect());
    EXPECT_TRUE(c.closed_by_peer());
    receiver->send_signal(SIGTERM);
    EXPECT_EQ(receiver->wait(10s).shell_status(), 0);
    EXPECT_NE(receiver->stderr_text().find("connections refused by the allow list: 1\n"),
              std::string::npos);

    receiver = start_receiver({"--allow", "127.0.0.0/8"});
    // This network takes in the loopback client; the status it reads tells a connection that was
    // taken from a refused one.
    EXPECT_TRUE(connect_client(&c));
    receiver->send_signal(SIGTERM);
    EXPECT_EQ(receiver->wait(10s).shell_status(), 0);
}

TEST(etherdream_receiver, a_reader_that_goes_ends_it_with_status_1) {
    spawn_options options;
    options.input = stdin_source::null;
    // The reader of its standard output takes nothing and is gone at once.
    child_process run(
        {"bash", "-c", "\"$0\" | true; exit ${PIPESTATUS[0]}", bin_path("glintraven_etherdream")},
        options);
    // bash sets `$0` to the argument after the script, here the receiver's path, and PIPESTATUS[0]
    // is the receiver's status; the pipeline's own would be the 0 of `true`. PIPESTATUS exists in
    // bash, not in plain sh. Status 1 means that the receiver saw its write fail: had SIGPIPE
    // killed it, the shell would report 128 + 13 = 141.
    glintraven_virtual::exit_status status = run.wait(10s);
    EXPECT_EQ(status.shell_status(), 1) << run.stderr_text();
    EXPECT_NE(run.stderr_text().find("cannot write the command stream"), std::string::npos)
        << run.stderr_text();
}

// Arguments that make the program end by itself, with its exit status and a piece of the text it
// must print.
struct option_case {
    std::vector<std::string> args;
    int status;
    std::string message; // in standard error, or in standard output for -h
};

TEST(etherdream_receiver, options_and_exit_statuses) {
    // Number limits are tried just outside the range: 0, 65536 and 4294967296, one more than 32
    // bits hold. Status 2 stands for a bad command line, 1 for an address that is well formed but
    // cannot be listened on. A message about a bad value names the long option even when the short
    // one was given.
    const std::vector<option_case> cases = {
        {{"-h"}, 0, "Usage: glintraven_etherdream"},
        {{"--help"}, 0, "  -r, --max-rate MAXRATE"},
        {{"--buffer", "0"},
         2,
         "glintraven_etherdream: bad value for --buffer: 0 (a whole number from 1 to 65535)\n"},
        {{"--buffer=65536"}, 2, "bad value for --buffer: 65536 (a whole number from 1 to 65535)"},
        {{"-r", "0"}, 2, "bad value for --max-rate: 0 (a whole number from 1 to 4294967295)"},
        {{"--max-rate", "4294967296"}, 2, "bad value for --max-rate: 4294967296 (a whole number"},
        {{"-m", "0x10"}, 2, "bad value for --converter-max: 0x10 (a whole number from 1 to 65535)"},
        {{"--allow", "10.0.0.0/33"}, 2, "bad value for --allow: 10.0.0.0/33 (a network such as"},
        {{"-a", "localhost"},
         2,
         "bad value for --address: localhost (a numeric IPv4 or IPv6 address)"},
        {{"--beacon-to", "::1"}, 2, "bad value for --beacon-to: ::1 (a numeric IPv4 address)"},
        {{"-z"}, 2, "unknown option -z"},
        {{"-a"}, 2, "-a needs a value (ADDRESS)"},
        {{"extra"}, 2, "unexpected argument: extra"},
        {{"-a", "192.0.2.1"}, 1, "cannot listen on 192.0.2.1:7765"}, // not this machine's
    };
    for (const option_case &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), bin_path("glintraven_etherdream"));
        spawn_options options;
        options.input = stdin_source::null;
        child_process run(args, options);
        glintraven_virtual::exit_status status = run.wait(5s);
        SCOPED_TRACE(args.back());
        EXPECT_EQ(status.shell_status(), c.status);
        std::string text = c.status == 0 ? run.stdout_text() : run.stderr_text();
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
    }
}
// Read as octal, 010 would be 8, 040000 would be 16384 and 01023 would be 531, so the values
// checked below tell the two readings apart. The options also use three spellings: joined with
// `=`, as a separate argument, and glued to the short letter.
TEST(etherdream_receiver, option_numbers_are_decimal_in_every_form_of_the_option) {
    // A leading zero makes no octal number: ten points, 40,000 points per second and a
    // converter maximum of 1023.
    auto receiver = start_receiver({"--buffer=010", "--max-rate", "040000", "-m01023"});
    std::optional<beacon> b = receive_beacon("127.0.0.1", 3s);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->buffer_capacity, 10);
    EXPECT_EQ(b->max_point_rate, 40000u);
    client c;
    ASSERT_TRUE(connect_client(&c));
    ASSERT_EQ(c.command(prepare())->answer, 'a');
    // Eleven points are one too many, and the ten sent next fit; with a buffer of 8 those would be
    // refused as well.
    EXPECT_EQ(c.command(write_data(test_points(11)))->answer, 'F');
    std::vector<point> points = test_points(10);
    ASSERT_EQ(c.command(write_data(points))->answer, 'a');
    ASSERT_EQ(c.command(begin(1000))->answer, 'a');
    ASSERT_TRUE(receiver->wait_for_stdout("f\n", 3s)) << receiver->stdout_text();
    EXPECT_EQ(lines_of(receiver->stdout_text()).front(), "r=40000");
    std::vector<std::string> samples = sample_lines(receiver->stdout_text());
    ASSERT_EQ(samples.size(), 11u); // the points and the darkness's blanked one
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(samples[i], expected_sample_line(points[i], 1023)) << i;
    }
    receiver->send_signal(SIGTERM);
    EXPECT_EQ(receiver->wait(10s).shell_status(), 0);
}

// Keeps the stream fed for `duration`: tops the buffer up to about `level` points.
void keep_streaming(client *c, std::chrono::milliseconds duration, uint16_t level, size_t *sent) {
    auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        std::optional<response> r = c->command(one_byte('?'));
        ASSERT_TRUE(r);
        // Refills only when more than 100 points are missing: at a level of 1500, a fullness of
        // 1400 sends nothing and 1399 sends 101. This also keeps the subtraction below from going
        // negative.
        if (r->buffer_fullness + 100 < level) {
            size_t count = level - r->buffer_fullness;
            // The buffer can only empty between the ping and this data, so the block fits as long
            // as `level` is within the capacity. `sent` lives with the caller, so the count
            // carries on from block to block and across calls.
            ASSERT_EQ(c->command(write_data(test_points(count, *sent)))->answer, 'a');
            *sent += count;
        }
        std::this_thread::sleep_for(2ms);
    }
}

// The set_output commands with value 0 that the device got after `after_ns`.
std::vector<int64_t> output_disabled_since(glintraven_virtual::device_model &device,
                                           int64_t after_ns) {
    std::vector<int64_t> times;
    for (const auto &command :
         device.snapshot().commands_with(glintraven_virtual::command_code::set_output)) {
        // The strict comparison leaves out the darkness of an earlier round. Times keep the order
        // of the record, and the caller takes the first as the moment the output went dark.
        if (command.time_ns > after_ns && command.value == 0) {
            times.push_back(command.time_ns);
        }
    }
    return times;
}

TEST(etherdream_on_the_virtual_device, a_client_that_vanishes_mid_stream_turns_it_dark_at_once) {
    using namespace glintraven_virtual;
    virtual_bus bus({device_config{}});
    spawn_options options;
    options.input = stdin_source::null;
    // The shell starts two programs; in a process group of their own they are apart from the test
    // runner.
    options.own_process_group = true;
    options.environment = bus.child_environment();
    child_process pipeline(
        {"sh", "-c",
         "'" + bin_path("glintraven_etherdream") + "' | '" + bin_path("glintraven_stdin") + "'"},
        options);
    // Until then nobody listens, and the retries of the first client last only two seconds.
    ASSERT_TRUE(pipeline.wait_for_stderr("listening on", 10s)) << pipeline.stderr_text();
    for (bool abrupt : {true, false}) {
        SCOPED_TRACE(abrupt ? "reset" : "close");
        client c;
        std::optional<response> hello = connect_when_free(&c);
        ASSERT_TRUE(hello);
        ASSERT_EQ(c.command(prepare())->answer, 'a');
        ASSERT_EQ(c.command(write_data(test_points(1500)))->answer, 'a');
        ASSERT_EQ(c.command(begin(10000))->answer, 'a');
        size_t sent = 1500;
        keep_streaming(&c, 300ms, 1500, &sent);
        // Lit and playing, with 150 ms of points still buffered.
        ASSERT_TRUE(bus.device(0).wait_until(
            [](const device_record &r) {
                // The last output command counts, not just any: in the second round the record
                // still holds the first round's 1 and 0.
                return !r.outputs_set.empty() && r.outputs_set.back() == 1;
            },
            2s));
        // Read before the connection goes, so that no command caused by the loss can come too
        // early to be counted.
        int64_t gone = bus.now_ns();
        abrupt ? c.vanish() : c.close();
        std::vector<int64_t> dark;
        // Waits longer than the limit checked below, so that a late darkness is reported with its
        // delay and not just as missing.
        auto deadline = std::chrono::steady_clock::now() + 1s;
        while (dark.empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
            dark = output_disabled_since(bus.device(0), gone);
        }
        ASSERT_FALSE(dark.empty()) << pipeline.stderr_text();
        // The limit is 100 ms in nanoseconds. The buffered points last about 150 ms at 10000 a
        // second, so simply playing them out would miss it.
        EXPECT_LT(dark.front() - gone, 100'000'000) << (dark.front() - gone) / 1000 << " us";
    }
    pipeline.send_signal(SIGINT);
    EXPECT_FALSE(pipeline.wait(10s).timed_out);
    // Losing the client twice must switch the output off before the device runs out of samples, so
    // no underrun may be counted.
    EXPECT_EQ(bus.device(0).snapshot().underruns, 0u);
}
} // namespace
