// A show end to end on the virtual GlintRaven: the ILDA test pattern through
// glintraven_filter --dmx sacn --osc into glintraven_stdin, played through the real libusb
// by glintraven_virtual. Dark until the desk (a source of the test's own) opens the shutter;
// oscsend (Debian's liblo-tools) has moved, shrunk and dimmed the picture before, so every
// sample played with light lies in the moved place at the dimmed level.
#include "live_program.h"
#include "played_samples.h"
#include "program_run.h"
#include "real_ilda_files.h"
#include "sacn_test_source.h"
#include "virtual_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

using glintraven_stream::sample_is_lit;
using glintraven_stream::stream_sample;

namespace {
TEST(ShowOnTheVirtualDevice, OscMovesAndDimsWhatTheDeskOpens) {
    REQUIRE_REAL_ILDA_FILES();
    scratch_folder folder;
    const std::string picture = folder.path + "/show.png", table = folder.path + "/played.csv";
    const std::string pipeline = quoted(GLINTRAVEN_ILDA_PROGRAM) + " -n 0 -p 30000 " +
                                 quoted(real_ilda_path("ilda-test-pattern.ild")) + " | " +
                                 quoted(GLINTRAVEN_FILTER_PROGRAM) +
                                 " --dmx sacn --universe 7 --osc 9000 | " +
                                 quoted(GLINTRAVEN_STDIN_PROGRAM);
    live_program run({GLINTRAVEN_VIRTUAL_PROGRAM, "--png", picture, "--samples", table, "--seconds",
                      "4", "--", "sh", "-c", pipeline});
    ASSERT_TRUE(wait_udp_port_taken("127.0.0.1", 9000));
    ASSERT_TRUE(wait_udp_port_taken("239.255.0.7", 5568));
    // The picture into the right half, at half its size and half its brightness.
    for (const auto &[key, value] : {std::pair{"offset-x", "0.5"},
                                     {"offset-y", "0.2"},
                                     {"scale-x", "0.4"},
                                     {"scale-y", "0.4"},
                                     {"brightness", "0.5"}}) {
        ASSERT_EQ(run_quietly({"oscsend", "127.0.0.1", "9000",
                               std::string("/glintraven/filter/") + key, "f", value}),
                  0);
    }
    // The desk: dimmer full, shutter open, control below 128 (OSC keeps the geometry).
    sacn_multicast_sender desk;
    sacn_fields fields;
    fields.universe = 7;
    std::vector<uint8_t> slots(512, 0);
    const uint8_t look[11] = {255, 128, 0, 128, 0, 128, 128, 255, 255, 255, 0};
    std::copy(look, look + 11, slots.begin());
    for (int i = 0; i < 10; ++i) {
        fields.sequence = static_cast<uint8_t>(i);
        ASSERT_TRUE(desk.send(fields, slots));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_EQ(run.wait_end(), 0) << run.output() << run.messages();

    size_t lit = 0;
    bool dark_first = false;
    for (const played_sample &played : read_played_samples(table)) {
        const stream_sample &s = played.sample;
        if (!sample_is_lit(s)) {
            dark_first = dark_first || lit == 0;
            continue;
        }
        ++lit;
        const double u = 2.0 * s.x / 4095 - 1, v = 2.0 * s.y / 4095 - 1;
        ASSERT_TRUE(u >= 0.1 - 1e-3 && u <= 0.9 + 1e-3 && v >= -0.2 - 1e-3 && v <= 0.6 + 1e-3)
            << "light at " << s.x << "," << s.y;
        ASSERT_LE(s.a, 2048u) << "not dimmed";
    }
    EXPECT_TRUE(dark_first) << "dark until the shutter opened";
    EXPECT_GT(lit, 10000u) << "the shutter opened for about 2 s at 30000 points/s";
}
} // namespace

namespace {
using namespace glintraven_virtual;
using namespace std::chrono_literals;

// What the device played after a cue: how long after it the last lit sample played, and how
// many dark samples followed.
struct light_after_cue {
    double last_lit_ms = -1;
    size_t dark_after = 0;
};

// Runs `pipeline` on a virtual device until it has played 30,000 samples, sends `cue` once
// the program's UDP `port` is taken, and reads the device's own played output for a second.
light_after_cue play_and_cue(const std::string &pipeline, unsigned port, void (*cue)(unsigned)) {
    light_after_cue got;
    virtual_bus bus({device_config{}});
    spawn_options options;
    options.input = stdin_source::null;
    options.own_process_group = true;
    child_process run = spawn_under(bus, {"sh", "-c", pipeline}, options);
    const bool ready = wait_udp_port_taken("127.0.0.1", port) &&
                       bus.device(0).wait_until(samples_played_at_least(30000), 10s);
    EXPECT_TRUE(ready) << "the pipeline plays";
    const int64_t sent_ns = bus.now_ns();
    if (ready) {
        cue(port);
        std::this_thread::sleep_for(1s);
    }
    const device_record record = bus.device(0).snapshot();
    run.send_signal(SIGTERM);
    run.wait(10s);
    int64_t last_lit_ns = -1;
    for (const sample_event &s : record.samples) {
        if (s.played_ns < 0 || !s.output_enabled) {
            continue;
        }
        if ((s.a | s.b | s.c | s.d) != 0) {
            last_lit_ns = s.played_ns;
        } else if (s.played_ns > sent_ns) {
            ++got.dark_after;
        }
    }
    got.last_lit_ms = static_cast<double>(last_lit_ns - sent_ns) / 1e6;
    return got;
}

// Blackout to dark on the device's own played output, through the README's pipelines with a
// producer that runs ahead: the bounds the filter's man page gives for each player at 30,000
// points/s.
TEST(ShowOnTheVirtualDevice, BlackoutReachesTheLightWithinThePlayersBound) {
    REQUIRE_REAL_ILDA_FILES();
    struct player_case {
        const char *player;
        double bound_ms;
    };
    for (const player_case c :
         {player_case{GLINTRAVEN_PLAY_PROGRAM, 45}, player_case{GLINTRAVEN_STDIN_PROGRAM, 160}}) {
        SCOPED_TRACE(c.player);
        const std::string pipeline = quoted(GLINTRAVEN_ILDA_PROGRAM) + " -n 0 -p 30000 " +
                                     quoted(real_ilda_path("ilda-test-pattern.ild")) + " | " +
                                     quoted(GLINTRAVEN_FILTER_PROGRAM) + " --osc 9000 | " +
                                     quoted(c.player);
        const light_after_cue got = play_and_cue(pipeline, 9000, send_blackout);
        // The man page's bounds hold on a machine at rest (measured: 40-43 ms and 137-139 ms);
        // tests running side by side on a loaded machine are given 20 ms more. Before the
        // filter held its output down the figures were 150 ms and 346 ms.
        EXPECT_LE(got.last_lit_ms, c.bound_ms + 20);
        EXPECT_GT(got.dark_after, 10000u) << "it plays on, dark";
    }
}

// The ILDA player under OSC cues into each player, which starts at once or half a second late
// (as when it is slow to open its device): a stop reaches the device's played output within
// the bound the player's man page gives at 30,000 points/s, however late the reader started.
TEST(ShowOnTheVirtualDevice, AnIldaStopReachesTheLightWithinThePlayersBound) {
    REQUIRE_REAL_ILDA_FILES();
    struct player_case {
        const char *player;
        const char *start; // what the shell runs before the player
        double bound_ms;
    };
    for (const player_case c : {player_case{GLINTRAVEN_PLAY_PROGRAM, "", 65},
                                player_case{GLINTRAVEN_PLAY_PROGRAM, "sleep 0.5; ", 65},
                                player_case{GLINTRAVEN_STDIN_PROGRAM, "", 120},
                                player_case{GLINTRAVEN_STDIN_PROGRAM, "sleep 0.5; ", 120}}) {
        SCOPED_TRACE(std::string(c.start) + c.player);
        const std::string pipeline = quoted(GLINTRAVEN_ILDA_PROGRAM) +
                                     " --osc 9001 -n 0 -p 30000 " +
                                     quoted(real_ilda_path("ilda-test-pattern.ild")) + " | { " +
                                     c.start + "exec " + quoted(c.player) + "; }";
        const light_after_cue got = play_and_cue(
            pipeline, 9001, [](unsigned port) { send_osc_bare(port, "/glintraven/ilda/stop"); });
        EXPECT_LE(got.last_lit_ms, c.bound_ms);
        EXPECT_GT(got.dark_after, 10000u) << "it plays on, dark";
    }
}
} // namespace
