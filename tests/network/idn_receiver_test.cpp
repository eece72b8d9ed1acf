// glintraven_idn over loopback, driven by the test sender: the IDN-Hello replies, both
// stream modes with the descriptor sets senders use, fragments and their loss, the
// configuration kept by a channel, one sender at a time, closes, acknowledgements, bad
// datagrams, thinning, backpressure, signals and the command line.
#include "idn_test_sender.h"
#include "retry_until.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using glintraven_virtual::child_process;

namespace {
// The value of a count the receiver printed last (SIGUSR1 or its end), or -1.
long long count_of(const std::string &err, const std::string &name) {
    size_t at = err.rfind("  " + name + ": ");
    if (at == std::string::npos) {
        return -1;
    }
    return std::stoll(err.substr(at + name.size() + 4));
}

// Asks a running receiver for its counts and waits until they are printed.
std::string counts_now(child_process *receiver) {
    size_t before = receiver->stderr_text().size();
    receiver->send_signal(SIGUSR1);
    std::string err;
    if (!glintraven_test::retry_until(
            [&] {
                err = receiver->stderr_text();
                size_t end = err.find("replies not sent: ", before);
                return end != std::string::npos && err.find('\n', end) != std::string::npos;
            },
            2s)) {
        ADD_FAILURE() << "no counts printed";
    }
    return err;
}

// A ping and its answer: the receiver handles a sender's datagrams in order, so every
// datagram sent before has been handled when this returns.
void round_trip(udp_peer *sender) {
    sender->send(idn_packet(0x08, 0, 0xFFFF, {'s', 'y', 'n', 'c'}));
    for (int i = 0; i < 10; ++i) {
        std::optional<bytes> reply = sender->receive();
        if (reply && reply->size() == 8 && (*reply)[0] == 0x09) {
            return;
        }
    }
    ADD_FAILURE() << "no answer to the ping";
}

// Stops the receiver with SIGTERM and returns its status.
int stop(child_process *receiver) {
    receiver->send_signal(SIGTERM);
    return receiver->wait(10s).shell_status();
}

std::vector<test_point> square(uint8_t level = 255) {
    return {{-32768, -32768, 0, 0, 0, 0},
            {-16000, -16000, level, 0, 0, 0},
            {16000, -16000, 0, level, 0, 0},
            {16000, 16000, 0, 0, level, 0},
            {-16000, 16000, level, level, level, 0}};
}

// Waits until the receiver wrote at least `n` sample lines.
bool wait_for_samples(child_process *receiver, size_t n, std::chrono::milliseconds timeout = 5s) {
    return glintraven_test::retry_until(
        [&] { return sample_lines(receiver->stdout_text()).size() >= n; }, timeout, 5ms);
}

// The output as one frame repeated: true when `samples` is whole copies of `frame`.
::testing::AssertionResult whole_copies(const std::vector<std::string> &samples,
                                        const std::vector<std::string> &frame) {
    if (samples.empty() || samples.size() % frame.size() != 0) {
        return ::testing::AssertionFailure()
               << samples.size() << " samples are not whole copies of " << frame.size();
    }
    for (size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] != frame[i % frame.size()]) {
            return ::testing::AssertionFailure() << "sample " << i << ": " << samples[i]
                                                 << ", expected " << frame[i % frame.size()];
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(idn_hello, answers_scan_service_map_and_ping_with_the_published_layout) {
    uint16_t port = free_udp_port();
    auto receiver = start_receiver(port);
    EXPECT_EQ(lines_of(receiver->stdout_text()).front(), "r=30000");
    udp_peer client(port);

    client.send(idn_packet(0x10, 0x05, 0x1234));
    std::optional<bytes> scan = client.receive();
    ASSERT_TRUE(scan);
    ASSERT_EQ(scan->size(), 44u);
    EXPECT_EQ((*scan)[0], 0x11);
    EXPECT_EQ((*scan)[1], 0x05); // the client group comes back
    EXPECT_EQ((*scan)[2], 0x12);
    EXPECT_EQ((*scan)[3], 0x34);
    EXPECT_EQ((*scan)[4], 40);   // struct size
    EXPECT_EQ((*scan)[6], 0x01); // realtime, not occupied
    EXPECT_EQ((*scan)[8], 7);    // unit ID: its length,
    EXPECT_EQ((*scan)[9], 1);    // category EUI-48
    EXPECT_EQ(std::string(scan->begin() + 24, scan->begin() + 37), "test-receiver");
    EXPECT_TRUE(std::all_of(scan->begin() + 37, scan->end(), [](uint8_t b) { return b == 0; }));

    client.send(idn_packet(0x12, 0, 7));
    std::optional<bytes> map = client.receive();
    ASSERT_TRUE(map);
    ASSERT_EQ(map->size(), 4u + 4 + 24);
    EXPECT_EQ((*map)[0], 0x13);
    EXPECT_EQ(bytes(map->begin() + 4, map->begin() + 8), (bytes{4, 24, 0, 1}));
    EXPECT_NE((*map)[8], 0);    // service ID
    EXPECT_EQ((*map)[9], 0x80); // laser projector
    EXPECT_EQ((*map)[11], 0);   // behind no relay

    bytes payload = {1, 2, 3, 250, 0, 9};
    client.send(idn_packet(0x08, 0x02, 99, payload));
    std::optional<bytes> pong = client.receive();
    ASSERT_TRUE(pong);
    EXPECT_EQ(*pong, idn_packet(0x09, 0x02, 99, payload));
    EXPECT_EQ(stop(receiver.get()), 0);

    // The unit ID is stable: the same options give the same one.
    auto again = start_receiver(port);
    udp_peer second(port);
    second.send(idn_packet(0x10, 0, 1));
    std::optional<bytes> scan_again = second.receive();
    ASSERT_TRUE(scan_again);
    EXPECT_EQ(bytes(scan_again->begin() + 8, scan_again->begin() + 24),
              bytes(scan->begin() + 8, scan->begin() + 24));
    EXPECT_EQ(stop(again.get()), 0);
}

TEST(idn_frames, play_whole_and_repeat_in_every_descriptor_set) {
    struct format_case {
        const char *name;
        sample_format format;
    };
    for (const format_case &c :
         std::vector<format_case>{{"xy16 rgb8", format_xy16_rgb8()},
                                  {"xy8 rgb8", format_xy8_rgb8()},
                                  {"xy16 rgb16", format_xy16_rgb16()},
                                  {"xy16 intensity8", format_xy16_intensity8()},
                                  {"xy16 rgb8 intensity8", format_xy16_rgb8_intensity8()}}) {
        SCOPED_TRACE(c.name);
        uint16_t port = free_udp_port();
        auto receiver = start_receiver(port);
        udp_peer sender(port);
        std::vector<test_point> points = square();
        for (test_point &point : points) {
            if (c.format.colour16) {
                point.red *= 257;
                point.green *= 257;
                point.blue *= 257;
            }
            point.intensity = 128;
        }
        // Five samples over 200 µs, first to last: (5 - 1) / 200 µs = 20000 per second.
        sender.send(frame_datagram(&sender, c.format, points, 200));
        ASSERT_TRUE(wait_for_samples(receiver.get(), 3 * points.size()));
        EXPECT_EQ(stop(receiver.get()), 0);
        std::vector<std::string> lines = lines_of(receiver->stdout_text());
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0], "r=30000");
        EXPECT_EQ(lines[1], "e=1");
        EXPECT_EQ(lines[2], "r=20000");
        std::vector<std::string> samples = sample_lines(receiver->stdout_text());
        samples.pop_back(); // the darkness at the end
        EXPECT_TRUE(whole_copies(samples, expected_lines(c.format, points)));
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[lines.size() - 3], "e=0");
        EXPECT_EQ(lines.back(), "f");
    }
}

