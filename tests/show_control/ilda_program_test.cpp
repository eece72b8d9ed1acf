// glintraven_ilda under show control in a loopback-only namespace: OSC cues from oscsend, and
// Art-Net timecode from a sender of the test's own. Each frame of the test files is one
// point at an x of its own, so the sample lines say which frame is out.
#include "artnet_reader.h"
#include "child_process.h"
#include "ilda_test_support.h"
#include "live_program.h"
#include "timecode_labels.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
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

// The frame a sample line shows: file * 10 + k, -1 when it is dark.
int frame_of(const std::string &line) {
    if (!sample_line_lit(line)) {
        return -1;
    }
    unsigned x = 0;
    std::sscanf(line.c_str(), "s=%u", &x);
    // x of the 12-bit field: (-30000 + 2000 n + 32768) * 4095 / 65535, n from it.
    const double field = x * 65535.0 / 4095 - 32768;
    return static_cast<int>((field + 30000) / 2000 + 0.5);
}

// The frame the last sample line shows, -1 when it is dark, -2 when there is none yet.
int last_frame(const live_program &player) {
    const std::vector<std::string> lines = sample_lines(player.output());
    return lines.empty() ? -2 : frame_of(lines.back());
}

// Whether every sample line from `from` on is dark.
bool dark_from(const live_program &player, size_t from) {
    const std::vector<std::string> lines = sample_lines(player.output());
    for (size_t i = from; i < lines.size(); ++i) {
        if (sample_line_lit(lines[i])) {
            return false;
        }
    }
    return true;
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

TEST(IldaCues, FpsCuesAreBoundedAsMinusFIsAndAStopDarkensAFrameAtOnce) {
    scratch_folder folder;
    const std::string a = folder.write("a.ild", frames_file(0, 3));
    live_program player({ilda_program, "--osc", "9001", "-p", "3000", "-f", "30", "-n", "0", a});
    ASSERT_TRUE(wait_udp_port_taken("127.0.0.1", 9001));
    ASSERT_TRUE(wait_frame(player, 2));
    // Below one frame a second, or past -f's largest: refused, the show goes on at 30.
    for (const char *fps : {"1e-30", "0.5", "0", "-1", "5e9"}) {
        ASSERT_EQ(send_osc("/glintraven/ilda/fps", {"f", fps}), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int frame : {0, 1, 2, 0}) {
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_TRUE(wait_frame(player, frame));
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500));
    }
    // One frame a second: a stop in the middle of one is dark at once, not at its end, and
    // what was written ahead of the stop is at most the player's lead.
    ASSERT_EQ(send_osc("/glintraven/ilda/fps", {"f", "1"}), 0);
    const int shown = last_frame(player);
    ASSERT_TRUE(wait_frame(player, (shown + 1) % 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const size_t at_stop = sample_lines(player.output()).size();
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_EQ(send_osc("/glintraven/ilda/stop"), 0);
    ASSERT_TRUE(wait_frame(player, -1));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(500));
    const std::vector<std::string> lines = sample_lines(player.output());
    size_t lit = 0;
    for (size_t i = at_stop; i < lines.size() && sample_line_lit(lines[i]); ++i) {
        ++lit;
    }
    EXPECT_LT(lit, 3000u / 5) << "lit for less than 0.2 s of samples after the stop";
    kill(player.pid(), SIGINT);
    EXPECT_EQ(player.wait_end(), 0);
}

TEST(IldaCues, AFileOrFrameCueOnAStoppedShowChoosesWherePlayStartsAndStaysDark) {
    scratch_folder folder;
    const std::string a = folder.write("a.ild", frames_file(0, 3));
    const std::string b = folder.write("b.ild", frames_file(1, 2));
    live_program player({ilda_program, "--osc", "9001", "-p", "3000", "-f", "30", a, b});
    ASSERT_TRUE(wait_udp_port_taken("127.0.0.1", 9001));
    ASSERT_TRUE(wait_frame(player, 11));
    ASSERT_TRUE(wait_frame(player, -1)) << "the list ends dark without looping";
    const struct {
        const char *why;
        std::vector<std::vector<std::string>> cues;
        int first; // the frame play starts with
    } cases[] = {
        {"after the list's end", {{"/glintraven/ilda/file", "i", "1"}}, 0},
        {"after a stop",
         {{"/glintraven/ilda/file", "i", "2"},
          {"/glintraven/ilda/frame", "i", "2"},
          {"/glintraven/ilda/pause"}},
         11},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        const size_t from = sample_lines(player.output()).size();
        for (const std::vector<std::string> &cue : c.cues) {
            ASSERT_EQ(send_osc(cue[0], std::vector<std::string>(cue.begin() + 1, cue.end())), 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(player.wait_samples(from + 300));
        EXPECT_TRUE(dark_from(player, from)) << "dark until play";
        const size_t played_from = sample_lines(player.output()).size();
        ASSERT_EQ(send_osc("/glintraven/ilda/play"), 0);
        ASSERT_TRUE(wait_frame(player, c.first));
        const std::vector<std::string> lines = sample_lines(player.output());
        size_t first_lit = played_from;
        while (first_lit < lines.size() && !sample_line_lit(lines[first_lit])) {
            ++first_lit;
        }
        ASSERT_LT(first_lit, lines.size());
        EXPECT_EQ(frame_of(lines[first_lit]), c.first) << "play starts where the cues chose";
        ASSERT_EQ(send_osc("/glintraven/ilda/stop"), 0);
        ASSERT_TRUE(wait_frame(player, -1));
    }
    kill(player.pid(), SIGINT);
    EXPECT_EQ(player.wait_end(), 0);
}

// Reads a pipe in the background, `chunk` bytes at a time with a pause after each, to its
// end; keeps the last `keep` bytes of what it read.
class pipe_reader {
  public:
    pipe_reader(int fd, size_t chunk, std::chrono::milliseconds pause, size_t keep)
        : thread_([=, this] {
              std::vector<char> buffer(chunk);
              for (;;) {
                  const ssize_t got = read(fd, buffer.data(), buffer.size());
                  if (got <= 0) {
                      break;
                  }
                  std::lock_guard<std::mutex> lock(mutex_);
                  total_ += static_cast<size_t>(got);
                  text_.append(buffer.data(), static_cast<size_t>(got));
                  if (text_.size() > keep) {
                      text_.erase(0, text_.size() - keep);
                  }
                  std::this_thread::sleep_for(pause);
              }
              close(fd);
          }) {}
    ~pipe_reader() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    pipe_reader(const pipe_reader &) = delete;
    pipe_reader &operator=(const pipe_reader &) = delete;
    size_t total() {
        std::lock_guard<std::mutex> lock(mutex_);
        return total_;
    }
    // After the end: what was kept.
    std::string text() {
        if (thread_.joinable()) {
            thread_.join();
        }
        return text_;
    }

  private:
    std::mutex mutex_;
    size_t total_ = 0;
    std::string text_;
    std::thread thread_;
};

TEST(IldaCues, SigintWithAReaderThatPacesItselfEndsWithWholeLinesABlankAndF) {
    scratch_folder folder;
    const std::string a = folder.write("a.ild", frames_file(0, 3));
    glintraven_virtual::spawn_options options;
    options.stdout_to_caller = true;
    glintraven_virtual::child_process player(
        {ilda_program, "--osc", "9001", "-p", "30000", "-f", "30", a}, options);
    // About 100 KB a second, a sixth of what the stream needs: the player's writes wait.
    pipe_reader reader(player.take_stdout(), 512, std::chrono::milliseconds(5), SIZE_MAX);
    ASSERT_TRUE(wait_udp_port_taken("127.0.0.1", 9001));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_GT(reader.total(), 0u);
    player.send_signal(SIGINT);
    const glintraven_virtual::exit_status status = player.wait(std::chrono::seconds(20));
    EXPECT_EQ(status.shell_status(), 0) << player.stderr_text();
    const std::string text = reader.text();
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n') << "no line cut";
    const std::vector<std::string> lines = lines_of(text);
    for (const std::string &line : lines) {
        ASSERT_TRUE(line == "f" || line == "e=1" || line.rfind("r=", 0) == 0 ||
                    std::count(line.begin(), line.end(), ',') == 5)
            << "a whole line: " << line;
    }
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.back(), "f");
    EXPECT_FALSE(sample_line_lit(lines[lines.size() - 2])) << "a blanked sample before f";
    EXPECT_EQ(lines[lines.size() - 2].rfind("s=", 0), 0u);
}

// Reads a pipe as a device with a buffer of `capacity` samples does, from `start_after` on:
// it takes samples while its buffer has room and plays them one after the other at `rate`,
// and keeps when each sample line played (on the steady clock) and whether it was lit.
class buffered_reader {
  public:
    struct played {
        std::chrono::steady_clock::time_point at;
        bool lit;
    };
    buffered_reader(int fd, double rate, size_t capacity, std::chrono::milliseconds start_after)
        : thread_([=, this] {
              using clock = std::chrono::steady_clock;
              const auto period = std::chrono::duration_cast<clock::duration>(
                  std::chrono::duration<double>(1 / rate));
              std::this_thread::sleep_for(start_after);
              auto next = clock::now(); // when the next sample taken plays
              std::string partial;
              char buffer[512];
              for (;;) {
                  const auto now = clock::now();
                  next = std::max(next, now);
                  if (next - now > period * static_cast<int64_t>(capacity)) {
                      std::this_thread::sleep_for(std::chrono::microseconds(500));
                      continue;
                  }
                  const ssize_t got = read(fd, buffer, sizeof buffer);
                  if (got <= 0) {
                      break;
                  }
                  partial.append(buffer, static_cast<size_t>(got));
                  size_t from = 0;
                  for (size_t end; (end = partial.find('\n', from)) != std::string::npos;
                       from = end + 1) {
                      const std::string line = partial.substr(from, end - from);
                      if (line.rfind("s=", 0) == 0) {
                          next = std::max(next, clock::now());
                          std::lock_guard<std::mutex> lock(mutex_);
                          played_.push_back({next, sample_line_lit(line)});
                          next += period;
                      }
                  }
                  partial.erase(0, from);
              }
              close(fd);
          }) {}
    ~buffered_reader() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    buffered_reader(const buffered_reader &) = delete;
    buffered_reader &operator=(const buffered_reader &) = delete;
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return played_.size();
    }
    // After the end: every sample with its time.
    std::vector<played> samples() {
        if (thread_.joinable()) {
            thread_.join();
        }
        return played_;
    }

  private:
    std::mutex mutex_;
    std::vector<played> played_;
    std::thread thread_;
};

// A reader that starts late (a player opening its device) and then plays in real time with
// a device's buffer of 4096 samples: a stop still reaches its light within the player's lead
// of 100 ms, so the player does not catch up on the time the reader lost, and its pipe holds
// little.
TEST(IldaCues, AfterAReaderThatStartsLateAStopIsDarkWithinTheLead) {
    scratch_folder folder;
    const std::string a = folder.write("a.ild", frames_file(0, 3));
    glintraven_virtual::spawn_options options;
    options.stdout_to_caller = true;
    glintraven_virtual::child_process player(
        {ilda_program, "--osc", "9001", "-p", "30000", "-f", "30", "-n", "0", a}, options);
    buffered_reader reader(player.take_stdout(), 30000, 4096, std::chrono::milliseconds(500));
    ASSERT_TRUE(wait_udp_port_taken("127.0.0.1", 9001));
    for (int i = 0; i < 400 && reader.count() < 30000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(reader.count(), 30000u) << player.stderr_text();
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_EQ(send_osc("/glintraven/ilda/stop"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    player.send_signal(SIGINT);
    EXPECT_EQ(player.wait(std::chrono::seconds(20)).shell_status(), 0) << player.stderr_text();
    auto last_lit = stopped;
    size_t dark_after = 0;
    for (const buffered_reader::played &p : reader.samples()) {
        if (p.lit) {
            last_lit = std::max(last_lit, p.at);
        } else if (p.at > stopped) {
            ++dark_after;
        }
    }
    EXPECT_LT(last_lit - stopped, std::chrono::milliseconds(120)) << "the lead and a margin";
    EXPECT_GT(dark_after, 10000u) << "it plays on, dark";
}

// ArtTimeCode to 127.0.0.1:6454 (or another loopback address), as a desk sends it.
void send_timecode(int fd, uint8_t h, uint8_t m, uint8_t s, uint8_t f, uint8_t type,
                   const char *address = "127.0.0.1") {
    artnet_timecode t{f, s, m, h, type};
    const std::vector<uint8_t> packet = artnet_timecode_packet(t);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(6454);
    inet_pton(AF_INET, address, &to.sin_addr);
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
        const int frame = frame_of(lines[i]);
        if (sample_line_lit(lines[i])) {
            ASSERT_GE(frame, previous) << "running timecode never goes back";
            previous = frame;
        }
    }
    close(fd);
    kill(player.pid(), SIGTERM);
    EXPECT_EQ(player.wait_end(), 0);
}
TEST(IldaTimecode, SteadyTimecodeAtEveryRatePlaysEachFrameForItsTime) {
    scratch_folder folder;
    const std::string a = folder.write("a.ild", frames_file(0, 10));
    const std::string b = folder.write("b.ild", frames_file(1, 5));
    // Ten frames a second against each rate: 300 samples a frame at 3000 a second. One
    // player a rate, each on a loopback address of its own, all at once.
    const struct {
        timecode_rate rate;
        const char *address;
    } cases[] = {{timecode_rate::ebu, "127.0.0.2"},
                 {timecode_rate::smpte, "127.0.0.3"},
                 {timecode_rate::film, "127.0.0.4"},
                 {timecode_rate::drop_frame, "127.0.0.5"}};
    std::vector<std::unique_ptr<live_program>> players;
    for (const auto &c : cases) {
        players.push_back(std::make_unique<live_program>(std::vector<std::string>{
            ilda_program, "--timecode", "artnet", "--timecode-bind", c.address, "--timecode-start",
            "01:00:00:00", "-f", "10", "-p", "3000", a, b}));
    }
    for (const auto &c : cases) {
        ASSERT_TRUE(wait_udp_port_taken(c.address, 6454));
    }
    // Each sender keeps to its rate on a clock of its own (not sleep after sleep) that runs
    // 2% fast, as a desk's never quite agrees with ours, for 1.7 s of labels: past the
    // show's fifteen frames. They start a quarter of a show frame apart: with the drift the
    // labels meet the players' own time at every phase.
    std::vector<std::thread> senders;
    const auto now = std::chrono::steady_clock::now();
    for (size_t p = 0; p < std::size(cases); ++p) {
        const auto start = now + std::chrono::milliseconds(25 * p);
        senders.emplace_back([c = cases[p], start] {
            const int fd = socket(AF_INET, SOCK_DGRAM, 0);
            const long double length = timecode_seconds({0, 0, 0, 1}, {}, c.rate);
            timecode_value v = {1, 0, 0, 0};
            for (int k = 0; k * length < 1.7L; ++k, v = next_label(v, c.rate)) {
                std::this_thread::sleep_until(
                    start + std::chrono::microseconds(std::llround(k * length * 0.98e6L)));
                send_timecode(fd, v.hours, v.minutes, v.seconds, v.frames,
                              static_cast<uint8_t>(c.rate), c.address);
            }
            close(fd);
        });
    }
    for (std::thread &sender : senders) {
        sender.join();
    }
    for (size_t p = 0; p < players.size(); ++p) {
        SCOPED_TRACE(testing::Message() << "timecode type " << int(cases[p].rate));
        ASSERT_TRUE(wait_frame(*players[p], -1));
        // The lit runs: frames 0 to 14 in order, each once, each but the first for 0.1 s of
        // the desk's time.
        struct run {
            int frame;
            size_t samples;
        };
        std::vector<run> runs;
        for (const std::string &line : sample_lines(players[p]->output())) {
            const int frame = frame_of(line);
            if (frame < 0) {
                continue;
            }
            if (runs.empty() || runs.back().frame != frame) {
                runs.push_back({frame, 0});
            }
            ++runs.back().samples;
        }
        ASSERT_EQ(runs.size(), 15u);
        for (size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].frame, static_cast<int>(i)) << "each frame once, in order";
            if (i > 0) {
                EXPECT_NEAR(static_cast<double>(runs[i].samples), 294, 30) << "frame " << i;
            }
        }
    }
}

TEST(IldaTimecode, AtTheHighestPointRateAndOneFrameASecondDarknessIsWrittenAsItGoes) {
    scratch_folder folder;
    const std::string a = folder.write("a.ild", frames_file(0, 2));
    glintraven_virtual::spawn_options options;
    options.stdout_to_caller = true;
    glintraven_virtual::child_process player(
        {ilda_program, "--timecode", "artnet", "-p", "4294967295", "-f", "1", a}, options);
    pipe_reader reader(player.take_stdout(), 1 << 16, std::chrono::milliseconds(0), 4096);
    ASSERT_TRUE(wait_udp_port_taken("127.0.0.1", 6454));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_TRUE(player.running()) << player.stderr_text();
    EXPECT_GT(reader.total(), 1000000u) << "the darkness comes as it is made";
    player.send_signal(SIGTERM);
    const glintraven_virtual::exit_status status = player.wait(std::chrono::seconds(20));
    EXPECT_EQ(status.shell_status(), 0) << player.stderr_text();
    EXPECT_LT(status.max_rss_kib, 256 * 1024) << "no frame's repetitions held in memory";
    const std::string tail = reader.text();
    ASSERT_GE(tail.size(), 2u);
    EXPECT_EQ(tail.substr(tail.size() - 2), "f\n");
}
} // namespace
