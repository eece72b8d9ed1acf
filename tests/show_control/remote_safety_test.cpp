// What a remote sender without safety rights can do to the light: OSC messages and DMX looks
// applied to a running filter as the live filter applies them, on content that has no
// standing lit run. Whatever they change, the output has none either (a lit run at one point
// longer than 5 ms, found here in the output's own samples), and a blackout is dark at once.
#include "filter_control.h"
#include "filter_pipeline.h"
#include "geometry.h"
#include "profile_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace glintraven_filter;

namespace {
constexpr long rate = 30000;
constexpr long standing_samples = rate * 5 / 1000; // more than 5 ms at one point

// A square outline of 4 x 200 lit samples, 10 units apart, and a flush after each frame:
// each edge moves along one axis only, so a squeeze of either axis puts an edge on one point.
std::vector<std::string> square_frames(int frames) {
    std::vector<std::string> lines = {"r=30000\n", "e=1\n"};
    const long corners[5][2] = {
        {1000, 1000}, {3000, 1000}, {3000, 3000}, {1000, 3000}, {1000, 1000}};
    for (int f = 0; f < frames; ++f) {
        for (int edge = 0; edge < 4; ++edge) {
            for (long i = 0; i < 200; ++i) {
                const long x =
                    corners[edge][0] + (corners[edge + 1][0] - corners[edge][0]) * i / 200;
                const long y =
                    corners[edge][1] + (corners[edge + 1][1] - corners[edge][1]) * i / 200;
                lines.push_back("s=" + std::to_string(x) + "," + std::to_string(y) +
                                ",3000,2000,0,0\n");
            }
        }
        lines.push_back("f\n");
    }
    return lines;
}

osc_message osc(const std::string &key, std::vector<double> numbers) {
    osc_message m;
    m.address = std::string(filter_osc_prefix) + key;
    for (double number : numbers) {
        osc_argument argument;
        argument.type = 'd';
        argument.number = number;
        m.arguments.push_back(argument);
    }
    return m;
}

// What arrives before one line of the input: the messages of one bundle, or a look.
struct change {
    change(size_t at, std::vector<osc_message> messages) : line(at), bundle(std::move(messages)) {}
    change(size_t at, const dmx_look &sent) : line(at), has_look(true), look(sent) {}
    size_t line;
    std::vector<osc_message> bundle;
    bool has_look = false;
    dmx_look look;
};

dmx_look open_look(uint8_t size = 128, uint8_t control = 0) {
    dmx_look look;
    look.dimmer = 255;
    look.shutter = 255;
    look.size = size;
    look.control = control;
    return look;
}

struct run_result {
    std::string out;
    size_t dark_from = std::string::npos; // where the output after the last change starts
};

run_result run_changes(bool dmx, const std::vector<change> &changes, int frames,
                       bool remote_safety = false) {
    const std::vector<std::string> lines = square_frames(frames);
    filter_control control;
    control.dmx_on = dmx;
    control.remote_safety = remote_safety;
    filter_pipeline pipeline;
    filter_start(&pipeline, control.profile);
    filter_output out;
    filter_control_apply(control, &pipeline);
    run_result result;
    size_t next = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        bool changed = false;
        for (; next < changes.size() && changes[next].line == i; ++next) {
            for (const osc_message &message : changes[next].bundle) {
                EXPECT_EQ(filter_control_osc(&control, message), osc_outcome::applied)
                    << message.address;
            }
            if (changes[next].has_look) {
                filter_control_dmx_look(&control, changes[next].look);
            }
            changed = true;
        }
        if (changed) {
            result.dark_from = out.size;
            filter_control_apply(control, &pipeline);
        }
        EXPECT_TRUE(
            filter_line(&pipeline, lines[i].data(), static_cast<uint32_t>(lines[i].size()), &out));
    }
    filter_finish(&pipeline, &out);
    result.out.assign(out.bytes.data(), out.size);
    return result;
}

struct sample {
    long x, y;
    bool lit;
};

