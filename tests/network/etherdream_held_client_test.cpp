// Clients that would hold glintraven_etherdream for ever: one that completes no command,
// and one that vanishes mid-stream without a word (a second network namespace joined to
// the test's by a veth pair whose link goes down).
#include "etherdream_test_client.h"
#include "etherdream_test_receiver.h"
#include "retry_until.h"
#include "virtual_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
using namespace ed_test;
using glintraven_virtual::child_process;
using steady = std::chrono::steady_clock;

// Connects (the last client may still be leaving) and reads the status sent at once.
bool connect_and_greet(client *c, const std::string &address = "127.0.0.1") {
    return glintraven_test::retry_until([&] { return c->connect_to(address) && c->read(); }, 2s);
}

// The seconds from `since` until standard output shows `needle` after its first `from`
// bytes, or -1 when it does not within `timeout`.
double seconds_until_stdout(const child_process &receiver, const std::string &needle, size_t from,
                            steady::time_point since, std::chrono::seconds timeout) {
    const bool shown = glintraven_test::retry_until(
        [&] { return receiver.stdout_text().find(needle, from) != std::string::npos; },
        std::chrono::duration_cast<std::chrono::milliseconds>(since + timeout - steady::now()),
        5ms);
    return shown ? std::chrono::duration<double>(steady::now() - since).count() : -1;
}

struct idle_client_case {
    const char *name;
    std::vector<uint8_t> after_the_stream; // sent once the stream plays, then nothing
};

TEST(etherdream_held_client, a_client_that_completes_no_command_for_5_s_is_closed_and_dark) {
    // 20 s of points at 1000 points/s: only the closing rule can make it dark in time.
    auto receiver = start_receiver({"--buffer", "20000"});
    std::vector<uint8_t> data = write_data(test_points(3));
    const std::vector<idle_client_case> cases = {
        {"silent", {}},
        {"half a data command", {data.begin(), data.begin() + 20}},
    };
    for (const idle_client_case &test : cases) {
        SCOPED_TRACE(test.name);
        client c;
        ASSERT_TRUE(connect_and_greet(&c));
        size_t before = receiver->stdout_text().size();
        ASSERT_EQ(c.command(prepare())->answer, 'a');
        ASSERT_EQ(c.command(write_data(test_points(20000)))->answer, 'a');
        ASSERT_EQ(c.command(begin(1000))->answer, 'a');
        steady::time_point last_command = steady::now();
        ASSERT_TRUE(c.send(test.after_the_stream));
        double dark = seconds_until_stdout(*receiver, "e=0\n", before, last_command, 9s);
        EXPECT_GE(dark, 4.5) << "closed before the 5 s";
        EXPECT_LT(dark, 8.0) << receiver->stderr_text();
        EXPECT_TRUE(c.closed_by_peer(2s));
    }
    // The DAC is free again.
    client next;
    EXPECT_TRUE(connect_and_greet(&next));
    receiver->send_signal(SIGTERM);
    EXPECT_EQ(receiver->wait(10s).shell_status(), 0);
    EXPECT_NE(receiver->stderr_text().find("clients closed for completing no command: 2\n"),
              std::string::npos)
        << receiver->stderr_text();
}

// Runs `command` in a shell; true on status 0.
bool shell(const std::string &command) {
    return std::system(command.c_str()) == 0;
}

// Sets an interface of the calling thread's network namespace down, at once.
bool link_down(const char *name) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name);
    bool done = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags & ~IFF_UP);
    done = done && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return done;
}

// The test's namespace holds the receiver on 10.77.0.1; a thread of the test moves into a
// namespace of its own that holds the client on 10.77.0.2, at the other end of a veth
// pair. Mid-stream, with an answer in flight, the client's link goes down: its host has
// vanished. The receiver must drop it within 10 s, while 20 s of points are still
// buffered, and take the next client.
TEST(etherdream_held_client, a_client_whose_link_goes_down_mid_stream_is_dropped_within_10_s) {
    if (!shell("ip link add edtest0 type veth peer name edtest1 2>/dev/null")) {
        GTEST_SKIP() << "this machine cannot make a veth pair here (no veth support or no "
                        "CAP_NET_ADMIN): a vanished client is not tested";
    }
    ASSERT_TRUE(shell("ip addr add 10.77.0.1/24 dev edtest0 && ip link set edtest0 up"));
    std::atomic<pid_t> client_thread{0};
    std::atomic<bool> moved{false};
    std::atomic<bool> streaming{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> quit{false};
    steady::time_point went_down;
    std::atomic<bool> down{false};
    std::thread far_side([&] {
        if (unshare(CLONE_NEWNET) != 0) {
            failed = true;
            client_thread = -1;
            return;
        }
        client_thread = gettid();
        while (!moved && !quit) {
            std::this_thread::sleep_for(1ms);
        }
        // ip run from this thread works in its namespace.
        if (quit || !shell("ip link set lo up && ip addr add 10.77.0.2/24 dev edtest1 && "
                           "ip link set edtest1 up")) {
            failed = true;
            return;
        }
        client c;
        if (!connect_and_greet(&c, "10.77.0.1") || c.command(prepare())->answer != 'a' ||
            c.command(write_data(test_points(20000)))->answer != 'a' ||
            c.command(begin(1000))->answer != 'a') {
            failed = true;
            return;
        }
        streaming = true;
        for (int i = 0; i < 20; ++i) {
            if (!c.command(one_byte('?'))) {
                failed = true;
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
        // A ping, and the link gone before its answer can be acknowledged.
        c.send(one_byte('?'));
        bool done = link_down("edtest1");
        went_down = steady::now();
        down = done;
        failed = !done;
        while (!quit) {
            std::this_thread::sleep_for(10ms);
        }
        c.vanish(); // only once the test is over (nothing reaches the receiver now)
    });
    while (client_thread == 0) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_GT(client_thread.load(), 0) << "cannot make a second network namespace";
    ASSERT_TRUE(shell("ip link set edtest1 netns " + std::to_string(client_thread.load())));
    auto receiver = start_receiver({"-a", "10.77.0.1", "--buffer", "20000"});
    moved = true;
    auto deadline = steady::now() + 10s;
    while (!down && !failed && steady::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    bool ready = down && !failed;
    if (ready) {
        EXPECT_TRUE(receiver->wait_for_stdout("e=1\n", 1s));
        size_t before = receiver->stdout_text().size();
        double dark = seconds_until_stdout(*receiver, "e=0\n", before, went_down, 12s);
        EXPECT_GE(dark, 0) << "still held 12 s after the link went down\n"
                           << receiver->stderr_text();
        EXPECT_LT(dark, 10.0) << receiver->stderr_text();
        // Found by the system (its user timeout, 3 s of an answer unacknowledged), not only
        // by the 5 s rule for a client that completes no command.
        EXPECT_NE(receiver->stderr_text().find(" vanished"), std::string::npos)
            << receiver->stderr_text();
        // The next client, from this side, is served.
        client next;
        EXPECT_TRUE(connect_and_greet(&next, "10.77.0.1")) << receiver->stderr_text();
    }
    quit = true;
    far_side.join();
    ASSERT_TRUE(ready) << "the client could not stream over the veth pair\n"
                       << receiver->stderr_text();
    receiver->send_signal(SIGTERM);
    EXPECT_EQ(receiver->wait(10s).shell_status(), 0);
    shell("ip link del edtest0 2>/dev/null");
}
} // namespace
