// The safety stage: samples on, inside and outside the edges of a mute zone and the window,
// lit moves cut at the edges (checked by walking each move in small steps), random walks
// that must never light where they may not, and the dwell limit.
#include "filter_pipeline.h"
#include "filter_test_support.h"
#include "profile_toml.h"

#include <gtest/gtest.h>

#include <random>

using namespace glintraven_filter;

namespace {
// With dac_max 4000, u = -0.5 is x = 1000 exactly: the edges fall on whole units.
constexpr uint32_t max_units = 4000;

// The cuts at the commanded edges alone: the zones held for the beam have tests of their
// own (beam_guard_test).
filter_profile commanded_edges_only() {
    filter_profile profile;
    profile.dac_max = max_units;
    profile.zone_lag = 0;
    profile.zone_margin = 0;
    profile.zone_scanner = 0;
    return profile;
}

filter_profile zoned_profile(bool mute, bool window) {
    filter_profile profile = commanded_edges_only();
    if (mute) {
        profile.mute.push_back({{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}});
    }
    if (window) {
        profile.has_window = true;
        profile.window = {{-0.75, -0.75}, {0.75, -0.75}, {0.75, 0.75}, {-0.75, 0.75}};
    }
    return profile;
}

std::string lit_line(long x, long y) {
    return sample_line(x, y, 4000, 4000, 1, 1);
}
std::string repeated(const std::string &line, int times) {
    std::string lines;
    for (int i = 0; i < times; ++i) {
        lines += line;
    }
    return lines;
}

std::string dark_line(long x, long y) {
    return sample_line(x, y, 0, 0, 0, 0);
}

TEST(filter_safety, samples_on_inside_and_outside_the_edges) {
    struct point_case {
        const char *name;
        bool mute, window;
        long x, y;
        long out_x, out_y;
        bool lit;
    };
    const point_case cases[] = {
        {"mute: on the left edge", true, false, 1000, 2000, 1000, 2000, false},
        {"mute: inside", true, false, 2000, 2000, 2000, 2000, false},
        {"mute: on a corner", true, false, 3000, 3000, 3000, 3000, false},
        {"mute: one unit outside", true, false, 999, 2000, 999, 2000, true},
        {"mute: beside a corner", true, false, 3001, 3000, 3001, 3000, true},
        {"window: on the edge", false, true, 500, 2000, 500, 2000, true},
        {"window: on a corner", false, true, 3500, 3500, 3500, 3500, true},
        {"window: inside", false, true, 2000, 600, 2000, 600, true},
        {"window: one unit outside", false, true, 499, 2000, 500, 2000, false},
        {"window: field corner", false, true, 0, 0, 500, 500, false},
        {"window: above and right", false, true, 4000, 3600, 3500, 3500, false},
        {"both: inside the window, in the zone", true, true, 1500, 1500, 1500, 1500, false},
    };
    for (const point_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        ASSERT_TRUE(filter_text(zoned_profile(c.mute, c.window), lit_line(c.x, c.y), &out));
        std::vector<read_sample> samples = samples_of(out);
        ASSERT_FALSE(samples.empty());
        const read_sample &s = samples.back();
        EXPECT_EQ(s.x, c.out_x);
        EXPECT_EQ(s.y, c.out_y);
        EXPECT_EQ(s.lit(), c.lit);
        if (s.lit()) { // the first lit sample is reached dark: the beam's start is not known
            ASSERT_EQ(samples.size(), 2u);
            EXPECT_FALSE(samples[0].lit());
            EXPECT_EQ(samples[0].x, s.x);
        }
    }
}

bool lit_near(const std::vector<read_sample> &samples, long x, long y, long within) {
    for (const read_sample &s : samples) {
        if (s.lit() && std::labs(s.x - x) <= within && std::labs(s.y - y) <= within) {
            return true;
        }
    }
    return false;
}

TEST(filter_safety, lit_moves_are_cut_dark_across_a_mute_zone) {
    const unit_rectangle zone = field_rectangle(-0.5, -0.5, 0.5, 0.5, max_units);
    struct move_case {
        const char *name;
        std::string stream;
        std::vector<std::pair<long, long>> lit_ends; // light kept up to the edges here
    };
    const move_case cases[] = {
        {"straight across",
         lit_line(200, 2000) + lit_line(3800, 2000),
         {{999, 2000}, {3001, 2000}, {3800, 2000}}},
        {"through a corner only",
         lit_line(0, 2000) + lit_line(2000, 0),
         {{999, 1001}, {1001, 999}, {2000, 0}}},
        {"in and out on a slant", lit_line(100, 500) + lit_line(3900, 3700), {{3900, 3700}}},
        {"into the zone and stopping there",
         lit_line(200, 2000) + lit_line(2000, 2000),
         {{999, 2000}}},
        {"out of the zone", dark_line(2000, 2000) + lit_line(3800, 2000), {{3001, 2000}}},
        {"lit start, dark end", lit_line(200, 2000) + dark_line(3800, 2000), {{200, 2000}}},
        {"along the edge", lit_line(1000, 500) + lit_line(1000, 3500), {{1000, 500}}},
        {"twice across",
         lit_line(200, 2000) + lit_line(3800, 2000) + lit_line(2000, 3800) + lit_line(2000, 200),
         {{2000, 3001}, {2000, 999}, {2000, 200}}},
    };
    for (const move_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        ASSERT_TRUE(filter_text(zoned_profile(true, false), c.stream, &out));
        std::vector<read_sample> samples = samples_of(out);
        EXPECT_EQ(light_violation(samples, {zone}), "") << out;
        for (auto [x, y] : c.lit_ends) {
            EXPECT_TRUE(lit_near(samples, x, y, 3)) << "no light near " << x << "," << y << "\n"
                                                    << out;
        }
    }
}

TEST(filter_safety, lit_moves_that_leave_the_window_stay_lit_up_to_its_edge) {
    const unit_rectangle window = field_rectangle(-0.75, -0.75, 0.75, 0.75, max_units);
    struct move_case {
        const char *name;
        std::string stream;
        std::vector<std::pair<long, long>> lit; // light kept up to or from the edges here
    };
    const move_case cases[] = {
        {"out of it", lit_line(2000, 2000) + lit_line(3900, 2000), {{2000, 2000}, {3499, 2000}}},
        {"out on a slant",
         lit_line(2000, 2000) + lit_line(3900, 3000),
         {{2000, 2000}, {3499, 2789}}},
        {"into it", lit_line(100, 2000) + lit_line(2000, 2000), {{500, 2000}, {2000, 2000}}},
        {"across it", lit_line(100, 2000) + lit_line(3900, 2000), {{500, 2000}, {3499, 2000}}},
        {"out and back",
         lit_line(2500, 2000) + lit_line(3900, 2000) + lit_line(2500, 2000),
         {{3499, 2000}, {2500, 2000}}},
    };
    for (const move_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        ASSERT_TRUE(filter_text(zoned_profile(false, true), c.stream, &out));
        std::vector<read_sample> samples = samples_of(out);
        EXPECT_EQ(light_violation(samples, {}, &window), "") << out;
        for (auto [x, y] : c.lit) {
            EXPECT_TRUE(lit_near(samples, x, y, 3)) << "no light near " << x << "," << y << "\n"
                                                    << out;
        }
    }
}

TEST(filter_safety, random_walks_never_light_in_a_zone_or_outside_the_window) {
    std::mt19937 random(7);
    std::uniform_int_distribution<long> coordinate(0, max_units);
    std::uniform_int_distribution<int> coin(0, 3);
    for (int walk = 0; walk < 40; ++walk) {
        filter_profile profile = zoned_profile(true, true);
        profile.mute.push_back({{0.6, -0.9}, {0.9, -0.9}, {0.9, 0.9}, {0.6, 0.9}});
        profile.colour_delay = static_cast<uint32_t>(walk % 3);
        profile.max_step = walk % 2 ? 300 : 0;
        profile.rotate = walk * 7.0;
        std::string input = "r=30000\n";
        for (int i = 0; i < 200; ++i) {
            const long x = coordinate(random), y = coordinate(random);
            input += coin(random) ? lit_line(x, y) : dark_line(x, y);
            if (i % 50 == 49) {
                input += "f\n";
            }
        }
        std::string out;
        ASSERT_TRUE(filter_text(profile, input, &out));
        const unit_rectangle window = field_rectangle(-0.75, -0.75, 0.75, 0.75, max_units);
        ASSERT_EQ(light_violation(samples_of(out),
                                  {field_rectangle(-0.5, -0.5, 0.5, 0.5, max_units),
                                   field_rectangle(0.6, -0.9, 0.9, 0.9, max_units)},
                                  &window),
                  "")
            << "walk " << walk;
    }
}

TEST(filter_safety, a_polygon_window_cuts_moves_that_leave_it) {
    // An L: the move from the bottom-right arm to the top-left arm leaves it.
    filter_profile profile = commanded_edges_only();
    std::string message;
    ASSERT_TRUE(read_profile_text("window = [[-1, -1], [1, -1], [1, 0], [0, 0], [0, 1], [-1, 1]]\n",
                                  "l.toml", &profile, &message))
        << message;
    std::string out;
    ASSERT_TRUE(filter_text(profile, lit_line(3800, 200) + lit_line(200, 3800), &out));
    std::vector<read_sample> samples = samples_of(out);
    // Outside the L is its missing quarter, x > 2000 and y > 2000.
    EXPECT_EQ(light_violation(samples, {{2000.0 + 1e-9, 2000.0 + 1e-9, 4000, 4000}}), "") << out;
    EXPECT_TRUE(lit_near(samples, 200, 3800, 0));

    // A sample in the missing quarter goes onto the nearest edge of the L, dark.
    out.clear();
    ASSERT_TRUE(filter_text(profile, lit_line(3000, 2400), &out));
    samples = samples_of(out);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].x, 3000);
    EXPECT_EQ(samples[0].y, 2000);
    EXPECT_FALSE(samples[0].lit());
}

