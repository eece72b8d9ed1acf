// Timecode to frame counts and show frames. The reference for drop frame is a count made
// here by stepping through every label of a day the way a drop-frame clock does.
#include "timecode_frames.h"
#include "timecode_labels.h"

#include <gtest/gtest.h>

namespace {
TEST(Timecode, CountsEveryLabelOfADayInOrderAtEveryRate) {
    for (timecode_rate rate : {timecode_rate::film, timecode_rate::ebu, timecode_rate::drop_frame,
                               timecode_rate::smpte}) {
        timecode_value v;
        int64_t expected = 0;
        while (v.hours < 24) {
            ASSERT_EQ(timecode_frame_count(v, rate), expected) << timecode_text(v);
            v = next_label(v, rate);
            ++expected;
        }
        // A day of drop frame labels: 2.6 frames short of 24 h at 30000/1001 a second.
        if (rate == timecode_rate::drop_frame) {
            EXPECT_EQ(expected, 2589408);
        }
    }
}

TEST(Timecode, DropFrameSkipsTwoLabelsEachMinuteButEveryTenth) {
    const struct {
        timecode_value value;
        bool valid;
        int64_t count;
    } cases[] = {
        {{0, 0, 59, 29}, true, 1799}, {{0, 1, 0, 0}, false, 0},     {{0, 1, 0, 1}, false, 0},
        {{0, 1, 0, 2}, true, 1800},   {{0, 10, 0, 0}, true, 17982}, {{1, 0, 0, 0}, true, 107892},
        {{0, 1, 1, 0}, true, 1828},   {{0, 0, 0, 30}, false, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(timecode_valid(c.value, timecode_rate::drop_frame), c.valid)
            << timecode_text(c.value);
        if (c.valid) {
            EXPECT_EQ(timecode_frame_count(c.value, timecode_rate::drop_frame), c.count)
                << timecode_text(c.value);
        }
    }
    EXPECT_FALSE(timecode_valid({0, 0, 0, 24}, timecode_rate::film));
    EXPECT_FALSE(timecode_valid({0, 0, 0, 25}, timecode_rate::ebu));
    EXPECT_TRUE(timecode_valid({0, 1, 0, 0}, timecode_rate::smpte));
}

TEST(Timecode, ShowFrameIsTheTimeSinceTheStartTimesTheShowRate) {
    const timecode_value start = {1, 0, 0, 0};
    const struct {
        timecode_rate rate;
        timecode_value now;
        double fps;
        int64_t frame;
    } cases[] = {
        {timecode_rate::ebu, {1, 0, 0, 0}, 25, 0},
        {timecode_rate::ebu, {1, 0, 0, 24}, 25, 24},
        {timecode_rate::ebu, {1, 0, 1, 0}, 25, 25},
        {timecode_rate::ebu, {1, 0, 1, 0}, 50, 50},
        {timecode_rate::ebu, {1, 0, 0, 1}, 10, 0},    // 0.04 s
        {timecode_rate::ebu, {1, 0, 0, 3}, 10, 1},    // 0.12 s
        {timecode_rate::film, {1, 0, 0, 12}, 30, 15}, // 0.5 s
        {timecode_rate::smpte, {1, 0, 0, 10}, 30, 10},
        {timecode_rate::ebu, {0, 59, 59, 24}, 25, -1},
        // Drop frame: 10 minutes of labels are 17982 frames of 1001/30000 s, 599.9994 s,
        // where counting 30 labels a second would make 600 s.
        {timecode_rate::drop_frame, {1, 10, 0, 0}, 30, 17999},
        {timecode_rate::drop_frame, {1, 10, 0, 0}, 25, 14999},
        {timecode_rate::drop_frame, {1, 10, 0, 0}, 1, 599},
        {timecode_rate::drop_frame, {1, 0, 0, 2}, 30000, 2002},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(timecode_show_frame(c.now, start, c.rate, c.fps), c.frame)
            << timecode_text(c.now) << " at " << c.fps;
    }
    // Equal rates follow frame for frame over an hour.
    timecode_value v = start;
    for (int64_t frame = 0; frame < 25 * 3600; ++frame, v = next_label(v, timecode_rate::ebu)) {
        ASSERT_EQ(timecode_show_frame(v, start, timecode_rate::ebu, 25), frame);
    }
}

TEST(Timecode, ReadsTheStartText) {
    timecode_value v;
    ASSERT_TRUE(parse_timecode_text("01:02:03:04", &v));
    EXPECT_EQ(timecode_text(v), "01:02:03:04");
    EXPECT_TRUE(parse_timecode_text("00:01:00;02", &v));
    for (const char *bad :
         {"1:02:03:04", "01:02:03", "01:02:03:04x", "24:00:00:00", "00:60:00:00", "00:00:00:30",
          "01-02-03-04", "", " 1:02:03:04", "+1:02:03:04", "01: 2:03:04", "01:02:03:+4"}) {
        EXPECT_FALSE(parse_timecode_text(bad, &v)) << bad;
    }
}
} // namespace