std::vector<sample> samples_in(const std::string &stream) {
    std::vector<sample> samples;
    size_t at = 0;
    while (at < stream.size()) {
        const size_t end = stream.find('\n', at);
        const std::string line = stream.substr(at, end - at);
        long x, y, a, b, c, d;
        if (std::sscanf(line.c_str(), "s=%ld,%ld,%ld,%ld,%ld,%ld", &x, &y, &a, &b, &c, &d) == 6) {
            samples.push_back({x, y, a != 0 || b != 0 || c != 0 || d != 0});
        }
        at = end == std::string::npos ? stream.size() : end + 1;
    }
    return samples;
}

// The longest run of lit samples in a row at one point; other lines (a flush) do not end it,
// as the beam waits where it is.
long longest_lit_run(const std::string &stream) {
    long longest = 0, run = 0;
    const sample *before = nullptr;
    const std::vector<sample> samples = samples_in(stream);
    for (const sample &s : samples) {
        const bool same = before != nullptr && before->lit && before->x == s.x && before->y == s.y;
        run = s.lit ? (same ? run + 1 : 1) : 0;
        longest = std::max(longest, run);
        before = &s;
    }
    return longest;
}

TEST(RemoteSafety, TheContentHasNoStandingRunOfItsOwn) {
    EXPECT_EQ(longest_lit_run(run_changes(false, {}, 3).out), 1);
}

// Every key a sender without safety rights may set, at the ends of its range and near 0.
TEST(RemoteSafety, NoRemoteKeyAtAnyValueMakesAStandingRun) {
    const filter_profile defaults;
    for (const profile_key &key : profile_keys()) {
        if (key.safety || key.kind == key_kind::corners) {
            continue; // corners: in the table below
        }
        std::vector<double> values = {0, 1};
        if (key.kind != key_kind::flag) {
            const double highest = key_highest(key, defaults);
            const double lowest = key.lowest;
            values = {0, lowest, highest, 1e-9, -1e-9, 1e-4, 300, 800, 1e9, -1e9};
            std::erase_if(values, [&](double v) {
                return v < lowest || v > highest ||
                       (key.kind == key_kind::count && v != static_cast<uint32_t>(v));
            });
            if (lowest < -1e299) {
                values.insert(values.end(), {1e300, -1e300});
            }
        }
        for (double value : values) {
            SCOPED_TRACE(std::string(key.name) + " " + std::to_string(value));
            const run_result run = run_changes(false, {{900, {osc(key.name, {value})}}}, 4);
            EXPECT_LE(longest_lit_run(run.out), standing_samples);
        }
    }
}

// A squeeze is judged against the field, not in converter units alone: on a 16-bit
// converter a scale that leaves 20 units is a spot, while a DMX size of 1 stays lit.
TEST(RemoteSafety, ASqueezeIsDarkInProportionToTheField) {
    const struct {
        uint32_t dac_max;
        double scale;
        bool collapses;
    } cases[] = {
        {4095, 3e-4, true},  {4095, 1.0 / 255, false},  {65535, 3e-4, true},
        {65535, 1e-3, true}, {65535, 1.0 / 255, false}, {65535, 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.dac_max) + " " + std::to_string(c.scale));
        filter_profile profile;
        profile.dac_max = c.dac_max;
        profile.scale_x = c.scale;
        EXPECT_EQ(geometry_collapses(geometry_map(profile), c.dac_max), c.collapses);
    }
}