TEST(idn_frames, a_newer_frame_replaces_the_repeating_one_and_once_plays_once) {
    uint16_t port = free_udp_port();
    auto receiver = start_receiver(port);
    udp_peer sender(port);
    sample_format format = format_xy16_rgb8();
    std::vector<test_point> first = square(255);
    std::vector<test_point> second = square(100);
    sender.send(frame_datagram(&sender, format, first, 1000));
    ASSERT_TRUE(wait_for_samples(receiver.get(), 50));
    sender.send(frame_datagram(&sender, format, second, 1000, 0x40, 0x01)); // once
    // Played once, the beam waits blanked where it ended; nothing follows that.
    ASSERT_TRUE(receiver->wait_for_stdout(expected_sample_line(-16000, 16000, 0) + "\n", 5s));
    round_trip(&sender);
    std::vector<std::string> samples = sample_lines(receiver->stdout_text());
    std::vector<std::string> one = expected_lines(format, first);
    std::vector<std::string> two = expected_lines(format, second);
    // Whole passes of the first, then the second once, then a blanked sample where it ended.
    ASSERT_GE(samples.size(), one.size() + two.size() + 1);
    size_t first_passes = (samples.size() - two.size() - 1) / one.size();
    std::vector<std::string> head(samples.begin(),
                                  samples.begin() + static_cast<long>(first_passes * one.size()));
    EXPECT_TRUE(whole_copies(head, one));
    std::vector<std::string> tail(samples.begin() + static_cast<long>(head.size()), samples.end());
    ASSERT_EQ(tail.size(), two.size() + 1);
    EXPECT_TRUE(whole_copies(std::vector<std::string>(tail.begin(), tail.end() - 1), two));
    EXPECT_EQ(tail.back(), expected_sample_line(-16000, 16000, 0));
    EXPECT_EQ(stop(receiver.get()), 0);
}

