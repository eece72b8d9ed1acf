// glintraven_filter --dmx sacn with a source of our own written from the standard (multicast
// out of loopback), in a loopback-only namespace: the shutter starts closed, each channel of
// the map does what the table says (against the filter run with the same settings as
// options), a second source is ignored, a higher priority takes over, loss closes the
// shutter. And an Art-Net port already taken: a clear message and status 2; a flood of
// polls from many addresses answered only within the reply budget.
#include "live_program.h"
#include "program_run.h"
#include "sacn_test_source.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
const std::string filter_program = GLINTRAVEN_FILTER_PROGRAM;
const std::string head = "r=30000\ne=1\n";

// The 11 channels from the start address, in a universe of 512.
std::vector<uint8_t> universe_with(uint32_t address, const std::vector<uint8_t> &channels) {
    std::vector<uint8_t> slots(512, 0);
    std::copy(channels.begin(), channels.end(), slots.begin() + address - 1);
    return slots;
}

TEST(FilterDmx, SacnChannelsPrioritiesAndLoss) {
    constexpr uint32_t address = 20;
    constexpr uint16_t universe = 300;
    const std::string samples = dmx_circle(300);
    scratch_folder folder;
    const std::string input = folder.write("input", head + samples);
    const auto filtered_as = [&](std::vector<std::string> options) {
        options.insert(options.begin(), filter_program);
        const program_run run = run_program_reading(options, input);
        EXPECT_EQ(run.status, 0) << run.err;
        return sample_lines(run.out);
    };
    const std::vector<std::string> dark = {};
    // Each step: a source sends a look, then the samples; they come out as the filter run
    // with `same_as` (or all dark when `same_as` is the empty `dark`).
    struct step {
        const char *what;
        uint8_t cid;
        uint8_t priority;
        std::vector<uint8_t> channels;
        std::vector<std::string> same_as;
        bool is_dark;
    };
    const std::vector<step> steps = {
        // dimmer, X coarse/fine, Y coarse/fine, size, rotation, gain a, gain b, shutter, control
        {"the desk owns the universe: position, size, rotation and gains",
         0x10,
         100,
         {128, 0x80, 0x00, 0x00, 0x00, 32, 64, 51, 255, 255, 200},
         {"--offset-x", "0", "--offset-y", "-1", "--scale-x", "0.25", "--scale-y", "0.25",
          "--rotate", "-90", "--gain-a", exact_number(51 / 255.0), "--brightness",
          exact_number(128 / 255.0)},
         false},
        {"control below 128: the profile keeps geometry and gains, the dimmer applies",
         0x10,
         100,
         {64, 0x80, 0x00, 0x00, 0x00, 32, 64, 51, 255, 10, 127},
         {"--brightness", exact_number(64 / 255.0)},
         false},
        {"X at the right edge, Y at the centre, size 2",
         0x10,
         100,
         {255, 0xFF, 0xFF, 0x80, 0x00, 255, 128, 255, 255, 255, 128},
         {"--offset-x", "1", "--scale-x", exact_number(255 / 128.0), "--scale-y",
          exact_number(255 / 128.0)},
         false},
        {"shutter at 9: closed",
         0x10,
         100,
         {255, 0x80, 0, 0x80, 0, 128, 128, 255, 255, 9, 0},
         dark,
         true},
        {"a second source at the same priority is ignored",
         0x20,
         100,
         {255, 0x80, 0, 0x80, 0, 128, 128, 255, 255, 255, 0},
         dark,
         true},
        {"a higher priority takes over",
         0x30,
         150,
         {255, 0x80, 0, 0x80, 0, 128, 128, 255, 127, 255, 0},
         {},
         false},
        {"the dimmer at 0",
         0x30,
         150,
         {0, 0x80, 0, 0x80, 0, 128, 128, 255, 255, 255, 0},
         dark,
         true},
    };
    live_program filter({filter_program, "--dmx", "sacn", "--universe", std::to_string(universe),
                         "--dmx-address", std::to_string(address)});
    ASSERT_TRUE(wait_udp_port_taken("239.255.1.44", 5568)) << "the universe's group";
    filter.write_input(head + samples);
    ASSERT_TRUE(filter.wait_samples(300));
    for (const std::string &line : sample_lines(filter.output())) {
        ASSERT_FALSE(sample_line_lit(line)) << "dark before any DMX: " << line;
    }
    sacn_multicast_sender sender;
    uint8_t sequence = 0;
    size_t written = 300;
    int looks = 0;
    int reports = 0;
    for (const step &s : steps) {
        SCOPED_TRACE(s.what);
        sacn_fields fields;
        fields.cid = s.cid;
        fields.priority = s.priority;
        fields.universe = universe;
        fields.sequence = ++sequence;
        ASSERT_TRUE(sender.send(fields, universe_with(address, s.channels)));
        // The report says when the packet has been taken in; then the samples.
        looks += s.cid == 0x20 ? 0 : 1;
        const std::string report = filter.report(++reports);
        ASSERT_NE(report.find("DMX: " + std::to_string(looks) + " looks"), std::string::npos)
            << report;
        filter.write_input(samples);
        written += 300;
        ASSERT_TRUE(filter.wait_samples(written));
        const std::vector<std::string> out = sample_lines(filter.output());
        const std::vector<std::string> got(out.end() - 300, out.end());
        if (s.is_dark) {
            for (const std::string &line : got) {
                ASSERT_FALSE(sample_line_lit(line)) << line;
            }
        } else {
            // A step from dark to light may add the arrival sample of a safety stage: the
            // profile has none, so the lines are the same.
            ASSERT_EQ(got, filtered_as(s.same_as));
        }
    }
    // The owner falls silent: after 2.5 s the shutter closes.
    sacn_fields fields;
    fields.cid = 0x30;
    fields.priority = 150;
    fields.universe = universe;
    fields.sequence = ++sequence;
    ASSERT_TRUE(sender.send(
        fields, universe_with(address, {255, 0x80, 0, 0x80, 0, 128, 128, 255, 255, 255, 0})));
    std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    filter.write_input(samples);
    written += 300;
    ASSERT_TRUE(filter.wait_samples(written));
    const std::vector<std::string> out = sample_lines(filter.output());
    for (auto line = out.end() - 300; line != out.end(); ++line) {
        ASSERT_FALSE(sample_line_lit(*line)) << "lost: " << *line;
    }
    const std::string report = filter.report(++reports);
    EXPECT_NE(report.find("1 of other sources ignored"), std::string::npos) << report;
    EXPECT_NE(report.find("1 losses"), std::string::npos) << report;
    filter.close_input();
    EXPECT_EQ(filter.wait_end(), 0);
}