TEST(RemoteSafety, NoKeyChangeMakesAStandingRun) {
    const dmx_look owns_size_1 = open_look(1, 200);
    dmx_look shut = open_look();
    shut.shutter = 0;
    const struct {
        const char *what;
        bool dmx;
        std::vector<change> changes;
        int frames;
        bool dark_after;            // everything after the last change dark
        bool remote_safety = false; // the sender may set safety keys (the optimiser)
    } cases[] = {
        {"OSC: scale-x 0", false, {{900, {osc("scale-x", {0})}}}, 4, true},
        {"OSC: scale-y 0 mid-frame", false, {{1000, {osc("scale-y", {0})}}}, 4, true},
        {"OSC: both scales 1e-4",
         false,
         {{900, {osc("scale-x", {1e-4}), osc("scale-y", {1e-4})}}},
         4,
         true},
        {"OSC: rotated, then y squeezed",
         false,
         {{900, {osc("rotate", {30}), osc("scale-y", {1e-7})}}},
         4,
         true},
        {"OSC: corners on one point",
         false,
         {{900, {osc("corners", {-1e-7, -1e-7, 1e-7, -1e-7, 1e-7, 1e-7, -1e-7, 1e-7})}}},
         4,
         true},
        {"OSC: corners on a line",
         false,
         {{900, {osc("corners", {-1, -1e-7, 1, -1e-7, 1, 1e-7, -1, 1e-7})}}},
         4,
         true},
        {"OSC: colour-delay raised to 20000 and back to 0",
         false,
         {{900, {osc("colour-delay", {20000})}}, {22000, {osc("colour-delay", {0})}}},
         30,
         false},
        {"OSC: colour-delay raised and lowered mid-frame",
         false,
         {{1000, {osc("colour-delay", {50})}},
          {1500, {osc("colour-delay", {5000})}},
          {7777, {osc("colour-delay", {10})}}},
         12,
         false},
        {"OSC: colour-delay a frame long", false, {{900, {osc("colour-delay", {801})}}}, 6, false},
        {"OSC: bundle [blackout 1, colour-delay 0] after a long delay",
         false,
         {{900, {osc("colour-delay", {20000})}},
          {22000, {osc("blackout", {1}), osc("colour-delay", {0})}}},
         30,
         true},
        {"OSC: bundle [colour-delay 0, blackout 1] after a long delay",
         false,
         {{900, {osc("colour-delay", {20000})}},
          {22000, {osc("colour-delay", {0}), osc("blackout", {1})}}},
         30,
         true},
        {"OSC: blackout while a frame-long delay holds light",
         false,
         {{900, {osc("colour-delay", {800})}}, {2005, {osc("blackout", {1})}}},
         6,
         true},
        {"DMX: size 0", true, {change(0, open_look()), change(900, open_look(0, 200))}, 4, true},
        {"DMX: profile's scale, OSC scale-x 0",
         true,
         {change(0, open_look()), {900, {osc("scale-x", {0})}}},
         4,
         true},
        {"DMX: size 1 with OSC corners on a line",
         true,
         {change(0, owns_size_1),
          {900, {osc("corners", {-1, -1e-5, 1, -1e-5, 1, 1e-5, -1, 1e-5})}}},
         4,
         true},
        // The optimiser holds a sample and owes its dwell or settle when the light goes.
        {"OSC: optimise 12000, blackout at a corner",
         false,
         {{0, {osc("optimise", {12000})}}, {1003, {osc("blackout", {1})}}},
         4,
         true,
         true},
        {"OSC: optimise 1e9, then off in a bundle with blackout",
         false,
         {{0, {osc("optimise", {1e9})}}, {1500, {osc("optimise", {0}), osc("blackout", {1})}}},
         4,
         true,
         true},
        {"DMX: shutter shut while optimising",
         true,
         {change(0, open_look()), {1, {osc("optimise", {30000})}}, change(1203, shut)},
         4,
         true,
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const run_result run = run_changes(c.dmx, c.changes, c.frames, c.remote_safety);
        EXPECT_LE(longest_lit_run(run.out), standing_samples);
        if (c.dark_after) {
            ASSERT_NE(run.dark_from, std::string::npos);
            const std::vector<sample> after = samples_in(run.out.substr(run.dark_from));
            ASSERT_FALSE(after.empty());
            EXPECT_TRUE(
                std::none_of(after.begin(), after.end(), [](const sample &s) { return s.lit; }));
        }
    }
}
} // namespace
