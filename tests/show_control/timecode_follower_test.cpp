// The timecode follower on given times: steady timecode at every rate against show rates
// in and out of ratio, with the labels' arrival jittered and each boundary on a whole
// sample, as the player meets them; then single labels, jumps and a stop.
#include "timecode_follower.h"
#include "timecode_labels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

namespace {
struct sent_label {
    timecode_value value;
    timecode_rate rate;
    int64_t at_us;
};

// A stretch of output: one frame (or darkness) over consecutive steps.
struct run {
    bool dark;
    int64_t frame;
    int64_t from_us;
    int64_t until_us;
};

// The follower from 0 to `end_us` as the player drives it: each boundary on a whole
// sample at 30000 points a second, each label delivered as it comes, and a label that sets
// `step_now` ending the step there.
std::vector<run> follow(double fps, const std::vector<sent_label> &labels, int64_t end_us) {
    const timecode_value start = {1, 0, 0, 0};
    const auto whole_sample = [](int64_t us) { return (us * 3 + 99) / 100 * 100 / 3; };
    timecode_follower follower;
    follower.show_fps = fps;
    std::vector<run> runs;
    size_t next = 0;
    for (int64_t at = 0; at < end_us;) {
        const timecode_step step = follow_timecode_step(&follower, at);
        EXPECT_GT(step.until_us, at);
        int64_t until = whole_sample(step.until_us);
        for (; next < labels.size() && labels[next].at_us < until; ++next) {
            follow_timecode_label(&follower, labels[next].value, start, labels[next].rate,
                                  labels[next].at_us);
            if (follower.step_now) {
                until = std::max(at + 1, whole_sample(labels[next].at_us));
                ++next;
                break;
            }
        }
        if (!runs.empty() && runs.back().dark == step.dark &&
            (step.dark || runs.back().frame == step.frame)) {
            runs.back().until_us = until;
        } else {
            runs.push_back({step.dark, step.dark ? 0 : step.frame, at, until});
        }
        at = until;
    }
    return runs;
}

// Steady labels from 01:00:00:00 at 50 ms for `seconds`, each a little early or late.
std::vector<sent_label> steady(timecode_rate rate, double seconds) {
    const long double length = timecode_seconds({0, 0, 0, 1}, {}, rate);
    std::vector<sent_label> labels;
    timecode_value value = {1, 0, 0, 0};
    for (int k = 0; k * length < seconds; ++k, value = next_label(value, rate)) {
        const int64_t jitter_us = (k * 7919 % 5 - 2) * 1000; // -2 .. 2 ms
        labels.push_back({value, rate, 50000 + std::llround(k * length * 1e6L) + jitter_us});
    }
    return labels;
}

TEST(TimecodeFollower, EveryFramePlaysOnceForItsTimeAtEveryRatio) {
    for (timecode_rate rate : {timecode_rate::film, timecode_rate::ebu, timecode_rate::drop_frame,
                               timecode_rate::smpte}) {
        for (double fps : {10.0, 24.0, 25.0, 30.0, 60.0}) {
            SCOPED_TRACE(testing::Message()
                         << "timecode rate " << int(rate) << ", " << fps << " frames a second");
            const std::vector<sent_label> labels = steady(rate, 3);
            const std::vector<run> runs = follow(fps, labels, 5000000);
            ASSERT_GE(runs.size(), 3u);
            EXPECT_TRUE(runs.front().dark) << "dark before the timecode";
            EXPECT_TRUE(runs.back().dark) << "dark after the hold";
            const int64_t frame_us = std::llround(1e6 / fps);
            // The lit runs between: frames in order, each once. Once the second label has
            // set the timecode running (a label on its own names just its time), none is
            // left out and each plays for its frame time, give or take the labels' jitter.
            for (size_t i = 1; i + 1 < runs.size(); ++i) {
                ASSERT_FALSE(runs[i].dark) << "run " << i;
                if (i > 1) {
                    ASSERT_GT(runs[i].frame, runs[i - 1].frame) << "no frame doubled";
                }
                if (runs[i - 1].from_us >= labels[1].at_us) {
                    ASSERT_EQ(runs[i].frame, runs[i - 1].frame + 1) << "no frame left out";
                    if (i + 2 < runs.size()) {
                        EXPECT_LE(std::llabs(runs[i].until_us - runs[i].from_us - frame_us), 6000)
                            << "frame " << runs[i].frame;
                    }
                }
            }
            // A stop holds the frame that the last label's time reaches, for the hold.
            const sent_label &last = labels.back();
            const long double last_seconds = timecode_seconds(last.value, {1, 0, 0, 0}, rate) +
                                             timecode_seconds({0, 0, 0, 1}, {}, rate);
            const run &held = runs[runs.size() - 2];
            EXPECT_EQ(held.frame, static_cast<int64_t>(std::ceil(last_seconds * fps - 1e-6)) - 1);
            EXPECT_LE(std::llabs(held.until_us - last.at_us - timecode_hold_us), 34) << "a sample";
        }
    }
}

TEST(TimecodeFollower, ALabelOnItsOwnNamesItsFrameAndAJumpEndsTheFramePlaying) {
    timecode_follower follower;
    follower.show_fps = 30;
    const timecode_value start = {1, 0, 0, 0};
    EXPECT_TRUE(follow_timecode_step(&follower, 0).dark) << "no timecode yet";
    follow_timecode_label(&follower, {0, 59, 59, 29}, start, timecode_rate::smpte, 1000);
    timecode_step step = follow_timecode_step(&follower, 1000);
    EXPECT_FALSE(step.dark);
    EXPECT_EQ(step.frame, -1) << "before the start";
    // 0.25 s of film is frame 7 at 30 a second; the label's own length reaches into frame 8,
    // but a label on its own does not run on.
    follow_timecode_label(&follower, {1, 0, 0, 6}, start, timecode_rate::film, 500000);
    EXPECT_TRUE(follower.step_now);
    for (int64_t at = 500000; at < 1400000; at = step.until_us) {
        step = follow_timecode_step(&follower, at);
        ASSERT_FALSE(step.dark);
        ASSERT_EQ(step.frame, 7) << "at " << at;
    }
    EXPECT_FALSE(follower.step_now);
    // The frame playing and the next are no jump; two frames on is.
    follow_timecode_label(&follower, {1, 0, 0, 6}, start, timecode_rate::smpte, 1400000);
    follow_timecode_label(&follower, {1, 0, 0, 8}, start, timecode_rate::smpte, 1400000);
    EXPECT_FALSE(follower.step_now);
    follow_timecode_label(&follower, {1, 0, 0, 10}, start, timecode_rate::smpte, 1400000);
    EXPECT_TRUE(follower.step_now);
    EXPECT_EQ(follow_timecode_step(&follower, 1400000).frame, 10);
    // The hold ends a second after the last label, inside a frame if need be.
    follower.show_fps = 1;
    step = follow_timecode_step(&follower, 2000000);
    EXPECT_EQ(step.until_us, 2400000);
    EXPECT_TRUE(follow_timecode_step(&follower, 2400000).dark);
}

TEST(TimecodeFollower, AnArtnetTimeCodeValidAtItsRateIsALabelAndNothingElseIs) {
    const timecode_value start = {1, 0, 0, 0};
    struct packet_case {
        const char *what;
        std::vector<uint8_t> datagram;
        bool label;
    };
    const std::vector<packet_case> cases = {
        {"SMPTE 01:00:02:29", artnet_timecode_packet({29, 2, 0, 1, 3}), true},
        {"film 01:00:02:23", artnet_timecode_packet({23, 2, 0, 1, 0}), true},
        {"film frame 24", artnet_timecode_packet({24, 2, 0, 1, 0}), false},
        {"EBU frame 25", artnet_timecode_packet({25, 2, 0, 1, 1}), false},
        {"drop frame 00:01:00:00", artnet_timecode_packet({0, 0, 1, 0, 2}), false},
        {"a DMX packet", artnet_dmx_packet(0, 0, {1, 2}), false},
        {"not Art-Net", {1, 2, 3}, false},
    };
    for (const packet_case &c : cases) {
        timecode_follower follower;
        follower.show_fps = 30;
        const artnet_packet packet = read_artnet_packet(c.datagram.data(), c.datagram.size());
        EXPECT_EQ(follow_artnet_timecode(&follower, packet, start, 5000), c.label) << c.what;
        EXPECT_EQ(follower.have, c.label) << c.what;
        if (c.label) {
            const timecode_step step = follow_timecode_step(&follower, 5000);
            EXPECT_FALSE(step.dark) << c.what;
            // Two seconds and the label's frames at its rate, in frames of 1/30 s.
            const uint32_t rate =
                timecode_nominal_rate(static_cast<timecode_rate>(packet.timecode.type));
            EXPECT_EQ(step.frame, 60 + packet.timecode.frames * 30 / rate) << c.what;
        }
    }
}

TEST(TimecodeFollower, AStepOutsideTheShowIsDark) {
    struct step_case {
        timecode_step step;
        int64_t plays; // in a show of 10 frames
    };
    for (const step_case &c : std::vector<step_case>{{{true, 3, 0}, -1},
                                                     {{false, 3, 0}, 3},
                                                     {{false, 0, 0}, 0},
                                                     {{false, 9, 0}, 9},
                                                     {{false, 10, 0}, -1},
                                                     {{false, -1, 0}, -1},
                                                     {{false, INT64_MIN, 0}, -1}}) {
        EXPECT_EQ(timecode_step_frame(c.step, 10), c.plays) << c.step.dark << " " << c.step.frame;
    }
    EXPECT_EQ(timecode_step_frame({false, 0, 0}, 0), -1) << "an empty show";
}
} // namespace
