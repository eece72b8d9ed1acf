// glintraven_ilda under show control in a loopback-only namespace: OSC cues from oscsend, and
// Art-Net timecode from a sender of the test's own. Each frame of the test files is one
// point at an x of its own, so the sample lines say which frame is out.
#include "artnet_reader.h"
#include "ilda_test_support.h"
#include "live_program.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
const std::string ilda_program = GLINTRAVEN_ILDA_PROGRAM;

// A file of `count` frames of one lit point each; frame k of file `file` stands at
// x = -30000 + 2000 * (10 * file + k).
std::string frames_file(int file, int count) {
    std::string bytes;
    for (int k = 0; k < count; ++k) {
        fixture_point point{static_cast<int16_t>(-30000 + 2000 * (10 * file + k)), 0, 0x80};
        point.red = 255;
        bytes += ilda_frame(5, {point});
    }
    return bytes + ilda_end();
}

// The frame the last sample line shows: file * 10 + k, -1 when it is dark, -2 when there
// is none yet.
int last_frame(const live_program &player) {
    const std::vector<std::string> lines = sample_lines(player.output());
    if (lines.empty()) {
        return -2;
    }
    if (!sample_line_lit(lines.back())) {
        return -1;
    }
    unsigned x = 0;
    std::sscanf(lines.back().c_str(), "s=%u", &x);
    // x of the 12-bit field: (-30000 + 2000 n + 32768) * 4095 / 65535, n from it.
    const double field = x * 65535.0 / 4095 - 32768;
    return static_cast<int>((field + 30000) / 2000 + 0.5);
}

bool wait_frame(const live_program &player, int frame) {
    for (int i = 0; i < 2000; ++i) {
        if (last_frame(player) == frame) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

int send_osc(const std::string &address, const std::vector<std::string> &types_values = {}) {
    std::vector<std::string> argv = {"oscsend", "127.0.0.1", "9001", address};
    argv.insert(argv.end(), types_values.begin(), types_values.end());
    return run_quietly(argv);
}

TEST(IldaCues, OscChoosesFileAndFramePausesStopsAndLoops) {
    scratch_folder folder;
    const std::string a = folder.write("a.ild", frames_file(0, 3));
    const std::string b = folder.write("b.ild", frames_file(1, 2));
    // 100 samples a frame at 3000 points/s and 30 frames/s: 33 ms each.
    live_program player({ilda_program, "--osc", "9001", "-p", "3000", "-f", "30", a, b});
    ASSERT_TRUE(wait_udp_port_taken("127.0.0.1", 9001));
    ASSERT_EQ(send_osc("/glintraven/ilda/loop", {"i", "1"}), 0);
    ASSERT_TRUE(wait_frame(player, 11)) << "the show plays through the list";
    ASSERT_TRUE(wait_frame(player, 0)) << "and loops";

    ASSERT_EQ(send_osc("/glintraven/ilda/file", {"i", "2"}), 0);
    ASSERT_EQ(send_osc("/glintraven/ilda/pause"), 0);
    ASSERT_EQ(send_osc("/glintraven/ilda/frame", {"i", "2"}), 0);
    ASSERT_TRUE(wait_frame(player, 11));
    const size_t held_from = sample_lines(player.output()).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<std::string> lines = sample_lines(player.output());
    ASSERT_GT(lines.size(), held_from + 100);
    for (size_t i = held_from; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i], lines[held_from]) << "paused: the frame held";
    }
    // Cues out of range or of the wrong type change nothing.
    ASSERT_EQ(send_osc("/glintraven/ilda/file", {"i", "3"}), 0);
    ASSERT_EQ(send_osc("/glintraven/ilda/frame", {"i", "3"}), 0);
    ASSERT_EQ(send_osc("/glintraven/ilda/frame", {"s", "one"}), 0);
    ASSERT_EQ(send_osc("/glintraven/ilda/stop"), 0);
    ASSERT_TRUE(wait_frame(player, -1)) << "stop is dark";
    ASSERT_EQ(send_osc("/glintraven/ilda/loop", {"i", "0"}), 0);
    ASSERT_EQ(send_osc("/glintraven/ilda/play"), 0);
    ASSERT_TRUE(wait_frame(player, 10)) << "play starts the file again";
    ASSERT_TRUE(wait_frame(player, -1)) << "dark after the last frame without looping";

    // Ten frames a second: each frame is 300 samples.
    ASSERT_EQ(send_osc("/glintraven/ilda/fps", {"f", "10"}), 0);
    ASSERT_EQ(send_osc("/glintraven/ilda/file", {"i", "1"}), 0);
    ASSERT_EQ(send_osc("/glintraven/ilda/play"), 0);
    ASSERT_TRUE(wait_frame(player, 1));
    ASSERT_TRUE(wait_frame(player, -1));
    const std::vector<std::string> all = sample_lines(player.output());
    size_t run = 0;
    for (size_t i = all.size(); i-- > 0 && !sample_line_lit(all[i]);) {
        run = i;
    }
    // The frames before the darkness: 1 (frame 2 of file 1) back to the first frame.
    size_t frame_two = 0;
    for (size_t i = run; i-- > 0 && all[i] == all[run - 1];) {
        ++frame_two;
    }
    EXPECT_EQ(frame_two, 300u) << "a whole frame at 10 frames/s";

    kill(player.pid(), SIGINT);
    EXPECT_EQ(player.wait_end(), 0);
    EXPECT_EQ(player.output().substr(player.output().size() - 2), "f\n");
}