TEST(idn_wave, plays_every_chunk_once_in_order_at_its_rate) {
    uint16_t port = free_udp_port();
    auto receiver = start_receiver(port);
    udp_peer sender(port);
    sample_format format = format_xy16_rgb8();
    std::vector<std::string> expected;
    for (int chunk = 0; chunk < 20; ++chunk) {
        std::vector<test_point> points;
        for (int i = 0; i < 50; ++i) {
            auto v = static_cast<int16_t>(chunk * 1000 + i * 10 - 20000);
            points.push_back({v, static_cast<int16_t>(-v), static_cast<uint16_t>(i * 5), 0, 0, 0});
        }
        std::vector<std::string> lines = expected_lines(format, points);
        expected.insert(expected.end(), lines.begin(), lines.end());
        // 50 samples in 2500 µs: 20000 per second. The configuration only in the first.
        sender.send(wave_datagram(&sender, format, points, 2500, chunk == 0));
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(wait_for_samples(receiver.get(), expected.size()));
    round_trip(&sender);
    EXPECT_EQ(stop(receiver.get()), 0);
    std::vector<std::string> samples = sample_lines(receiver->stdout_text());
    samples.pop_back(); // the darkness of the stop
    EXPECT_EQ(samples, expected);
    std::vector<std::string> lines = lines_of(receiver->stdout_text());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "r=20000"), 1);
}

TEST(idn_fragments, reassemble_whole_frames_and_drop_a_frame_missing_a_fragment) {
    uint16_t port = free_udp_port();
    auto receiver = start_receiver(port);
    udp_peer sender(port);
    sample_format format = format_xy16_rgb8();
    std::vector<test_point> points;
    for (int i = 0; i < 30; ++i) {
        points.push_back({static_cast<int16_t>(i * 1000), static_cast<int16_t>(i * -900),
                          static_cast<uint16_t>(i * 8), 0, 0, 0});
    }
    bytes all = encode_points(format, points);
    // Split inside a sample, as a sender cutting at datagram size does.
    size_t cuts[] = {0, 61, 150, all.size()};
    auto send_fragments = [&](bool lose_middle) {
        for (int part = 0; part < 3; ++part) {
            channel_message_fields fields;
            fields.format = &format;
            fields.chunk_type = part == 0 ? 0x03 : 0xC0;
            fields.config = part == 0;
            fields.last = part == 2;
            fields.duration_us = 29000;
            fields.samples.assign(all.begin() + static_cast<long>(cuts[part]),
                                  all.begin() + static_cast<long>(cuts[part + 1]));
            uint16_t sequence = sender.next_sequence();
            if (!(lose_middle && part == 1)) {
                sender.send(idn_packet(0x40, 0, sequence, channel_message(fields)));
            }
        }
    };
    send_fragments(true); // the middle fragment lost: nothing of that frame plays
    round_trip(&sender);
    EXPECT_EQ(count_of(counts_now(receiver.get()), "frames lost with a fragment"), 1);
    EXPECT_TRUE(sample_lines(receiver->stdout_text()).empty());
    send_fragments(false);
    ASSERT_TRUE(wait_for_samples(receiver.get(), 2 * points.size()));
    // A sequel with no first fragment before it.
    channel_message_fields stray;
    stray.chunk_type = 0xC0;
    stray.last = true;
    stray.samples = encode_points(format, square());
    sender.send(idn_packet(0x40, 0, sender.next_sequence(), channel_message(stray)));
    round_trip(&sender);
    std::string err = counts_now(receiver.get());
    EXPECT_EQ(count_of(err, "frames lost with a fragment"), 1);
    EXPECT_EQ(count_of(err, "fragments out of order"), 1);
    EXPECT_EQ(count_of(err, "frames received"), 1);
    EXPECT_EQ(stop(receiver.get()), 0);
    std::vector<std::string> samples = sample_lines(receiver->stdout_text());
    samples.pop_back();
    EXPECT_TRUE(whole_copies(samples, expected_lines(format, points)));
    EXPECT_NE(receiver->stdout_text().find("r=1000\n"), std::string::npos); // 29 / 29 ms
}

