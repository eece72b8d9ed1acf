// The scan optimiser's rules on small paths made here, through the stages' point interface:
// a square's corners dwell, a jump settles dark and longer for a longer jump, a colour change
// keeps its place, a blanked gap stays dark, the frame's end drains it; extreme ratings and
// rates stay bounded, and a corner's dwell never trips the dwell limit. Then a table of
// content x rating on the scanner model: the shape figures within their bounds.
#include "filter_pipeline.h"
#include "optimiser_judge.h"
#include "stream_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using namespace glintraven_filter;
using glintraven_stream::stream_sample;

namespace {

struct collected final : sample_sink {
    std::vector<stream_sample> samples;
    std::vector<size_t> ends;
    void sample(const stream_sample &sample) override { samples.push_back(sample); }
    void frame_end() override { ends.push_back(samples.size()); }
};

stream_sample point(uint32_t x, uint32_t y, uint32_t a = 4095) {
    stream_sample s{};
    s.x = x;
    s.y = y;
    s.a = a;
    s.b = a;
    s.c = s.d = a > 0 ? 1 : 0;
    return s;
}

collected optimised(const std::vector<stream_sample> &content, uint32_t rating = 30000,
                    uint32_t rate = 30000, double dwell_limit = 0) {
    filter_profile profile;
    profile.optimise = rating;
    profile.dwell_limit = dwell_limit;
    filter_pipeline pipeline;
    filter_start(&pipeline, profile);
    filter_set_rate(&pipeline, rate);
    collected out;
    for (const stream_sample &s : content) {
        EXPECT_TRUE(filter_sample(&pipeline, s, &out));
    }
    filter_frame_end(&pipeline, &out);
    return out;
}

size_t copies_at(const collected &out, const stream_sample &s, bool lit) {
    size_t count = 0;
    for (const stream_sample &o : out.samples) {
        count += o.x == s.x && o.y == s.y && sample_is_lit(o) == lit;
    }
    return count;
}

// Distance of (x, y) from the segment a-b, in units.
double from_segment(double x, double y, const stream_sample &a, const stream_sample &b) {
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    const double length2 = dx * dx + dy * dy;
    double t = length2 > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / length2 : 0;
    t = std::fmax(0, std::fmin(1, t));
    return std::hypot(x - a.x - t * dx, y - a.y - t * dy);
}

// Every lit sample out lies on the lit content: on a move between two consecutive lit
// samples, with the values of the move's end (or at a lit sample with its values).
void expect_light_only_where_lit(const std::vector<stream_sample> &content, const collected &out) {
    for (const stream_sample &o : out.samples) {
        if (!sample_is_lit(o)) {
            continue;
        }
        bool found = false;
        for (size_t i = 0; i < content.size() && !found; ++i) {
            const stream_sample &end = content[i];
            if (!sample_is_lit(end) || end.a != o.a || end.b != o.b) {
                continue;
            }
            const bool from_lit = i > 0 && sample_is_lit(content[i - 1]);
            const double off = from_lit ? from_segment(o.x, o.y, content[i - 1], end)
                                        : std::hypot(double(o.x) - end.x, double(o.y) - end.y);
            found = off <= 1;
        }
        EXPECT_TRUE(found) << "lit at " << o.x << "," << o.y << " value " << o.a;
    }
}

TEST(scan_optimiser, a_square_dwells_at_its_corners_and_keeps_each_corner_in_order) {
    const std::vector<stream_sample> square = {point(1000, 1000), point(3000, 1000),
                                               point(3000, 3000), point(1000, 3000),
                                               point(1000, 1000)};
    const collected out = optimised(square);
    expect_light_only_where_lit(square, out);
    for (size_t corner = 1; corner + 1 < square.size(); ++corner) {
        EXPECT_GE(copies_at(out, square[corner], true), 3u) << corner;
    }
    // The long sides are cut into steps, and the corners come in their order.
    EXPECT_GT(out.samples.size(), 3 * square.size());
    size_t at = 0;
    for (const stream_sample &corner : square) {
        while (at < out.samples.size() &&
               !(out.samples[at].x == corner.x && out.samples[at].y == corner.y)) {
            ++at;
        }
        EXPECT_LT(at, out.samples.size());
    }
    ASSERT_EQ(out.ends.size(), 1u);
    EXPECT_EQ(out.ends[0], out.samples.size()); // drained before the frame's end
}

TEST(scan_optimiser, a_jump_settles_dark_before_the_light_and_longer_for_a_longer_jump) {
    auto settle = [](uint32_t to_x) {
        const std::vector<stream_sample> content = {point(500, 500),    point(600, 500),
                                                    point(600, 500, 0), point(to_x, 500, 0),
                                                    point(to_x, 500),   point(to_x, 600)};
        const collected out = optimised(content);
        expect_light_only_where_lit(content, out);
        return copies_at(out, content[4], false);
    };
    const size_t short_jump = settle(1000), long_jump = settle(3500);
    EXPECT_GE(short_jump, 2u);
    EXPECT_GT(long_jump, short_jump);
}

TEST(scan_optimiser, a_colour_change_keeps_its_place_and_a_blanked_gap_stays_dark) {
    const std::vector<stream_sample> content = {point(1000, 2000, 4095), point(2000, 2000, 4095),
                                                point(3000, 2000, 2000), point(3100, 2000, 0),
                                                point(3300, 2000, 0),    point(3500, 2000, 2000),
                                                point(3600, 2000, 2000)};
    const collected out = optimised(content);
    expect_light_only_where_lit(content, out);
    // Nothing lit between 3000 and 3500, where the content was dark.
    for (const stream_sample &o : out.samples) {
        if (sample_is_lit(o)) {
            EXPECT_FALSE(o.x > 3000 && o.x < 3500) << o.x;
        }
    }
    // The first value lit up to 2000 and not past it; the second from there on.
    for (const stream_sample &o : out.samples) {
        if (sample_is_lit(o) && o.a == 4095) {
            EXPECT_LE(o.x, 2000u);
        } else if (sample_is_lit(o)) {
            EXPECT_GE(o.x, 2000u);
        }
    }
    EXPECT_GE(copies_at(out, content[1], true), 1u);
}

TEST(scan_optimiser, a_run_of_points_closer_than_the_scanners_resolve_is_thinned) {
    std::vector<stream_sample> content;
    for (uint32_t x = 1000; x <= 3000; x += 2) {
        content.push_back(point(x, 2000));
    }
    const collected out = optimised(content);
    expect_light_only_where_lit(content, out);
    EXPECT_LT(out.samples.size(), content.size() / 2);

    // On a gentle curve each sample lies near the line past it, but a run of them drifts
    // from the line that would replace the run: every sample dropped stays near what is
    // left (the rule's 0.003 field widths, and a unit for rounding).
    std::vector<stream_sample> arc;
    for (int i = 0; i <= 300; ++i) {
        const double angle = i * 0.02;
        arc.push_back(point(static_cast<uint32_t>(std::lround(2048 + 120 * std::sin(angle))),
                            static_cast<uint32_t>(std::lround(2048 - 120 * std::cos(angle)))));
    }
    const collected curve = optimised(arc);
    EXPECT_LT(curve.samples.size(), arc.size() / 2);
    for (const stream_sample &c : arc) {
        double nearest = 1e9;
        for (size_t i = 1; i < curve.samples.size(); ++i) {
            nearest =
                std::min(nearest, from_segment(c.x, c.y, curve.samples[i - 1], curve.samples[i]));
        }
        EXPECT_LE(nearest, 0.003 * 4095 + 1) << c.x << "," << c.y;
    }
}

// Ratings and rates far apart: the output stays a bounded multiple of the input, and a
// corner's dwell stays under half the dwell limit, so the limit never blanks it.
TEST(scan_optimiser, extreme_ratings_and_rates_stay_bounded_and_never_trip_the_dwell_limit) {
    const std::vector<stream_sample> zigzag = {point(0, 0),    point(4095, 4095), point(0, 4095),
                                               point(4095, 0), point(0, 0, 0),    point(4095, 0)};
    struct extreme {
        uint32_t rating, rate;
    };
    for (const extreme e : {extreme{1, 30000}, extreme{1000000000, 30000}, extreme{30000, 1},
                            extreme{30000, 1000000000}, extreme{1, 1000000000}}) {
        const double dwell_limit = 1; // ms
        const collected out = optimised(zigzag, e.rating, e.rate, dwell_limit);
        expect_light_only_where_lit(zigzag, out);
        EXPECT_LE(out.samples.size(), zigzag.size() * 2200) << e.rating << " " << e.rate;
        // The limit, were it reached, would blank a lit vertex: each stays lit (at 1 pps a
        // sample alone outlasts the limit, which then rightly blanks it).
        for (size_t i = 0; i < 4 && e.rate > 1; ++i) {
            EXPECT_GE(copies_at(out, zigzag[i], true), 1u) << e.rating << " " << e.rate << " " << i;
        }
        size_t run = 0, longest = 0;
        for (size_t i = 1; i < out.samples.size(); ++i) {
            const bool same = out.samples[i].x == out.samples[i - 1].x &&
                              out.samples[i].y == out.samples[i - 1].y &&
                              sample_is_lit(out.samples[i]);
            run = same ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        EXPECT_LE(static_cast<double>(longest) / e.rate * 1000, dwell_limit / 2 + 1e-9)
            << e.rating << " " << e.rate;
    }
}

// The shape figures on the scanner model for content x rating, at 30000 pps, each frame
// looped: the optimiser within the bounds, and never worse than the content as it came.
TEST(scan_optimiser, content_by_rating_on_the_scanner_model_within_the_bounds) {
    std::vector<stream_sample> square, star;
    for (int i = 0; i <= 4; ++i) {
        const uint32_t corners[5][2] = {
            {1000, 1000}, {3000, 1000}, {3000, 3000}, {1000, 3000}, {1000, 1000}};
        square.push_back(point(corners[i][0], corners[i][1]));
    }
    for (int i = 0; i <= 5; ++i) {
        const double angle = 3.14159265358979 / 2 + i * 4 * 3.14159265358979 / 5;
        star.push_back(point(static_cast<uint32_t>(2048 + 1500 * std::cos(angle)),
                             static_cast<uint32_t>(2048 + 1500 * std::sin(angle))));
    }
    struct shape_case {
        const char *name;
        const std::vector<stream_sample> *content;
        uint32_t scanner;
        double off_at_most, drawn_at_least, ratio_at_most;
    };
    const shape_case cases[] = {
        // Bounds as measured with the tuned rules (sparse hand-made content: the ratio is
        // over its few points); the square misses the goal of 0.5 % at the rated speed
        // (and of 1 % overdriven), its sides' full speed into each corner.
        {"square", &square, 30000, 2.6, 97, 32},
        {"square", &square, 12000, 7.2, 95, 62},
        {"star", &star, 30000, 0.5, 97, 40},
        {"star", &star, 12000, 1, 95, 80},
    };
    for (const shape_case &c : cases) {
        const optimised_figures before = judge_optimised(*c.content, 30000, c.scanner, 0);
        const optimised_figures after = judge_optimised(*c.content, 30000, c.scanner, c.scanner);
        std::printf("%s %u: off %.2f %% (%.2f before), drawn %.2f %% (%.2f), ratio %.2f\n", c.name,
                    c.scanner, after.off, before.off, after.drawn, before.drawn, after.ratio);
        EXPECT_LE(after.off, c.off_at_most) << c.name << " " << c.scanner;
        EXPECT_GE(after.drawn, c.drawn_at_least) << c.name << " " << c.scanner;
        EXPECT_LE(after.ratio, c.ratio_at_most) << c.name << " " << c.scanner;
        EXPECT_LE(after.off, before.off) << c.name << " " << c.scanner;
        EXPECT_GE(after.drawn, before.drawn) << c.name << " " << c.scanner;
    }
}

} // namespace

namespace {
// The longest run of lit samples in a row at one place (values aside), as the beam stands.
size_t longest_standing(const std::vector<stream_sample> &samples) {
    size_t run = 0, longest = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const bool lit = sample_is_lit(samples[i]);
        const bool same = i > 0 && lit && sample_is_lit(samples[i - 1]) &&
                          samples[i].x == samples[i - 1].x && samples[i].y == samples[i - 1].y;
        run = lit ? (same ? run + 1 : 1) : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// A flood made to hurt: long lit and dark jumps across the field, runs of points a unit
// apart, the content's own dwell, colour changes on one place, in a fixed random order.
std::vector<stream_sample> flood(uint32_t seed, size_t count) {
    std::vector<stream_sample> content;
    uint32_t state = seed;
    auto next = [&state](uint32_t below) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % below;
    };
    while (content.size() < count) {
        const stream_sample last = content.empty() ? point(2048, 2048) : content.back();
        switch (next(5)) {
        case 0: // a long move, lit or dark
            content.push_back(point(next(2) * 4095, next(4096), next(2) * 4095));
            break;
        case 1: // a dense run
            for (uint32_t i = 0, x = last.x; i < 20 && x < 4095; ++i) {
                content.push_back(point(++x, last.y, last.a));
            }
            break;
        case 2: // the content's own dwell
            for (uint32_t i = 0, n = next(40); i < n; ++i) {
                content.push_back(last);
            }
            break;
        case 3: // a colour change on the spot
            content.push_back(point(last.x, last.y, last.a == 4095 ? 1000 : 4095));
            break;
        default:
            content.push_back(point(next(4096), next(4096), next(3) == 0 ? 0 : 4095));
        }
    }
    return content;
}
} // namespace

// Floods of long jumps and dense points at extreme ratings and rates: the output a bounded
// multiple of the content, nothing lit where the content was dark, and no lit run standing
// longer than the content's own plus 1 ms.
TEST(scan_optimiser, floods_at_extreme_ratings_stay_bounded_dark_where_dark_and_never_stand) {
    for (const uint32_t rating : {1u, 1000u, 12000u, 30000u, 1000000000u}) {
        for (const uint32_t rate : {1000u, 30000u, 100000u}) {
            SCOPED_TRACE(std::to_string(rating) + " on " + std::to_string(rate));
            const std::vector<stream_sample> content = flood(rating ^ rate, 400);
            const collected out = optimised(content, rating, rate);
            expect_light_only_where_lit(content, out);
            EXPECT_LE(out.samples.size(), content.size() * 400);
            const double ms = 1e-3 * rate;
            EXPECT_LE(static_cast<double>(longest_standing(out.samples)),
                      static_cast<double>(longest_standing(content)) + ms + 1);
        }
    }
}
