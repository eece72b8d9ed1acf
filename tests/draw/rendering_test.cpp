// The renderer's parameters on small drawings: lit steps, corner and end dwell, blanked
// waits and steps around jumps, the loop back, and the drawing order against a
// brute-force nearest-first search and the file's order.
#include "frame_renderer.h"

#include <gtest/gtest.h>

#include <random>

using namespace glintraven_draw;

namespace {
stroke square_stroke(double low, double high) {
    return {{{low, low}, {high, low}, {high, high}, {low, high}, {low, low}}, true, 255};
}

// The runs of equal consecutive points: (point, level, count).
struct run {
    point2 at;
    uint32_t level;
    size_t count;
};

std::vector<run> runs_of(const std::vector<frame_point> &points) {
    std::vector<run> runs;
    for (const frame_point &p : points) {
        point2 at{p.x, p.y};
        if (!runs.empty() && runs.back().at == at && runs.back().level == p.level) {
            ++runs.back().count;
        } else {
            runs.push_back({at, p.level, 1});
        }
    }
    return runs;
}

TEST(rendering, a_square_dwells_at_its_corners_and_waits_around_its_jump) {
    drawing picture;
    picture.strokes.push_back(square_stroke(0.2, 0.8));
    render_settings settings; // the defaults
    rendered_frame frame;
    std::string message;
    ASSERT_TRUE(render_frame(picture, settings, &frame, &message));
    std::vector<run> runs = runs_of(frame.points);
    // Blanked wait at the start, the start lit 1 + start_dwell times.
    ASSERT_GE(runs.size(), 4u);
    EXPECT_EQ(runs[0].level, 0u);
    EXPECT_EQ(runs[0].count, settings.blank_wait);
    EXPECT_EQ(runs[0].at, (point2{0.2, 0.2}));
    EXPECT_EQ(runs[1].count, 1 + settings.start_dwell);
    // The three inner corners: 1 + corner_dwell each, lit.
    for (point2 corner : {point2{0.8, 0.2}, point2{0.8, 0.8}, point2{0.2, 0.8}}) {
        auto found = std::find_if(runs.begin(), runs.end(),
                                  [corner](const run &r) { return r.at == corner; });
        ASSERT_NE(found, runs.end());
        EXPECT_EQ(found->count, 1 + settings.corner_dwell);
        EXPECT_EQ(found->level, 255u);
    }
    // The end: lit 1 + end_dwell, then the blanked wait; the move back is 0 long here,
    // one blanked point on the first point: the frame ends blanked where it began.
    const run &end = runs[runs.size() - 2];
    EXPECT_EQ(end.level, 255u);
    EXPECT_EQ(end.count, 1 + settings.end_dwell);
    EXPECT_EQ(runs.back().level, 0u);
    EXPECT_EQ(runs.back().count, settings.blank_wait + 1);
    EXPECT_EQ(runs.back().at, (point2{0.2, 0.2}));
    // Lit steps no longer than the lit step; its default, 0.02 normalised units, is 0.01
    // of this 0..1 field: 0.6 / 0.01 = 60 steps a side.
    size_t lit = 0;
    for (size_t i = 1; i < frame.points.size(); ++i) {
        point2 a{frame.points[i - 1].x, frame.points[i - 1].y};
        point2 b{frame.points[i].x, frame.points[i].y};
        if (frame.points[i].level != 0) {
            ++lit;
            EXPECT_LE(distance(a, b), settings.on_step + 1e-12);
        }
    }
    EXPECT_EQ(lit,
              4 * 60 + 3 * settings.corner_dwell + 1 + settings.start_dwell + settings.end_dwell);
    EXPECT_NEAR(frame.lit_length, 2.4, 1e-12);
    EXPECT_NEAR(frame.blanked_length, 0, 1e-12);
}

TEST(rendering, jumps_are_blanked_waited_and_stepped) {
    drawing picture;
    picture.strokes.push_back({{{0.1, 0.1}, {0.2, 0.1}}, false, 255});
    picture.strokes.push_back({{{0.9, 0.1}, {0.9, 0.2}}, false, 128});
    render_settings settings;
    settings.blank_wait = 5;
    settings.off_step = 0.1;
    settings.reorder = false;
    rendered_frame frame;
    std::string message;
    ASSERT_TRUE(render_frame(picture, settings, &frame, &message));
    std::vector<run> runs = runs_of(frame.points);
    // After the first stroke's end: 5 blanked points there, then blanked steps of at most
    // 0.1 to the second stroke's start, 5 more there, and its own lit level.
    auto end = std::find_if(runs.begin(), runs.end(), [](const run &r) {
        return r.at == point2{0.2, 0.1} && r.level == 0;
    });
    ASSERT_NE(end, runs.end());
    EXPECT_EQ(end->count, 5u);
    point2 previous = end->at;
    auto step = end + 1;
    for (; step != runs.end() && !(step->at == point2{0.9, 0.1}); ++step) {
        EXPECT_EQ(step->level, 0u);
        EXPECT_EQ(step->count, 1u);
        EXPECT_LE(distance(previous, step->at), 0.1 + 1e-12);
        previous = step->at;
    }
    ASSERT_NE(step, runs.end());
    EXPECT_EQ(step->level, 0u);
    EXPECT_EQ(step->count, 1u + 5u); // the jump's last step lands there, then the wait
    EXPECT_EQ((step + 1)->level, 128u);
    EXPECT_NEAR(frame.blanked_length, 0.7 + std::hypot(0.8, 0.1), 1e-12);
    // A smooth curve dwells nowhere but at its ends.
    drawing arc;
    stroke curve{{}, false, 255};
    for (int i = 0; i <= 40; ++i) {
        curve.points.push_back({0.5 + 0.3 * std::cos(i * 0.05), 0.5 + 0.3 * std::sin(i * 0.05)});
    }
    arc.strokes.push_back(curve);
    ASSERT_TRUE(render_frame(arc, settings, &frame, &message));
    for (const run &r : runs_of(frame.points)) {
        if (r.level != 0 && r.count > 1) {
            EXPECT_TRUE(r.at == curve.points.front() || r.at == curve.points.back());
        }
    }
}

// Nearest first, the slow and obvious way.
std::vector<stroke_visit> brute_force_order(const drawing &picture) {
    std::vector<stroke_visit> order{{0, false}};
    std::vector<bool> used(picture.strokes.size(), false);
    used[0] = true;
    point2 at = picture.strokes[0].points.back();
    while (order.size() < picture.strokes.size()) {
        double best = 1e300;
        stroke_visit chosen{0, false};
        for (size_t i = 0; i < picture.strokes.size(); ++i) {
            if (used[i]) {
                continue;
            }
            const auto &points = picture.strokes[i].points;
            for (bool reversed : {false, true}) {
                double d = distance(at, reversed ? points.back() : points.front());
                if (d < best) {
                    best = d;
                    chosen = {i, reversed};
                }
            }
        }
        used[chosen.index] = true;
        order.push_back(chosen);
        const auto &points = picture.strokes[chosen.index].points;
        at = chosen.reversed ? points.front() : points.back();
    }
    return order;
}

TEST(rendering, the_kept_order_is_nearest_first_and_never_travels_further) {
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> place(0, 1);
    // Even trials spread the strokes over the field; odd ones put all but the first in
    // a small corner on a coarse grid of places, so that many ends coincide (ties) and
    // the first stroke's end is far from all of them.
    for (size_t trial = 0; trial < 40; ++trial) {
        drawing picture;
        size_t count = 1 + trial * 7;
        const bool clustered = trial % 2 == 1;
        for (size_t i = 0; i < count; ++i) {
            point2 a{place(random), place(random)};
            point2 b{std::clamp(a.x + (place(random) - 0.5) * 0.3, 0.0, 1.0),
                     std::clamp(a.y + (place(random) - 0.5) * 0.3, 0.0, 1.0)};
            if (clustered && i > 0) {
                auto coarse = [&] { return 0.9 + 0.01 * std::floor(place(random) * 5); };
                a = {coarse(), coarse()};
                b = {coarse(), coarse()};
                if (a == b) {
                    b.x += 0.001;
                }
            }
            picture.strokes.push_back({{a, b}, false, 255});
        }
        std::vector<stroke_visit> nearest = nearest_first_order(picture);
        std::vector<stroke_visit> expected = brute_force_order(picture);
        ASSERT_EQ(nearest.size(), expected.size());
        EXPECT_NEAR(blanked_travel(picture, nearest), blanked_travel(picture, expected), 1e-9)
            << "trial " << trial;
        rendered_frame frame;
        std::string message;
        ASSERT_TRUE(render_frame(picture, {}, &frame, &message));
        EXPECT_LE(frame.blanked_length, frame.file_order_travel + 1e-12) << "trial " << trial;
        EXPECT_NEAR(frame.blanked_length, blanked_travel(picture, frame.order), 1e-9);
        std::vector<bool> seen(count, false);
        for (stroke_visit visit : frame.order) {
            EXPECT_FALSE(seen[visit.index]);
            seen[visit.index] = true;
        }
    }
    // A drawing whose file order is already the best: the file's order is kept.
    drawing row;
    for (int i = 0; i < 5; ++i) {
        row.strokes.push_back({{{0.1 + 0.2 * i, 0.5}, {0.2 + 0.2 * i, 0.5}}, false, 255});
    }
    row.strokes.push_back({{{0.95, 0.9}, {0.05, 0.9}}, false, 255});
    rendered_frame frame;
    std::string message;
    ASSERT_TRUE(render_frame(row, {}, &frame, &message));
    EXPECT_LE(frame.blanked_length, frame.file_order_travel);
}

// A closed stroke is entered at its vertex nearest to the beam: the far corner a file
// starts a square at is passed over for the near one, and the loop drawn whole from it;
// the first square likewise from the corner nearest the last one's end.
TEST(rendering, closed_strokes_start_at_their_vertex_nearest_the_beam) {
    drawing picture;
    picture.strokes.push_back(square_stroke(0.1, 0.3));
    picture.strokes.push_back(
        {{{0.7, 0.7}, {0.5, 0.7}, {0.5, 0.5}, {0.7, 0.5}, {0.7, 0.7}}, true, 255});
    for (bool reorder : {false, true}) {
        render_settings settings;
        settings.reorder = reorder;
        rendered_frame frame;
        std::string message;
        ASSERT_TRUE(render_frame(picture, settings, &frame, &message));
        EXPECT_NEAR(frame.blanked_length, 2 * std::hypot(0.2, 0.2), 1e-12) << reorder;
        EXPECT_EQ(frame.points.front().x, 0.3);
        EXPECT_EQ(frame.points.front().y, 0.3);
        EXPECT_NEAR(frame.lit_length, 0.8 + 0.8, 1e-12);
        // The second square's first lit run: its near corner, dwelling.
        std::vector<run> runs = runs_of(frame.points);
        auto entered = std::find_if(runs.begin() + 1, runs.end(),
                                    [](const run &r) { return r.level != 0 && r.at.x > 0.4; });
        ASSERT_NE(entered, runs.end());
        EXPECT_EQ(entered->at, (point2{0.5, 0.5})) << reorder;
        EXPECT_EQ(entered->count, 1 + settings.start_dwell);
        // Each of its corners is passed: the old start now a corner too.
        for (point2 corner : {point2{0.7, 0.7}, point2{0.5, 0.7}, point2{0.7, 0.5}}) {
            EXPECT_NE(std::find_if(runs.begin(), runs.end(),
                                   [corner](const run &r) { return r.at == corner && r.level; }),
                      runs.end());
        }
    }
}

// The points counted before ordering are the frame's but for the blanked jumps' extra
// steps and, far from the limit, the corners' dwell; exactly the frame's when no jump is
// longer than a blanked step and no vertex a corner (a corner angle of 180).
TEST(rendering, the_points_counted_before_ordering_are_those_of_the_frame) {
    std::mt19937 random(99);
    std::uniform_real_distribution<double> place(0.4, 0.6);
    render_settings settings;
    settings.off_step = 1; // every jump one blanked point
    settings.corner_angle = 180;
    for (int trial = 0; trial < 10; ++trial) {
        drawing picture;
        for (int i = 0; i < 1 + trial; ++i) {
            stroke s{{}, false, 255};
            for (int j = 0; j < 2 + trial % 4; ++j) {
                s.points.push_back({place(random), place(random)});
            }
            picture.strokes.push_back(s);
        }
        rendered_frame frame;
        std::string message;
        ASSERT_TRUE(render_frame(picture, settings, &frame, &message));
        EXPECT_EQ(frame_points_at_least(picture, settings),
                  static_cast<double>(frame.points.size()))
            << "trial " << trial;
        render_settings short_jumps = settings;
        short_jumps.off_step = 0.001;
        ASSERT_TRUE(render_frame(picture, short_jumps, &frame, &message));
        EXPECT_LE(frame_points_at_least(picture, short_jumps),
                  static_cast<double>(frame.points.size()));
    }
}

TEST(rendering, a_frame_too_large_is_refused) {
    drawing picture;
    picture.strokes.push_back({{{0, 0}, {1, 1}}, false, 255});
    render_settings settings;
    settings.on_step = 1e-7;
    rendered_frame frame;
    std::string message;
    EXPECT_FALSE(render_frame(picture, settings, &frame, &message));
    EXPECT_EQ(message, "the frame would have more than 2000000 points");
    // Many strokes whose order-independent points alone are too many: refused too (and
    // before any ordering).
    drawing many;
    for (int i = 0; i < 100000; ++i) {
        many.strokes.push_back({{{0.5, 0.5}, {0.5001, 0.5}}, false, 255});
    }
    EXPECT_FALSE(render_frame(many, {}, &frame, &message));
    EXPECT_EQ(message, "the frame would have more than 2000000 points");
    EXPECT_TRUE(frame.points.empty());
}
} // namespace