TEST(filter_safety, a_static_beam_is_blanked_after_the_dwell_limit) {
    filter_profile profile;
    profile.dwell_limit = 1; // ms: 10 samples at 10000 pps
    profile.dwell_radius = 5;
    std::string input = "r=10000\n";
    for (int i = 0; i < 14; ++i) {
        input += lit_line(100 + i % 3, 100); // jitter within the radius
    }
    input += lit_line(110, 100);  // leaves the radius: a new run
    input += dark_line(110, 100); // a dark sample ends a run
    for (int i = 0; i < 11; ++i) {
        input += lit_line(110, 100);
    }
    std::string out;
    ASSERT_TRUE(filter_text(profile, input, &out));
    std::vector<read_sample> samples = samples_of(out);
    ASSERT_EQ(samples.size(), 1u + 14 + 1 + 1 + 11); // the dark arrival first
    std::string lit;
    for (const read_sample &s : samples) {
        lit += s.lit() ? '1' : '0';
    }
    EXPECT_EQ(lit, "0"
                   "1111111111"
                   "0000"
                   "1"
                   "0"
                   "1111111111"
                   "0");
}

TEST(filter_safety, the_dwell_limit_counts_a_run_in_time_across_rate_changes) {
    // A 10 ms limit: 8 ms at 1000 pps, then 2 ms more is 20 samples at 10000 pps (counted in
    // samples at the new rate, the run would last another 92).
    struct rate_case {
        const char *name;
        std::string stream;
        std::string lit;
    };
    const rate_case cases[] = {
        {"faster",
         "r=1000\n" + repeated(lit_line(100, 100), 8) + "r=10000\n" +
             repeated(lit_line(100, 100), 30),
         "0" + std::string(28, '1') + std::string(10, '0')},
        {"slower",
         "r=10000\n" + repeated(lit_line(100, 100), 95) + "r=1000\n" +
             repeated(lit_line(100, 100), 3),
         "0" + std::string(95, '1') + "000"},
        {"a new run after it",
         "r=1000\n" + repeated(lit_line(100, 100), 8) + "r=10000\n" +
             repeated(lit_line(100, 100), 20) + lit_line(200, 100) +
             repeated(lit_line(200, 100), 99),
         "0" + std::string(128, '1')},
    };
    filter_profile profile;
    profile.dwell_limit = 10;
    profile.dwell_radius = 5;
    for (const rate_case &c : cases) {
        std::string out;
        ASSERT_TRUE(filter_text(profile, c.stream, &out));
        std::string lit;
        for (const read_sample &s : samples_of(out)) {
            lit += s.lit() ? '1' : '0';
        }
        EXPECT_EQ(lit, c.lit) << c.name;
    }
}
} // namespace