TEST(idn_senders, one_at_a_time_with_occupied_scans_acks_and_a_new_start_after_a_close) {
    uint16_t port = free_udp_port();
    auto receiver = start_receiver(port);
    udp_peer first(port);
    udp_peer second(port);
    sample_format format = format_xy16_rgb8();
    first.send(frame_datagram(&first, format, square(255), 1000, 0x41));
    std::optional<bytes> ack = first.receive();
    ASSERT_TRUE(ack);
    // Acknowledge: header, struct size 4, success, the new connection event flag.
    EXPECT_EQ(bytes(ack->begin(), ack->begin() + 1), bytes{0x47});
    EXPECT_EQ(bytes(ack->begin() + 4, ack->end()), (bytes{4, 0x00, 0x00, 0x01}));
    ASSERT_TRUE(wait_for_samples(receiver.get(), 5));

    second.send(frame_datagram(&second, format, square(10), 1000, 0x41));
    ack = second.receive();
    ASSERT_TRUE(ack);
    EXPECT_EQ((*ack)[5], 0xEC); // occupied
    second.send(idn_packet(0x10, 0, 1));
    std::optional<bytes> scan = second.receive();
    ASSERT_TRUE(scan);
    EXPECT_EQ((*scan)[6], 0x11); // realtime and occupied

    // The owner skips a sequence number: the next acknowledge says so.
    first.next_sequence();
    first.send(frame_datagram(&first, format, square(255), 1000, 0x41));
    ack = first.receive();
    ASSERT_TRUE(ack);
    EXPECT_EQ(bytes(ack->begin() + 4, ack->end()), (bytes{4, 0x00, 0x00, 0x10}));

    first.send(idn_packet(0x45, 0, first.next_sequence())); // close with acknowledge
    ack = first.receive();
    ASSERT_TRUE(ack);
    EXPECT_EQ((*ack)[5], 0x00);
    ASSERT_TRUE(receiver->wait_for_stdout("e=0\n", 2s));
    first.send(idn_packet(0x45, 0, first.next_sequence())); // an empty close, not connected
    ack = first.receive();
    ASSERT_TRUE(ack);
    EXPECT_EQ((*ack)[5], 0xEB);

    size_t before = receiver->stdout_text().size();
    second.send(frame_datagram(&second, format, square(10), 1000));
    ASSERT_TRUE(receiver->wait_for_stdout(expected_sample_line(-16000, -16000, 2570), 2s));
    std::string after = receiver->stdout_text().substr(before);
    EXPECT_EQ(after.rfind("e=1\n", 0), 0u) << after.substr(0, 100);
    std::string err = counts_now(receiver.get());
    EXPECT_EQ(count_of(err, "messages refused as occupied"), 1);
    EXPECT_EQ(count_of(err, "senders"), 2);
    EXPECT_EQ(count_of(err, "closes"), 2);
    EXPECT_EQ(stop(receiver.get()), 0);

    // The first sender's show ended after its last whole pass: a blanked sample where it
    // ended, f (the device plays what it holds), and only then e=0.
    std::vector<std::string> lines = lines_of(receiver->stdout_text());
    auto dark = std::find(lines.begin(), lines.end(), "e=0");
    ASSERT_NE(dark, lines.end());
    ASSERT_GE(dark - lines.begin(), 3);
    EXPECT_EQ(*(dark - 3), expected_sample_line(-16000, 16000, 255 * 257));
    EXPECT_EQ(*(dark - 2), expected_sample_line(-16000, 16000, 0));
    EXPECT_EQ(*(dark - 1), "f");
}

TEST(idn_senders, nothing_outside_the_allow_list_is_answered_or_played) {
    struct allow_case {
        const char *name;
        std::vector<std::string> arguments;
        const char *refused;  // a loopback address whose sender gets nothing
        const char *accepted; // one whose sender takes part
    };
    for (const allow_case &c : std::vector<allow_case>{
             {"--allow lists one address", {"--allow", "127.0.0.2"}, "127.0.0.1", "127.0.0.2"},
             {"--allow lists networks",
              {"--allow", "10.0.0.0/8", "--allow", "127.0.0.0/31"},
              "127.0.0.3",
              "127.0.0.1"},
             {"IPv4 senders on :: match as IPv4",
              {"-a", "::", "--allow", "127.0.0.1"},
              "127.0.0.2",
              "127.0.0.1"}}) {
        SCOPED_TRACE(c.name);
        uint16_t port = free_udp_port();
        auto receiver = start_receiver(port, c.arguments);
        udp_peer refused(port, 0, c.refused);
        udp_peer accepted(port, 0, c.accepted);
        sample_format format = format_xy16_rgb8();
        refused.send(frame_datagram(&refused, format, square(), 1000, 0x41));
        refused.send(idn_packet(0x10, 0, 2));
        refused.send(idn_packet(0x12, 0, 3));
        refused.send(idn_packet(0x08, 0, 4, {1, 2, 3, 4}));
        // The receiver takes datagrams in the order they came: once the accepted sender's
        // ping is answered, any reply to the refused one has been sent.
        round_trip(&accepted);
        EXPECT_FALSE(refused.receive(0ms)) << "a reply outside the allow list";
        std::string err = counts_now(receiver.get());
        EXPECT_EQ(count_of(err, "datagrams from senders not allowed"), 4);
        EXPECT_TRUE(sample_lines(receiver->stdout_text()).empty());

        accepted.send(frame_datagram(&accepted, format, square(), 1000, 0x41));
        std::optional<bytes> ack = accepted.receive();
        ASSERT_TRUE(ack);
        EXPECT_EQ((*ack)[5], 0x00);
        EXPECT_TRUE(wait_for_samples(receiver.get(), 5));
        EXPECT_EQ(stop(receiver.get()), 0);
    }
}

