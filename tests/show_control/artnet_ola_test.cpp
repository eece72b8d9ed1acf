// Art-Net with the Open Lighting Architecture as the desk: olad with its own configuration
// folder and only its Art-Net plugin, in a namespace of its own joined to the test's by a
// veth pair (ola_desk.sh); it sends a universe only to the nodes that answered its ArtPoll.
// ola_set_dmx moves glintraven_filter through its channel map (against the filter run with
// the same settings as options), a closed shutter is dark, and the desk gone closes the
// shutter after 6 s. ola_timecode through olad drives glintraven_ilda's frames.
#include "ilda_test_support.h"
#include "live_program.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {
const std::string filter_program = GLINTRAVEN_FILTER_PROGRAM;
const std::string ilda_program = GLINTRAVEN_ILDA_PROGRAM;
const std::string desk_script = OLA_DESK_SCRIPT;
const std::string head = "r=30000\ne=1\n";

// The desk for one test, stopped at its end.
class ola_desk {
  public:
    ola_desk() {
        std::string messages;
        started_ = run_quietly({desk_script, "start", folder_.path}, &messages) == 0;
        if (!started_) {
            ADD_FAILURE() << "olad did not start: " << messages;
        }
    }
    ~ola_desk() { run_quietly({desk_script, "stop", folder_.path}); }
    bool started() const { return started_; }
    int run(const std::vector<std::string> &tool) const {
        std::vector<std::string> argv = {desk_script, "run", folder_.path};
        argv.insert(argv.end(), tool.begin(), tool.end());
        return run_quietly(argv);
    }
    void stop() { run_quietly({desk_script, "stop", folder_.path}); }

  private:
    scratch_folder folder_;
    bool started_ = false;
};

std::string dmx_values(const std::vector<int> &channels) {
    std::string text;
    for (int value : channels) {
        text += (text.empty() ? "" : ",") + std::to_string(value);
    }
    return text;
}

