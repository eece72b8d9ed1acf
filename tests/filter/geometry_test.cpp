// The geometry stage against maps computed here by other means: the perspective map solved
// from the four corners by a direct linear solve, and the other steps written out one by one.
#include "filter_pipeline.h"
#include "filter_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

using namespace glintraven_filter;

namespace {
constexpr double max_units = 4095;

// Runs points through the filter with `profile` and compares each with `reference` (a map
// of the normalised field, returning false for a point beyond the perspective's horizon,
// which must come out blanked).
void expect_map(const filter_profile &profile,
                const std::function<bool(double, double, double *, double *)> &reference) {
    std::mt19937 random(12);
    std::uniform_int_distribution<long> coordinate(0, static_cast<long>(max_units));
    std::vector<std::pair<long, long>> points = {{0, 0},    {4095, 0},    {4095, 4095},
                                                 {0, 4095}, {2047, 2048}, {1, 4094}};
    for (int i = 0; i < 300; ++i) {
        points.emplace_back(coordinate(random), coordinate(random));
    }
    std::string input = "r=30000\n";
    for (auto [x, y] : points) {
        input += sample_line(x, y, 4095, 4095, 1, 1);
    }
    std::string output;
    ASSERT_TRUE(filter_text(profile, input, &output));
    std::vector<read_sample> out = samples_of(output);
    ASSERT_EQ(out.size(), points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        double u, v;
        const double point_x = static_cast<double>(points[i].first);
        const double point_y = static_cast<double>(points[i].second);
        if (!reference(2 * point_x / max_units - 1, 2 * point_y / max_units - 1, &u, &v)) {
            EXPECT_FALSE(out[i].lit())
                << "beyond the horizon, lit at " << out[i].x << "," << out[i].y;
            continue;
        }
        const double x = (u + 1) / 2 * max_units, y = (v + 1) / 2 * max_units;
        const bool outside = x < -0.5 || x > max_units + 0.5 || y < -0.5 || y > max_units + 0.5;
        SCOPED_TRACE("point " + std::to_string(points[i].first) + "," +
                     std::to_string(points[i].second) + " expected " + std::to_string(x) + "," +
                     std::to_string(y));
        if (outside) {
            // Clamped onto the edge and blanked.
            EXPECT_EQ(out[i].x, std::lround(std::clamp(x, 0.0, max_units)));
            EXPECT_EQ(out[i].y, std::lround(std::clamp(y, 0.0, max_units)));
            EXPECT_FALSE(out[i].lit());
        } else {
            EXPECT_LE(std::fabs(static_cast<double>(out[i].x) - x), 0.5 + 1e-6);
            EXPECT_LE(std::fabs(static_cast<double>(out[i].y) - y), 0.5 + 1e-6);
            EXPECT_TRUE(out[i].lit());
        }
    }
}

TEST(filter_geometry, corners_follow_the_homography_solved_from_them) {
    const double quads[][8] = {
        {-0.8, -1, 0.8, -1, 0.5, 0.9, -0.5, 0.9},       // keystone, narrower at the top
        {-1, -0.6, 0.9, -1, 1, 1, -0.7, 0.8},           // every corner elsewhere
        {-0.2, -0.9, 0.9, -0.3, 0.3, 0.95, -0.95, 0.2}, // turned about a quarter
        {-1.2, -1.1, 1.3, -1.0, 0.9, 1.4, -0.9, 1.2},   // reaching off the field
        {1, -1, -1, -1, -1, 1, 1, 1},                   // mirrored: clockwise
    };
    for (const auto &quad : quads) {
        filter_profile profile;
        std::copy(quad, quad + 8, profile.corners);
        const std::vector<double> h = solve_homography(quad);
        expect_map(profile, [&h](double u, double v, double *x, double *y) {
            const double w = h[6] * u + h[7] * v + 1;
            *x = (h[0] * u + h[1] * v + h[2]) / w;
            *y = (h[3] * u + h[4] * v + h[5]) / w;
            return w > 0;
        });
    }
}

TEST(filter_geometry, the_steps_apply_in_their_order_before_the_corners) {
    filter_profile profile;
    profile.swap_xy = true;
    profile.invert_x = true;
    profile.scale_x = 0.7;
    profile.scale_y = 1.3;
    profile.rotate = 30;
    profile.offset_x = 0.1;
    profile.offset_y = -0.2;
    const double quad[8] = {-0.9, -1, 0.9, -1, 0.6, 1, -0.6, 1};
    std::copy(quad, quad + 8, profile.corners);
    const std::vector<double> h = solve_homography(quad);
    expect_map(profile, [&h](double u, double v, double *x, double *y) {
        std::swap(u, v);
        u = -u;
        u *= 0.7;
        v *= 1.3;
        const double angle = 30 * M_PI / 180;
        const double ru = u * std::cos(angle) - v * std::sin(angle);
        const double rv = u * std::sin(angle) + v * std::cos(angle);
        u = ru + 0.1;
        v = rv - 0.2;
        const double w = h[6] * u + h[7] * v + 1;
        *x = (h[0] * u + h[1] * v + h[2]) / w;
        *y = (h[3] * u + h[4] * v + h[5]) / w;
        return w > 0;
    });
}

// Pairs of steps whose order changes the result, each on one point worked out by hand (dac_max
// 4000: u = x / 2000 - 1); the other order would give the point in the comment.
TEST(filter_geometry, steps_that_do_not_commute_apply_in_the_documented_order) {
    struct order_case {
        const char *name;
        void (*set)(filter_profile *);
        long x, y;                   // in
        long expected_x, expected_y; // out
    };
    const order_case cases[] = {
        {"swap, then invert-x", [](filter_profile *p) { p->swap_xy = p->invert_x = true; }, 3000,
         2500, 1500, 3000}, // the other way: 2500, 1000
        {"swap, then invert-y", [](filter_profile *p) { p->swap_xy = p->invert_y = true; }, 3000,
         2500, 2500, 1000}, // 1500, 3000
        {"scale, then rotate",
         [](filter_profile *p) {
             p->scale_x = 0.5;
             p->rotate = 90;
         },
         3000, 3000, 1000, 2500}, // 1500, 3000
        {"rotate, then offset",
         [](filter_profile *p) {
             p->rotate = 90;
             p->offset_x = 0.25;
         },
         3000, 2000, 2500, 3000}, // 2000, 3500
        {"scale, then offset",
         [](filter_profile *p) {
             p->scale_x = 2;
             p->offset_x = 0.25;
         },
         2500, 2000, 3500, 2000}, // 4000, 2000
        {"offset, then corners",
         [](filter_profile *p) {
             p->offset_x = 0.5;
             const double left_half[8] = {-1, -1, 0, -1, 0, 1, -1, 1};
             std::copy(left_half, left_half + 8, p->corners);
         },
         2000, 2000, 1500, 2000}, // 2000, 2000
        // The trapezoid takes the centre to where its diagonals cross, (0, 1/3), and the
        // centre line's v to (v + 1/3) / (v / 3 + 1).
        {"a keystone's centre",
         [](filter_profile *p) {
             const double trapezoid[8] = {-1, -1, 1, -1, 0.5, 1, -0.5, 1};
             std::copy(trapezoid, trapezoid + 8, p->corners);
         },
         2000, 2000, 2000, 2667},
        {"invert-y, then the keystone",
         [](filter_profile *p) {
             p->invert_y = true;
             const double trapezoid[8] = {-1, -1, 1, -1, 0.5, 1, -0.5, 1};
             std::copy(trapezoid, trapezoid + 8, p->corners);
         },
         2000, 3000, 2000, 1600}, // 2000, 571
    };
    for (const order_case &c : cases) {
        filter_profile profile;
        profile.dac_max = 4000;
        c.set(&profile);
        std::string output;
        ASSERT_TRUE(filter_text(profile, sample_line(c.x, c.y, 4000, 4000, 1, 1), &output));
        const std::vector<read_sample> out = samples_of(output);
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(out[0].x, c.expected_x) << c.name;
        EXPECT_EQ(out[0].y, c.expected_y) << c.name;
        EXPECT_TRUE(out[0].lit()) << c.name;
    }
}

TEST(filter_geometry, points_scaled_beyond_a_steep_perspective_are_blanked) {
    // The top of the field squeezed to a tenth and the picture scaled up four times: the
    // upper points go past the perspective's horizon.
    filter_profile profile;
    profile.scale_x = 4;
    profile.scale_y = 4;
    const double quad[8] = {-1, -1, 1, -1, 0.05, 1, -0.05, 1};
    std::copy(quad, quad + 8, profile.corners);
    const std::vector<double> h = solve_homography(quad);
    int beyond = 0;
    expect_map(profile, [&](double u, double v, double *x, double *y) {
        u *= 4;
        v *= 4;
        const double w = h[6] * u + h[7] * v + 1;
        *x = (h[0] * u + h[1] * v + h[2]) / w;
        *y = (h[3] * u + h[4] * v + h[5]) / w;
        beyond += w > 0 ? 0 : 1;
        return w > 0;
    });
    EXPECT_GT(beyond, 20);
}

TEST(filter_geometry, quarter_turns_and_flips_keep_every_unit) {
    struct turn_case {
        double rotate;
        bool invert_y;
        long x, y, expected_x, expected_y;
    };
    const turn_case cases[] = {
        {90, false, 4095, 2000, 2095, 4095}, // right edge to the top
        {-90, false, 4095, 2000, 2000, 0},   // right edge to the bottom
        {180, false, 100, 200, 3995, 3895},  {0, true, 100, 200, 100, 3895},
        {450, false, 0, 0, 4095, 0},
    };
    for (const turn_case &c : cases) {
        filter_profile profile;
        profile.rotate = c.rotate;
        profile.invert_y = c.invert_y;
        std::string output;
        ASSERT_TRUE(filter_text(profile, sample_line(c.x, c.y, 4095, 4095, 1, 1), &output));
        std::vector<read_sample> out = samples_of(output);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].x, c.expected_x) << c.rotate;
        EXPECT_EQ(out[0].y, c.expected_y) << c.rotate;
    }
}
} // namespace