TEST(idn_senders, the_default_takes_part_with_this_machine_and_a_broadcast_scan_finds_it) {
    uint16_t port = free_udp_port();
    auto receiver = start_receiver(port);
    EXPECT_NE(receiver->stderr_text().find("listening on [::]:" + std::to_string(port)),
              std::string::npos)
        << receiver->stderr_text();
    udp_peer show_software(port, 0, "127.0.0.5");
    show_software.send_broadcast(idn_packet(0x10, 0, 0x0203));
    std::optional<bytes> scan = show_software.receive();
    ASSERT_TRUE(scan) << "no answer to a scan on the loopback broadcast";
    EXPECT_EQ((*scan)[0], 0x11);
    EXPECT_EQ((*scan)[6], 0x01);
    EXPECT_EQ(std::string(scan->begin() + 24, scan->begin() + 37), "test-receiver");
    sample_format format = format_xy16_rgb8();
    show_software.send(frame_datagram(&show_software, format, square(), 1000));
    EXPECT_TRUE(wait_for_samples(receiver.get(), 5));
    EXPECT_EQ(stop(receiver.get()), 0);
}

// A second network namespace, made here and joined to the test's own by a veth pair: a
// sender on the other side is another computer to the receiver. The addresses are the
// pair's own; nothing leaves the two namespaces.
constexpr const char *veth_here = "10.231.0.1";
constexpr const char *veth_there = "10.231.0.2";

// In the forked child, inside its new namespace: sends `request` from the far side of the
// pair to `port` and reports whether any datagram came back within `wait_ms`.
bool far_side_answered(uint16_t port, const bytes &request, int wait_ms) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    inet_pton(AF_INET, veth_there, &own.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&own), sizeof own) != 0) {
        return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    inet_pton(AF_INET, veth_here, &to.sin_addr);
    to.sin_port = htons(port);
    sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    pollfd waiting{fd, POLLIN, 0};
    bool answered = poll(&waiting, 1, wait_ms) > 0;
    close(fd);
    return answered;
}

TEST(idn_senders, by_default_a_sender_on_another_machine_gets_nothing_back) {
    int ready[2];
    int go[2];
    int result[2];
    ASSERT_EQ(pipe(ready) | pipe(go) | pipe(result), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls from here on: the parent has threads.
        char byte = unshare(CLONE_NEWNET) == 0 ? 1 : 0;
        (void)!write(ready[1], &byte, 1);
        uint16_t ports[2];
        if (byte == 0 || read(go[0], ports, sizeof ports) != sizeof ports) {
            _exit(1);
        }
        char answers[2];
        // To the receiver as it starts by default: a scan that a reply would follow at once.
        answers[0] = far_side_answered(ports[0], idn_packet(0x10, 0, 1), 500) ? 1 : 0;
        // To one told to take part with everyone (-a): the way back works.
        answers[1] = far_side_answered(ports[1], idn_packet(0x10, 0, 2), 5000) ? 1 : 0;
        (void)!write(result[1], answers, 2);
        _exit(0);
    }
    char made = 0;
    ASSERT_EQ(read(ready[0], &made, 1), 1);
    std::string pid = std::to_string(child);
    bool paired =
        made == 1 &&
        std::system(("ip link add grv0 type veth peer name grv1 netns " + pid).c_str()) == 0;
    if (!paired) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        GTEST_SKIP() << "this machine cannot make a second namespace with a veth pair";
    }
    ASSERT_EQ(std::system((std::string("ip addr add ") + veth_here +
                           "/24 dev grv0 && ip link set grv0 up && nsenter -t " + pid +
                           " -n sh -c 'ip link set lo up && ip addr add " + veth_there +
                           "/24 dev grv1 && ip link set grv1 up'")
                              .c_str()),
              0);
    uint16_t ports[2] = {free_udp_port(), 0};
    auto by_default = start_receiver(ports[0]);
    ports[1] = free_udp_port();
    auto open_to_all = start_receiver(ports[1], {"-a", "::"});
    ASSERT_EQ(write(go[1], ports, sizeof ports), static_cast<ssize_t>(sizeof ports));
    char answers[2] = {9, 9};
    ASSERT_EQ(read(result[0], answers, 2), 2);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(answers[1], 1) << "no answer across the pair even from a receiver open to all";
    EXPECT_EQ(answers[0], 0) << "the default receiver answered another machine";
    std::string err = counts_now(by_default.get());
    EXPECT_EQ(count_of(err, "datagrams from senders not allowed"), 1); // it did arrive
    EXPECT_EQ(count_of(err, "scans"), 0);
    EXPECT_EQ(stop(by_default.get()), 0);
    EXPECT_EQ(stop(open_to_all.get()), 0);
    for (int fd : {ready[0], ready[1], go[0], go[1], result[0], result[1]}) {
        close(fd);
    }
}