TEST(FilterDmx, AnArtnetPortTakenEndsWithAClearMessageAndStatusTwo) {
    live_program first({filter_program, "--dmx", "artnet"});
    ASSERT_TRUE(wait_udp_port_taken("127.0.0.1", 6454));
    const program_run second = run_program({filter_program, "--dmx", "artnet"});
    EXPECT_EQ(second.status, 2);
    EXPECT_NE(second.err.find("Art-Net port 127.0.0.1:6454 is taken by another program"),
              std::string::npos)
        << second.err;
    first.close_input();
    EXPECT_EQ(first.wait_end(), 0);
}

TEST(FilterDmx, ArtnetPollsFromManyAddressesAreAnsweredOnlyWithinTheReplyBudget) {
    live_program filter({filter_program, "--dmx", "artnet"});
    ASSERT_TRUE(wait_udp_port_taken("127.0.0.1", 6454));
    // Each poller on an address of its own, on Art-Net's port, where the replies come: to
    // the filter they are as good as forged sources, and here every reply can be counted.
    constexpr size_t pollers = 64;
    std::vector<int> sockets;
    for (size_t k = 0; k < pollers; ++k) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in own{};
        own.sin_family = AF_INET;
        own.sin_port = htons(6454);
        own.sin_addr.s_addr = htonl(0x7F000100u + static_cast<uint32_t>(k + 1)); // 127.0.1.k
        ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr *>(&own), sizeof own), 0);
        sockets.push_back(fd);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(6454);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const uint8_t poll[14] = {'A', 'r', 't', '-', 'N', 'e', 't', 0, 0, 0x20, 0, 14, 0, 0};
    std::vector<int> replies(pollers, 0);
    auto take_replies = [&] {
        for (size_t k = 0; k < pollers; ++k) {
            uint8_t reply[600];
            while (recv(sockets[k], reply, sizeof reply, 0) > 0) {
                ++replies[k];
            }
        }
    };
    const auto start = std::chrono::steady_clock::now();
    int sent = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
        for (size_t k = 0; k < pollers; ++k) {
            sent += sendto(sockets[k], poll, sizeof poll, 0,
                           reinterpret_cast<const sockaddr *>(&to), sizeof to) == sizeof poll;
        }
        take_replies();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    take_replies();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (int fd : sockets) {
        close(fd);
    }
    int total = 0;
    for (size_t k = 0; k < pollers; ++k) {
        total += replies[k];
        EXPECT_LE(replies[k], 20 + 20 * seconds + 1) << "poller " << k;
    }
    ASSERT_GT(sent, 200 * static_cast<int>(pollers)) << "too few polls for a flood";
    EXPECT_LE(total, 500 + 500 * seconds + 1) << sent << " polls sent";
    EXPECT_GE(total, static_cast<int>(pollers)) << "every poller is answered at first";
    const std::string report = filter.report();
    EXPECT_NE(report.find(std::to_string(total) + " polls answered"), std::string::npos) << report;
    filter.close_input();
    EXPECT_EQ(filter.wait_end(), 0);
}
} // namespace
