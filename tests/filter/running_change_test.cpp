// A profile changed while a stream runs: the next samples follow the new settings, what the
// stream built up is kept (no new dark arrival, the values the colour delay holds kept and
// none played out), and a zone put where the beam is keeps the light off for the lag.
#include "filter_pipeline.h"
#include "filter_test_support.h"

#include <gtest/gtest.h>

using namespace glintraven_filter;

namespace {
// The lines through a pipeline started with `first`, changed to `second` after the first
// `change_at` lines.
struct changed_run {
    bool changed = false;
    std::vector<read_sample> before, after; // the samples written before and after the change
};

changed_run run_changed(const filter_profile &first, const filter_profile &second,
                        const std::vector<std::string> &lines, size_t change_at) {
    filter_pipeline pipeline;
    filter_start(&pipeline, first);
    filter_output out;
    changed_run run;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i == change_at) {
            run.before = samples_of(std::string(out.bytes.data(), out.size));
            out.size = 0;
            run.changed = filter_change_profile(&pipeline, second);
        }
        EXPECT_TRUE(
            filter_line(&pipeline, lines[i].data(), static_cast<uint32_t>(lines[i].size()), &out));
    }
    filter_finish(&pipeline, &out);
    run.after = samples_of(std::string(out.bytes.data(), out.size));
    return run;
}

std::string lit(long x, long y, long a = 4000) {
    return sample_line(x, y, a, 0, 0, 0);
}

std::string lit_pattern(const std::vector<read_sample> &samples) {
    std::string pattern;
    for (const read_sample &s : samples) {
        pattern += s.lit() ? '1' : '0';
    }
    return pattern;
}

TEST(filter_running_change, the_next_samples_follow_the_new_profile_and_the_state_is_kept) {
    filter_profile first;
    first.dac_max = 4000;
    first.mute.push_back({{0.5, 0.5}, {1, 0.5}, {1, 1}, {0.5, 1}}); // far from the samples
    filter_profile turned = first;
    turned.rotate = 90;
    const std::vector<std::string> lines = {"r=30000\n", lit(3000, 2000), lit(3000, 2000),
                                            lit(3000, 2000)};
    // The guard has settled well before: 40 samples first.
    std::vector<std::string> settled = {"r=30000\n"};
    for (int i = 0; i < 40; ++i) {
        settled.push_back(lit(3000, 2000));
    }
    settled.push_back(lit(3000, 2000));
    settled.push_back(lit(3000, 2000));
    const changed_run run = run_changed(first, turned, settled, settled.size() - 2);
    ASSERT_TRUE(run.changed);
    EXPECT_EQ(lit_pattern(run.before).back(), '1');
    // Rotated about the centre: (0.5, 0) to (0, 0.5); lit at once, no arrival added.
    ASSERT_EQ(run.after.size(), 2u);
    EXPECT_EQ(run.after[0].x, 2000);
    EXPECT_EQ(run.after[0].y, 3000);
    EXPECT_EQ(lit_pattern(run.after), "11");

    // Another converter maximum is refused, and the pipeline goes on as it was.
    filter_profile other = first;
    other.dac_max = 4095;
    const changed_run refused = run_changed(first, other, lines, 2);
    EXPECT_FALSE(refused.changed);
    ASSERT_EQ(refused.after.size(), 2u);
    EXPECT_EQ(refused.after[0].x, 3000);
}

TEST(filter_running_change, a_changed_colour_delay_keeps_what_it_holds_and_plays_nothing_out) {
    filter_profile delayed;
    delayed.dac_max = 4000;
    delayed.colour_delay = 2;
    const std::vector<std::string> lines = {"r=30000\n", lit(100, 100, 1), lit(200, 100, 2),
                                            lit(300, 100, 3), lit(400, 100, 4)};
    // The values after the change, in order: a shorter delay drops the oldest it holds, a
    // longer one puts blanked values before them; only the end of input drains.
    const struct {
        uint32_t delay;
        std::vector<long> x, a;
    } cases[] = {
        {0, {300, 400}, {3, 4}},
        {1, {300, 400, 400}, {2, 3, 4}},
        {4, {300, 400, 400, 400, 400, 400}, {0, 0, 1, 2, 3, 4}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.delay);
        filter_profile changed = delayed;
        changed.colour_delay = c.delay;
        const changed_run run = run_changed(delayed, changed, lines, 3);
        ASSERT_TRUE(run.changed);
        ASSERT_EQ(lit_pattern(run.before), "00"); // the first two blanked by the delay
        ASSERT_EQ(run.after.size(), c.x.size());
        for (size_t i = 0; i < c.x.size(); ++i) {
            EXPECT_EQ(run.after[i].x, c.x[i]) << i;
            EXPECT_EQ(run.after[i].a, c.a[i]) << i;
        }
    }
}

TEST(filter_running_change, a_zone_put_where_the_beam_is_keeps_the_light_off_for_the_lag) {
    filter_profile open;
    open.dac_max = 4000;
    open.zone_scanner = 0; // the lag alone: 6 samples at 30000 pps
    filter_profile zoned = open;
    zoned.mute.push_back({{-0.1, -0.1}, {0.1, -0.1}, {0.1, 0.1}, {-0.1, 0.1}});
    std::vector<std::string> lines = {"r=30000\n", lit(2000, 2000), lit(2000, 2000)};
    for (int i = 0; i < 10; ++i) {
        lines.push_back(lit(3500, 3500));
    }
    const changed_run run = run_changed(open, zoned, lines, 2);
    ASSERT_TRUE(run.changed);
    EXPECT_EQ(lit_pattern(run.before), "1");
    // In the zone, the cut at its edge, then dark for the lag after the path left it.
    EXPECT_EQ(lit_pattern(run.after), "000"
                                      "000000"
                                      "1111");
}
} // namespace