// Replies are rationed: per source, and in total, so that forged sources cannot turn the
// receiver into an amplifier of their requests.
TEST(idn_senders, replies_to_a_flood_of_requests_are_rationed) {
    uint16_t port = free_udp_port();
    auto receiver = start_receiver(port);
    udp_peer flooder(port, 0, "127.0.0.9");
    for (int i = 0; i < 200; ++i) {
        flooder.send(idn_packet(0x10, 0, static_cast<uint16_t>(i)));
    }
    udp_peer other(port, 0, "127.0.0.10");
    round_trip(&other); // another source is still answered
    size_t answered = 0;
    while (flooder.receive(0ms)) {
        ++answered;
    }
    // 20 at once, and 20 more a second: the flood took well under a second.
    EXPECT_GE(answered, 20u);
    EXPECT_LE(answered, 40u);
    std::string err = counts_now(receiver.get());
    EXPECT_EQ(count_of(err, "replies held back by the rate limit"),
              200 - static_cast<long long>(answered));
    EXPECT_EQ(stop(receiver.get()), 0);
}

TEST(idn_senders, a_config_close_flag_ends_the_stream_after_its_frame) {
    uint16_t port = free_udp_port();
    auto receiver = start_receiver(port);
    udp_peer sender(port);
    sample_format format = format_xy16_rgb8();
    channel_message_fields fields;
    fields.format = &format;
    fields.config_flags = 0x01 | 0x02;
    fields.duration_us = 1000;
    fields.samples = encode_points(format, square());
    sender.send(idn_packet(0x40, 0, sender.next_sequence(), channel_message(fields)));
    ASSERT_TRUE(receiver->wait_for_stdout("e=0\n", 2s));
    EXPECT_EQ(stop(receiver.get()), 0);
    // The frame once with the output on, a blanked sample, f, and then the output off;
    // the stop after it has nothing left to darken.
    std::vector<std::string> expected = {"r=30000", "e=1", "r=4000"};
    for (const std::string &line : expected_lines(format, square())) {
        expected.push_back(line);
    }
    expected.insert(expected.end(), {expected_sample_line(-16000, 16000, 0), "f", "e=0"});
    EXPECT_EQ(lines_of(receiver->stdout_text()), expected);
}

