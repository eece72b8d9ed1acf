// The shape figures against cases worked out by hand: a square 0.6 wide at (0.2, 0.2),
// looped, with the beam on it, cutting its corners or 2 % beside it.
#include "beam_trace.h"
#include "shape_figures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using glintraven_scanner::beam_segment;
using glintraven_scanner::shape_figures;
using glintraven_scanner::shape_meter;

namespace {

struct point {
    double t, x, y;
    bool lit = true;
};

// The beam along `route` (points with times), lit or dark, in steps of at most 0.0001.
std::vector<beam_segment> beam_along(const std::vector<point> &route) {
    std::vector<beam_segment> steps;
    for (size_t i = 1; i < route.size(); ++i) {
        const point &a = route[i - 1];
        const point &b = route[i];
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        const int count = std::max(1, static_cast<int>(std::ceil(length / 0.0001)));
        for (int k = 0; k < count; ++k) {
            const double s0 = static_cast<double>(k) / count;
            const double s1 = static_cast<double>(k + 1) / count;
            steps.push_back({a.x + s0 * (b.x - a.x),
                             a.y + s0 * (b.y - a.y),
                             a.x + s1 * (b.x - a.x),
                             a.y + s1 * (b.y - a.y),
                             (b.t - a.t) / count,
                             {b.lit ? 1.0f : 0.0f},
                             a.t + s0 * (b.t - a.t),
                             true});
        }
    }
    return steps;
}

// Both fed in time order, the beam first or the path first: the figures are the same.
shape_figures measure(const std::vector<point> &path, const std::vector<point> &route,
                      bool beam_first = false,
                      const glintraven_scanner::shape_options &options = {}) {
    shape_meter meter(options);
    const std::vector<beam_segment> beam = beam_along(route);
    if (beam_first) {
        for (const beam_segment &s : beam) {
            meter.beam_step(s);
        }
    }
    for (const point &p : path) {
        meter.path_point(p.t, p.x, p.y, p.lit);
    }
    if (!beam_first) {
        for (const beam_segment &s : beam) {
            meter.beam_step(s);
        }
    }
    meter.finish();
    return meter.figures();
}

// Each side of the square takes 1 ms: the whole run lies within the window, and the
// square is closed for every point of it.
constexpr double side_s = 0.001;
constexpr int loops = 3;

// Corner k of the square (A B C D from the lower left, anticlockwise), at its time.
point corner(int k) {
    static const double xs[] = {0.2, 0.8, 0.8, 0.2};
    static const double ys[] = {0.2, 0.2, 0.8, 0.8};
    return {k * side_s, xs[k % 4], ys[k % 4]};
}

std::vector<point> square(double dx = 0, double dy = 0) {
    std::vector<point> points;
    for (int k = 0; k <= 4 * loops; ++k) {
        point p = corner(k);
        p.x += dx;
        p.y += dy;
        points.push_back(p);
    }
    return points;
}

// The square with each corner cut `c` short along both sides; the cut's middle passes
// at the corner's time, and the beam keeps one speed.
std::vector<point> cut_square(double c) {
    const double cut = c * std::sqrt(2.0);
    const double straight = 0.6 - 2 * c;
    const double per_side = straight + cut; // from one cut's middle to the next
    std::vector<point> route;
    for (int k = 0; k < 4 * loops; ++k) {
        const point a = corner(k);
        const point b = corner(k + 1);
        const double ux = (b.x - a.x) / 0.6;
        const double uy = (b.y - a.y) / 0.6;
        const double t = k * side_s;
        const double leave = (cut / 2) / per_side * side_s;
        if (k == 0) {
            // Starting on the first corner's cut, as every side ends on one.
            const point before = corner(3);
            route.push_back(
                {t - leave, a.x + c * (before.x - a.x) / 0.6, a.y + c * (before.y - a.y) / 0.6});
            route.push_back({t + leave, a.x + c * ux, a.y + c * uy});
        }
        route.push_back({t + leave + straight / per_side * side_s, b.x - c * ux, b.y - c * uy});
        const point after = corner(k + 2);
        route.push_back(
            {t + side_s + leave, b.x + c * (after.x - b.x) / 0.6, b.y + c * (after.y - b.y) / 0.6});
    }
    return route;
}

TEST(ShapeFigures, SquareTracedExactly) {
    for (bool beam_first : {false, true}) {
        const shape_figures f = measure(square(), square(), beam_first);
        EXPECT_NEAR(f.lit_seconds, 4 * loops * side_s, 1e-9);
        EXPECT_EQ(f.off_share(), 0);
        EXPECT_NEAR(f.path_length, 4 * loops * 0.6, 1e-9);
        EXPECT_NEAR(f.drawn_share(), 100, 1e-9);
        // Every vertex with a leg either side: all but the first and the last.
        EXPECT_EQ(f.corners, 4u * loops - 1);
        EXPECT_EQ(f.corners_drawn, f.corners);
        EXPECT_GT(f.corner_lit_seconds, 0);
        EXPECT_EQ(f.corner_off_share(), 0);
    }
}

TEST(ShapeFigures, SquareWithItsCornersCut) {
    const double c = 0.05;
    glintraven_scanner::shape_options options;
    options.corner_span_s = 0.0001; // a tenth of a side
    const shape_figures f = measure(square(), cut_square(c), false, options);
    // Off the path: the middle of each cut, where both sides are more than 1 % away,
    // (c - 2 %) of c of its length; the beam keeps one speed over its way, the sides
    // between the cuts and one cut more than sides.
    const double cuts = 4 * loops + 1;
    const double way = 4 * loops * (0.6 - 2 * c) + cuts * c * std::sqrt(2.0);
    EXPECT_NEAR(f.off_share(), 100 * cuts * (c - 0.02) * std::sqrt(2.0) / way, 0.1);
    // Drawn: each side but (c - 1 % * sqrt 2) at either end, where the cut is within 1 %.
    const double missed = 2 * (c - 0.01 * std::sqrt(2.0));
    EXPECT_NEAR(f.drawn_share(), 100 * (0.6 - missed) / 0.6, 0.05);
    // No corner passed: the cut passes each c / sqrt 2 (3.5 %) away.
    EXPECT_EQ(f.corners, 4u * loops - 1);
    EXPECT_EQ(f.corners_drawn, 0u);
    // Within the span of each corner's time the beam covers the span's way on either
    // side of the cut's middle, the off part of the cut among it.
    const double speed = (4 * (0.6 - 2 * c) + 4 * c * std::sqrt(2.0)) / (4 * side_s);
    EXPECT_NEAR(f.corner_off_share(),
                100 * (c - 0.02) * std::sqrt(2.0) / (2 * options.corner_span_s * speed), 0.5);
}

TEST(ShapeFigures, BeamBesideThePathBy2Percent) {
    const shape_figures f = measure(square(), square(0.02, 0));
    // Off: the shifted right and left sides (the left but its 1 % ends beside the lower
    // and upper sides), and the 1 % that the lower and upper sides reach beyond the
    // right side: 1.2 of 2.4 each loop.
    EXPECT_NEAR(f.off_share(), 50, 0.1);
    // Drawn: the lower and upper sides from 1 % after their left end, the right side's
    // 1 % ends: 1.2 of 2.4.
    EXPECT_NEAR(f.drawn_share(), 50, 0.05);
    // Passed: the right corners (B, C: 3 each), not the left ones (D 3, A 2).
    EXPECT_EQ(f.corners, 11u);
    EXPECT_EQ(f.corners_drawn, 6u);
}

TEST(ShapeFigures, EdgeCases) {
    struct test_case {
        const char *name;
        std::vector<point> path, route;
        double off, drawn; // shares, -1: nothing to share
    };
    const std::vector<test_case> cases = {
        {"nothing at all", {}, {}, -1, -1},
        {"all blanked",
         {{0, 0.2, 0.2, false}, {0.01, 0.8, 0.2, false}},
         {{0, 0.2, 0.2, false}, {0.01, 0.8, 0.2, false}},
         -1,
         -1},
        // A point is a path of no length: the beam on it is on the path.
        {"a lit point, the beam on it", {{0, 0.5, 0.5}}, {{0, 0.5, 0.5}, {0.01, 0.5, 0.5}}, 0, -1},
        {"a lit point, the beam 2 % beside it",
         {{0, 0.5, 0.5}},
         {{0, 0.52, 0.5}, {0.01, 0.52, 0.5}},
         100,
         -1},
        // A blanked point breaks the path: the beam lit across the gap is off it.
        {"a blanked point between",
         {{0, 0.2, 0.5}, {0.005, 0.5, 0.5, false}, {0.01, 0.8, 0.5}},
         {{0, 0.2, 0.5}, {0.01, 0.8, 0.5}},
         100 * (0.6 - 0.02) / 0.6,
         -1},
        // The path counts within 25 ms either side: 20 ms late is on it, 40 ms is not.
        {"20 ms late",
         {{0, 0.2, 0.5}, {0.01, 0.8, 0.5}},
         {{0.02, 0.2, 0.5}, {0.03, 0.8, 0.5}},
         0,
         100},
        {"40 ms late",
         {{0, 0.2, 0.5}, {0.01, 0.8, 0.5}},
         {{0.04, 0.2, 0.5}, {0.05, 0.8, 0.5}},
         100,
         0},
    };
    for (const test_case &c : cases) {
        SCOPED_TRACE(c.name);
        const shape_figures f = measure(c.path, c.route);
        EXPECT_NEAR(f.off_share(), c.off, 0.05);
        EXPECT_NEAR(f.drawn_share(), c.drawn, 0.05);
        EXPECT_EQ(f.corners, 0u);
        EXPECT_EQ(f.corners_drawn_share(), -1);
    }
}

// Corners: a turn over 60 degrees between legs of at least 2 units; points nearer than
// that to the vertex are the vertex (a dwell), not legs.
TEST(ShapeFigures, SharpCorners) {
    const double unit = 1.0 / 4095;
    struct test_case {
        const char *name;
        std::vector<point> path;
        uint64_t corners;
    };
    const std::vector<test_case> cases = {
        {"90 degrees", {{0, 0.2, 0.2}, {0.001, 0.5, 0.2}, {0.002, 0.5, 0.5}}, 1},
        {"59 degrees",
         {{0, 0.2, 0.2},
          {0.001, 0.5, 0.2},
          {0.002, 0.5 + 0.3 * std::cos(59 * M_PI / 180), 0.2 + 0.3 * std::sin(59 * M_PI / 180)}},
         0},
        {"61 degrees",
         {{0, 0.2, 0.2},
          {0.001, 0.5, 0.2},
          {0.002, 0.5 + 0.3 * std::cos(61 * M_PI / 180), 0.2 + 0.3 * std::sin(61 * M_PI / 180)}},
         1},
        {"dwell at the vertex",
         {{0, 0.2, 0.2},
          {0.001, 0.5, 0.2},
          {0.0011, 0.5, 0.2},
          {0.0012, 0.5, 0.2 + unit},
          {0.002, 0.5, 0.5}},
         1},
        {"a leg of 1 unit",
         {{0, 0.2, 0.2}, {0.001, 0.2 + unit, 0.2}, {0.002, 0.2 + unit, 0.2 + unit}},
         0},
        {"broken by a blanked point",
         {{0, 0.2, 0.2}, {0.001, 0.5, 0.2}, {0.0015, 0.5, 0.2, false}, {0.002, 0.5, 0.5}},
         0},
    };
    for (const test_case &c : cases) {
        SCOPED_TRACE(c.name);
        const shape_figures f = measure(c.path, c.path);
        EXPECT_EQ(f.corners, c.corners);
        EXPECT_EQ(f.corners_drawn, c.corners);
    }
}

// A run much longer than the window: what is judged stays within it, and the figures
// come out whole at the end.
TEST(ShapeFigures, LongRunIsJudgedAsItGoes) {
    shape_meter meter;
    const double period = 1.0 / 30000;
    int64_t judged_before_end = 0;
    for (int i = 0; i < 300000; ++i) {
        const double t = i * period;
        const double angle = 2 * M_PI * i / 300;
        const double x = 0.5 + 0.3 * std::cos(angle);
        const double y = 0.5 + 0.3 * std::sin(angle);
        meter.path_point(t, x, y, true);
        meter.beam_step({x, y, x, y, period, {1}, t, true});
        judged_before_end = static_cast<int64_t>(meter.figures().lit_seconds / period + 0.5);
    }
    EXPECT_GT(judged_before_end, 300000 - 30000 * 0.03);
    meter.finish();
    EXPECT_NEAR(meter.figures().lit_seconds, 10, 1e-6);
    EXPECT_EQ(meter.figures().off_share(), 0);
}

} // namespace