// Asks for reports until one says `text` (the desk's packet has been taken in).
bool wait_report(const live_program &filter, int *reports, const std::string &text) {
    for (int i = 0; i < 100; ++i) {
        if (filter.report(++*reports).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(ArtnetOla, TheDeskDrivesTheChannelMapAndItsLossClosesTheShutter) {
    const std::string samples = dmx_circle(300);
    scratch_folder folder;
    const std::string input = folder.write("input", head + samples);
    // Every interface: the desk polls by broadcast on its link. OLA's first output port is
    // Art-Net universe 1.
    live_program filter({filter_program, "--dmx", "artnet", "--dmx-bind", "0.0.0.0", "--universe",
                         "1", "--dmx-address", "5"});
    ASSERT_TRUE(wait_udp_port_taken("0.0.0.0", 6454));
    ola_desk desk;
    ASSERT_TRUE(desk.started());
    filter.write_input(head);
    const struct {
        const char *what;
        std::vector<int> channels; // from channel 5
        std::vector<std::string> same_as;
        bool dark;
        const char *look;
    } steps[] = {
        {"closed until the desk opens the shutter",
         {255, 128, 0, 128, 0, 128, 128, 255, 255, 0, 0},
         {},
         true,
         "dimmer 255, shutter 0 (closed), control 0"},
        {"position, size, rotation and gains",
         {204, 0, 0, 128, 0, 192, 0, 255, 102, 200, 255},
         {"--offset-x", "-1", "--offset-y", "0", "--scale-x", "1.5", "--scale-y", "1.5", "--rotate",
          "-180", "--gain-b", exact_number(102 / 255.0), "--brightness", exact_number(204 / 255.0)},
         false,
         "dimmer 204, shutter 200 (open), control 255"},
        {"control below 128: the dimmer alone",
         {51, 0, 0, 128, 0, 192, 0, 255, 102, 10, 127},
         {"--brightness", exact_number(51 / 255.0)},
         false,
         "dimmer 51, shutter 10 (open), control 127"},
        {"shutter at 9",
         {255, 128, 0, 128, 0, 128, 128, 255, 255, 9, 0},
         {},
         true,
         "dimmer 255, shutter 9 (closed), control 0"},
    };
    int reports = 0;
    size_t written = 0;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        std::vector<int> universe(4, 0); // channels 1-4 are another fixture's
        universe.insert(universe.end(), step.channels.begin(), step.channels.end());
        ASSERT_EQ(desk.run({"ola_set_dmx", "-u", "1", "-d", dmx_values(universe)}), 0);
        ASSERT_TRUE(wait_report(filter, &reports, step.look));
        filter.write_input(samples);
        written += 300;
        ASSERT_TRUE(filter.wait_samples(written));
        const std::vector<std::string> out = sample_lines(filter.output());
        const std::vector<std::string> got(out.end() - 300, out.end());
        if (step.dark) {
            for (const std::string &line : got) {
                ASSERT_FALSE(sample_line_lit(line)) << line;
            }
            continue;
        }
        std::vector<std::string> argv = {filter_program};
        argv.insert(argv.end(), step.same_as.begin(), step.same_as.end());
        const program_run reference = run_program_reading(argv, input);
        ASSERT_EQ(reference.status, 0) << reference.err;
        ASSERT_EQ(got, sample_lines(reference.out));
    }
    // Open again, then the desk goes away: 6 s later the shutter closes.
    ASSERT_EQ(desk.run({"ola_set_dmx", "-u", "1", "-d",
                        dmx_values({0, 0, 0, 0, 255, 128, 0, 128, 0, 128, 128, 255, 255, 255, 0})}),
              0);
    ASSERT_TRUE(wait_report(filter, &reports, "dimmer 255, shutter 255 (open)"));
    desk.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(6500));
    filter.write_input(samples);
    written += 300;
    ASSERT_TRUE(filter.wait_samples(written));
    const std::vector<std::string> out = sample_lines(filter.output());
    for (auto line = out.end() - 300; line != out.end(); ++line) {
        ASSERT_FALSE(sample_line_lit(*line)) << "the desk lost: " << *line;
    }
    EXPECT_NE(filter.report(++reports).find("1 losses"), std::string::npos);
    filter.close_input();
    EXPECT_EQ(filter.wait_end(), 0);
}

// Frame k of the file is one point at x = -30000 + 2000 k.
int shown_frame(const live_program &player) {
    const std::vector<std::string> lines = sample_lines(player.output());
    if (lines.empty()) {
        return -2;
    }
    if (!sample_line_lit(lines.back())) {
        return -1;
    }
    unsigned x = 0;
    std::sscanf(lines.back().c_str(), "s=%u", &x);
    return static_cast<int>(((x * 65535.0 / 4095 - 32768) + 30000) / 2000 + 0.5);
}

bool wait_shown(const live_program &player, int frame) {
    for (int i = 0; i < 2000; ++i) {
        if (shown_frame(player) == frame) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(ArtnetOla, OlaTimecodeDrivesTheIldaPlayer) {
    scratch_folder folder;
    std::string bytes;
    for (int k = 0; k < 12; ++k) {
        fixture_point point{static_cast<int16_t>(-30000 + 2000 * k), 0, 0x80};
        point.red = 255;
        bytes += ilda_frame(5, {point});
    }
    const std::string show = folder.write("show.ild", bytes + ilda_end());
    live_program player({ilda_program, "--timecode", "artnet", "--timecode-bind", "0.0.0.0",
                         "--timecode-start", "00:10:00:00", "-f", "30", "-p", "3000", show});
    ASSERT_TRUE(wait_udp_port_taken("0.0.0.0", 6454));
    ola_desk desk;
    ASSERT_TRUE(desk.started());
    // Each timecode names a frame: its time since 00:10:00:00 at 30 frames a second.
    const struct {
        const char *format;
        const char *timecode;
        int frame;
    } steps[] = {
        {"SMPTE", "00:10:00:04", 4},
        {"SMPTE", "00:10:00:05", 5},
        {"SMPTE", "00:10:00:11", 11},
        {"SMPTE", "00:10:00:02", 2}, // a jump back
        {"EBU", "00:10:00:05", 6},   // 0.2 s
        {"FILM", "00:10:00:06", 7},  // 0.25 s
        // Drop frame: 00:10:00;00 and 00:10:00;10 are 10 frames of 1001/30000 s apart, and
        // 00:10:00:00 is itself a label of drop frame, so 10 frames at 30/s is 10.01: 10.
        {"DF", "00:10:00:10", 10},
        {"SMPTE", "00:09:59:29", -1}, // before the start: dark
        {"SMPTE", "00:10:01:00", -1}, // past the show's 12 frames: dark
        {"SMPTE", "00:10:00:08", 8},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(std::string(step.format) + " " + step.timecode);
        ASSERT_EQ(desk.run({"ola_timecode", "-f", step.format, step.timecode}), 0);
        ASSERT_TRUE(wait_shown(player, step.frame));
    }
    // The timecode has stopped: frame 8 held about a second, then dark.
    const size_t from = sample_lines(player.output()).size();
    ASSERT_TRUE(wait_shown(player, -1));
    const std::vector<std::string> lines = sample_lines(player.output());
    size_t held = 0;
    for (size_t i = from; i < lines.size() && sample_line_lit(lines[i]); ++i) {
        ++held;
    }
    EXPECT_GT(held, 3000u / 2);
    kill(player.pid(), SIGINT);
    EXPECT_EQ(player.wait_end(), 0);
}
} // namespace