TEST(idn_bad_datagrams, are_ignored_and_counted_by_reason) {
    uint16_t port = free_udp_port();
    auto receiver = start_receiver(port);
    udp_peer sender(port);
    sample_format format = format_xy16_rgb8();
    sample_format no_y = {{tags::x, tags::precision, tags::red}, true, 1, false, false};
    sample_format no_light = {{tags::x, tags::y}, false, 0, false, false};
    sample_format lone_precision = {{tags::precision, tags::x, tags::y, tags::red}};
    sample_format unknown_modifier = {{0x2000, tags::x, tags::y, tags::red}};
    channel_message_fields good;
    good.format = &format;
    good.duration_us = 1000;
    good.samples = encode_points(format, square());
    bytes good_message = channel_message(good);

    struct bad_case {
        const char *count;
        bytes payload; // after the packet header
        uint8_t command = 0x40;
    };
    std::vector<bad_case> cases;
    cases.push_back({"short datagrams", bytes(good_message.begin(), good_message.begin() + 6)});
    bytes too_long = good_message;
    too_long.push_back(0);
    cases.push_back({"size mismatches", too_long});
    bytes no_channel_bit = good_message;
    no_channel_bit[2] &= 0x7F;
    cases.push_back({"messages without the channel bit", no_channel_bit});
    bytes word_count = good_message;
    word_count[8] = 200; // descriptors far past the message
    cases.push_back({"bad word counts", word_count});
    for (const sample_format *broken : {&no_y, &no_light, &lone_precision}) {
        channel_message_fields fields = good;
        fields.format = broken;
        fields.samples = bytes(6, 0);
        cases.push_back({"unusable descriptor sets", channel_message(fields)});
    }
    channel_message_fields modifier = good;
    modifier.format = &unknown_modifier;
    cases.push_back({"unknown descriptors", channel_message(modifier)});
    channel_message_fields mode = good;
    mode.service_mode = 0x05;
    cases.push_back({"unknown service modes", channel_message(mode)});
    channel_message_fields chunk = good;
    chunk.chunk_type = 0x10;
    cases.push_back({"unknown chunk types", channel_message(chunk)});
    channel_message_fields mismatch = good;
    mismatch.chunk_type = 0x01; // wave samples on a frame channel
    cases.push_back({"chunks not of the channel's mode", channel_message(mismatch)});
    channel_message_fields ragged = good;
    ragged.samples.pop_back();
    cases.push_back({"partial samples", channel_message(ragged)});
    channel_message_fields match = good;
    match.chunk_flags = 0x10; // its configuration carries match bits 0
    cases.push_back({"chunks not matching their configuration", channel_message(match)});
    channel_message_fields service = good;
    service.service_id = 9;
    cases.push_back({"configurations for another service", channel_message(service)});
    channel_message_fields unconfigured = good;
    unconfigured.config = false;
    unconfigured.channel = 5;
    cases.push_back({"samples without a configuration", channel_message(unconfigured)});
    cases.push_back({"unknown commands", {}, 0x77});

    for (const bad_case &c : cases) {
        bytes datagram = idn_packet(c.command, 0, sender.next_sequence(), c.payload);
        sender.send(datagram);
        if (c.command == 0x40) { // the same asking for an acknowledge: refused as invalid
            datagram[0] = 0x41;
            datagram[3] = static_cast<uint8_t>(sender.next_sequence());
            sender.send(datagram);
            std::optional<bytes> ack = sender.receive();
            ASSERT_TRUE(ack) << c.count;
            EXPECT_EQ((*ack)[5], 0xEE) << c.count;
        }
    }
    sender.send(bytes{0x40, 0}); // shorter than a packet header
    round_trip(&sender);
    std::string err = counts_now(receiver.get());
    for (const bad_case &c : cases) {
        long long expected = c.command == 0x40 ? 2 : 1;
        if (std::string(c.count) == "short datagrams") {
            expected = 3;
        } else if (std::string(c.count) == "unusable descriptor sets") {
            expected = 6;
        }
        EXPECT_EQ(count_of(err, c.count), expected) << c.count;
    }
    EXPECT_TRUE(sample_lines(receiver->stdout_text()).empty()) << receiver->stdout_text();
    // Still working: a good frame plays.
    sender.send(idn_packet(0x40, 0, sender.next_sequence(), good_message));
    EXPECT_TRUE(wait_for_samples(receiver.get(), 5));
    EXPECT_EQ(stop(receiver.get()), 0);
}

TEST(idn_rates, stay_at_the_highest_rate_thinning_a_faster_sender_evenly) {
    uint16_t port = free_udp_port();
    auto receiver = start_receiver(port, {"-r", "30000"});
    udp_peer sender(port);
    sample_format format = format_xy16_rgb8();
    std::vector<test_point> points;
    for (int i = 0; i < 100; ++i) {
        points.push_back({static_cast<int16_t>(i * 300), 0, 255, 0, 0, 0});
    }
    // 100 samples in 1667 µs: 59988 per second, thinned to 30000: half of them.
    sender.send(wave_datagram(&sender, format, points, 1667));
    // 100 in 3320 µs: 30120, within 1% above: played whole at 30000.
    sender.send(wave_datagram(&sender, format, points, 3320, false));
    ASSERT_TRUE(wait_for_samples(receiver.get(), 150));
    round_trip(&sender);
    std::string err = counts_now(receiver.get());
    EXPECT_EQ(count_of(err, "samples thinned above the highest rate"), 50);
    EXPECT_EQ(stop(receiver.get()), 0);
    std::string out = receiver->stdout_text();
    EXPECT_EQ(out.find("r=", 1), std::string::npos)
        << "no rate line above 30000: " << out.substr(0, 40);
    std::vector<std::string> samples = sample_lines(out);
    samples.pop_back();
    ASSERT_EQ(samples.size(), 150u);
    std::vector<std::string> all = expected_lines(format, points);
    for (size_t i = 0; i < 50; ++i) { // every other one of the first chunk
        EXPECT_EQ(samples[i], all[2 * i + 1]) << i;
    }
    EXPECT_EQ(std::vector<std::string>(samples.begin() + 50, samples.end()), all);
}