// ArtTimeCode to 127.0.0.1:6454, as a desk sends it.
void send_timecode(int fd, uint8_t h, uint8_t m, uint8_t s, uint8_t f, uint8_t type) {
    artnet_timecode t{f, s, m, h, type};
    const std::vector<uint8_t> packet = artnet_timecode_packet(t);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(6454);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
}

TEST(IldaTimecode, FollowsJumpsHoldsThenGoesDark) {
    scratch_folder folder;
    const std::string a = folder.write("a.ild", frames_file(0, 10));
    live_program player({ilda_program, "--timecode", "artnet", "--timecode-start", "01:00:00:00",
                         "-f", "25", "-p", "2500", a});
    ASSERT_TRUE(wait_udp_port_taken("127.0.0.1", 6454));
    ASSERT_TRUE(wait_frame(player, -1)) << "dark before any timecode";
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    // EBU frames 3, then 7, back to 1; drop frame 00:59:59;28 is before the start: dark.
    const struct {
        uint8_t h, m, s, f, type;
        int frame;
    } steps[] = {
        {1, 0, 0, 3, 1, 3},     {1, 0, 0, 7, 1, 7}, {1, 0, 0, 1, 1, 1},
        {0, 59, 59, 24, 1, -1}, {1, 0, 0, 9, 3, 7}, // SMPTE 30: 0.3 s is frame 7 at 25
    };
    for (const auto &step : steps) {
        send_timecode(fd, step.h, step.m, step.s, step.f, step.type);
        ASSERT_TRUE(wait_frame(player, step.frame))
            << int(step.h) << ":" << int(step.m) << ":" << int(step.s) << ":" << int(step.f);
    }
    // Running timecode: the frames follow in order, from the jump back to its start on.
    send_timecode(fd, 1, 0, 0, 0, 1);
    ASSERT_TRUE(wait_frame(player, 0));
    const size_t from = sample_lines(player.output()).size();
    for (uint8_t f = 1; f < 10; ++f) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        send_timecode(fd, 1, 0, 0, f, 1);
    }
    ASSERT_TRUE(wait_frame(player, 9));
    // Then it stops: the last frame is held about a second, then dark.
    const size_t stopped_at = sample_lines(player.output()).size();
    ASSERT_TRUE(wait_frame(player, -1));
    const std::vector<std::string> lines = sample_lines(player.output());
    size_t held = 0;
    for (size_t i = stopped_at; i < lines.size() && sample_line_lit(lines[i]); ++i) {
        ++held;
    }
    EXPECT_GT(held, 2500u / 2) << "at least half a second of the last frame";
    int previous = -1;
    for (size_t i = from; i < stopped_at; ++i) {
        unsigned x = 0;
        std::sscanf(lines[i].c_str(), "s=%u", &x);
        const int frame = static_cast<int>(((x * 65535.0 / 4095 - 32768) + 30000) / 2000 + 0.5);
        if (sample_line_lit(lines[i])) {
            ASSERT_GE(frame, previous) << "running timecode never goes back";
            previous = frame;
        }
    }
    close(fd);
    kill(player.pid(), SIGTERM);
    EXPECT_EQ(player.wait_end(), 0);
}
} // namespace