TEST(idn_program, statuses_for_help_bad_options_and_a_socket_in_use) {
    struct option_case {
        std::vector<std::string> arguments;
        int status;
        std::string message; // on standard output for the help, else on standard error
    };
    const std::string whole = "(a whole number from ";
    for (const option_case &c : std::vector<option_case>{
             {{"-h"}, 0, "  -m, --converter-max MAX"},
             {{"--help"}, 0, "  -m, --converter-max MAX"},
             {{"-p", "0"}, 2, "glintraven_idn: bad value for --port: 0 " + whole + "1 to 65535)"},
             {{"--port=65536"}, 2, "bad value for --port: 65536 " + whole + "1 to 65535)"},
             {{"-p", "0x1d"}, 2, "bad value for --port: 0x1d "},
             {{"-a", "localhost"}, 2, "bad value for --address: localhost (a numeric IPv4"},
             {{"--allow", "10.0.0.0/33"}, 2, "bad value for --allow: 10.0.0.0/33 (a network"},
             {{"-m", "0"}, 2, "bad value for --converter-max: 0 " + whole + "1 to 65535)"},
             {{"-m65536"}, 2, "bad value for --converter-max: 65536 "},
             {{"-r", "x"}, 2, "bad value for --max-rate: x " + whole + "1 to 1000000)"},
             {{"-r", "1000001"}, 2, "bad value for --max-rate: 1000001 "},
             {{"--latency", "0"}, 2, "bad value for --latency: 0 " + whole + "1 to 10000)"},
             {{"--latency", "10001"}, 2, "bad value for --latency: 10001 "},
             {{"-n", "a-name-longer-than-twenty"}, 2, "bad value for --name: a-name-longer-than"},
             {{"-n", ""}, 2, "bad value for --name:  (a name of 1 to 20 bytes)"},
             {{"-q"}, 2, "glintraven_idn: unknown option -q\nUsage: glintraven_idn"},
             {{"--port"}, 2, "glintraven_idn: --port needs a value (PORT)\nUsage: glintraven_idn"},
             {{"extra"}, 2, "glintraven_idn: unexpected argument: extra\nUsage: glintraven_idn"},
             {{"-a", "192.0.2.1"}, 1, "listening on 192.0.2.1:7255 failed"}}) {
        // (192.0.2.1 is an address this namespace does not have)
        std::vector<std::string> argv = {GLINTRAVEN_IDN_PROGRAM};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        glintraven_virtual::spawn_options options;
        options.input = glintraven_virtual::stdin_source::null;
        child_process run(argv, options);
        EXPECT_EQ(run.wait(10s).shell_status(), c.status) << c.arguments.front();
        std::string text = c.status == 0 ? run.stdout_text() : run.stderr_text();
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        if (c.status == 0) {
            EXPECT_EQ(text.rfind("Usage: glintraven_idn", 0), 0u) << text;
            EXPECT_EQ(run.stderr_text(), "");
        }
    }
    uint16_t port = free_udp_port();
    auto first = start_receiver(port);
    glintraven_virtual::spawn_options options;
    options.input = glintraven_virtual::stdin_source::null;
    child_process second({GLINTRAVEN_IDN_PROGRAM, "-p", std::to_string(port)}, options);
    EXPECT_EQ(second.wait(10s).shell_status(), 1);
    EXPECT_NE(second.stderr_text().find("listening on [::]:" + std::to_string(port) + " failed"),
              std::string::npos)
        << second.stderr_text();
    EXPECT_EQ(stop(first.get()), 0);
}

// Leading zeros never make octal, in every spelling of an option: the port the sender
// reaches, the highest rate of the first line and the converter maximum of the samples.
TEST(idn_program, numbers_with_leading_zeros_are_decimal) {
    uint16_t port = free_udp_port();
    auto receiver =
        start_receiver(port, {"--port=0" + std::to_string(port), "-m010", "--max-rate", "020000"});
    udp_peer sender(port);
    round_trip(&sender);
    sample_format format = format_xy16_rgb8();
    sender.send(frame_datagram(&sender, format, square(), 200));
    ASSERT_TRUE(wait_for_samples(receiver.get(), square().size()));
    EXPECT_EQ(stop(receiver.get()), 0);
    std::vector<std::string> lines = lines_of(receiver->stdout_text());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "r=20000");
    std::vector<std::string> expected;
    for (const test_point &point : square()) {
        expected.push_back(expected_sample_line(point.x, point.y, level16_of(format, point), 10));
    }
    std::vector<std::string> samples = sample_lines(receiver->stdout_text());
    samples.pop_back(); // the darkness at the end
    EXPECT_TRUE(whole_copies(samples, expected));
}

TEST(idn_program, every_stop_signal_ends_dark_with_the_counts) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        uint16_t port = free_udp_port();
        auto receiver = start_receiver(port);
        udp_peer sender(port);
        sample_format format = format_xy16_rgb8();
        sender.send(frame_datagram(&sender, format, square(), 1000));
        ASSERT_TRUE(wait_for_samples(receiver.get(), 20));
        receiver->send_signal(signal_number);
        EXPECT_EQ(receiver->wait(10s).shell_status(), 0) << signal_number;
        std::vector<std::string> lines = lines_of(receiver->stdout_text());
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[lines.size() - 3], "e=0");
        EXPECT_EQ(lines[lines.size() - 2], expected_sample_line(-16000, 16000, 0));
        EXPECT_EQ(lines.back(), "f");
        EXPECT_EQ(count_of(receiver->stderr_text(), "frames received"), 1);
    }
}
} // namespace
