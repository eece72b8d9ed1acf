// What the eye sees of filled drawings: the outlines after hidden edges are removed,
// against the geometry of the same shapes worked out here (lengths of unions, arcs
// under covers, the pentagon of a star, lines cut by fills).
#include "frame_renderer.h"
#include "svg_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <string>

using namespace glintraven_draw;

namespace {
const std::string head = "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>";
// The 100 x 100 drawing fills the field less the default margin: 0.95 of it.
constexpr double room = 0.95;

point2 to_user(point2 p) {
    return {(p.x - (1 - room) / 2) / room * 100, ((1 + room) / 2 - p.y) / room * 100};
}

drawing read(const std::string &body, svg_settings settings = {}) {
    svg_result result;
    EXPECT_TRUE(read_svg_drawing(head + body + "</svg>", settings, &result)) << result.failure.text;
    return result.picture;
}

// The lit length of each level's strokes, in user units.
std::map<uint32_t, double> lengths_of(const drawing &picture) {
    std::map<uint32_t, double> lengths;
    for (const stroke &s : picture.strokes) {
        for (size_t i = 1; i < s.points.size(); ++i) {
            lengths[s.level] += distance(s.points[i - 1], s.points[i]) / room * 100;
        }
    }
    return lengths;
}

double total_length(const drawing &picture) {
    double total = 0;
    for (const auto &[level, length] : lengths_of(picture)) {
        total += length;
    }
    return total;
}

// The length of a polyline's parts on one side of x = cut, in user units: sampled finely.
double length_where(const drawing &picture, uint32_t level, bool (*keep)(point2)) {
    double total = 0;
    for (const stroke &s : picture.strokes) {
        if (s.level != level) {
            continue;
        }
        for (size_t i = 1; i < s.points.size(); ++i) {
            point2 a = to_user(s.points[i - 1]), b = to_user(s.points[i]);
            const int steps = 200;
            for (int k = 0; k < steps; ++k) {
                point2 m{a.x + (b.x - a.x) * (k + 0.5) / steps,
                         a.y + (b.y - a.y) * (k + 0.5) / steps};
                if (keep(m)) {
                    total += distance(a, b) / steps;
                }
            }
        }
    }
    return total;
}

svg_settings coloured() {
    svg_settings settings;
    settings.colour_brightness = true;
    return settings;
}

TEST(hidden_edges, overlapping_shapes_of_one_colour_give_one_outline) {
    // Two 50 x 50 squares overlapping in a 20 x 20 square: the union's outline is
    // 400 - 80 long, one closed stroke; every shape drawn on its own gives 400.
    const std::string squares = "<rect x='10' y='10' width='50' height='50'/>"
                                "<rect x='40' y='40' width='50' height='50'/>";
    drawing merged = read(squares);
    ASSERT_EQ(merged.strokes.size(), 1u);
    EXPECT_TRUE(merged.strokes[0].closed);
    EXPECT_NEAR(total_length(merged), 320, 0.05);
    svg_settings every;
    every.all_outlines = true;
    EXPECT_NEAR(total_length(read(squares, every)), 400, 1e-6);
    // Abutting within the snap: one outline, no sliver between them.
    drawing abutting = read("<rect x='10' y='10' width='40' height='50'/>"
                            "<rect x='50.0002' y='10' width='40' height='50'/>");
    ASSERT_EQ(abutting.strokes.size(), 1u);
    EXPECT_NEAR(total_length(abutting), 2 * (80 + 50), 0.05);
    // Apart by more than the snap: two.
    EXPECT_EQ(read("<rect x='10' y='10' width='40' height='50'/>"
                   "<rect x='50.1' y='10' width='40' height='50'/>")
                  .strokes.size(),
              2u);
}

TEST(hidden_edges, a_shape_painted_over_another_hides_its_edges) {
    // A circle of radius 20 at (30, 50) under a square from x = 30: of the circle, its
    // left half shows, bounded by the arc and the square's edge; in another colour each
    // keeps its own outline, the circle's arc under the square gone.
    const std::string body = "<circle cx='30' cy='50' r='20' fill='#808080'/>"
                             "<rect x='30' y='20' width='50' height='60' fill='#ffffff'/>";
    drawing picture = read(body, coloured());
    std::map<uint32_t, double> lengths = lengths_of(picture);
    ASSERT_EQ(lengths.size(), 2u);
    // Half the arc and the chord; the arc as chords within the flatness falls short of it
    // by up to 0.2 %.
    EXPECT_NEAR(lengths[0x80], std::numbers::pi * 20 + 40, 0.3);
    EXPECT_NEAR(lengths[0xff], 2 * (50 + 60), 0.05);
    EXPECT_NEAR(length_where(picture, 0x80, [](point2 p) { return p.x > 30.01; }), 0, 1e-9);
    // The square painted first: the circle shows whole, the square's edge under it goes.
    drawing under = read("<rect x='30' y='20' width='50' height='60' fill='#ffffff'/>"
                         "<circle cx='30' cy='50' r='20' fill='#808080'/>",
                         coloured());
    lengths = lengths_of(under);
    EXPECT_NEAR(lengths[0x80], 2 * std::numbers::pi * 20, 0.3);
    EXPECT_NEAR(lengths[0xff], 2 * (50 + 60) - 40 + std::numbers::pi * 20, 0.3);
    // One colour: the outline of the union.
    EXPECT_NEAR(total_length(read(body)), std::numbers::pi * 20 + 2 * 50 + 60 + 2 * 10, 0.3);
}

TEST(hidden_edges, the_fill_rule_decides_which_subpaths_are_holes) {
    // A five-pointed star drawn in one stroke: nonzero fills its pentagon, evenodd leaves
    // it empty, so that its outline is drawn too.
    point2 tip[5];
    for (int i = 0; i < 5; ++i) {
        double angle = std::numbers::pi / 2 + i * 2 * std::numbers::pi / 5;
        tip[i] = {50 + 40 * std::cos(angle), 50 - 40 * std::sin(angle)};
    }
    std::string d = "M";
    for (int k = 0; k < 5; ++k) {
        point2 p = tip[(2 * k) % 5];
        d += std::to_string(p.x) + "," + std::to_string(p.y) + " ";
    }
    d += "Z";
    // The inner pentagon's corners: where the star's lines cross, at the radius of the
    // tips times cos(72 deg) / cos(36 deg).
    const double inner = 40 * std::cos(2 * std::numbers::pi / 5) / std::cos(std::numbers::pi / 5);
    const double pentagon_side = 2 * inner * std::sin(std::numbers::pi / 5);
    // Each of the star's lines: a tip's edge, a side of the pentagon, another tip's edge.
    const double tip_edge = (distance(tip[0], tip[2]) - pentagon_side) / 2;
    for (const char *style : {"fill-rule='nonzero'", "style='fill-rule:evenodd'", "class='e'"}) {
        const bool even_odd = std::string(style) != "fill-rule='nonzero'";
        drawing star = read("<style>.e { fill-rule: evenodd }</style><path " + std::string(style) +
                            " d='" + d + "'/>");
        EXPECT_NEAR(total_length(star),
                    10 * tip_edge / 2 * 2 / 2 * 2 / 2 * 2 + (even_odd ? 5 * pentagon_side : 0),
                    0.05)
            << style;
    }
}

TEST(hidden_edges, the_viewport_cuts_shapes_along_its_edge) {
    drawing cut = read("<rect x='50' y='50' width='100' height='100'/>");
    ASSERT_EQ(cut.strokes.size(), 1u);
    EXPECT_NEAR(total_length(cut), 200, 0.05);
}

TEST(hidden_edges, only_shapes_opaque_enough_cover) {
    const std::string body = "<rect x='10' y='10' width='40' height='40' fill='#808080'/>"
                             "<rect x='30' y='30' width='40' height='40' fill='#ffffff' "
                             "opacity='0.4'/>";
    // At 0.4, under the default 0.5, the lower square keeps its edges under the upper
    // one (20 + 20 of them); covering at 0.3, it loses them.
    auto under_upper = [](point2 p) { return p.x > 30.01 && p.y > 30.01; };
    EXPECT_NEAR(length_where(read(body, coloured()), 0x80, under_upper), 40, 0.05);
    svg_settings low = coloured();
    low.cover_opacity = 0.3;
    EXPECT_NEAR(length_where(read(body, low), 0x80, under_upper), 0, 1e-9);
    // fill-opacity counts with the opacity of the groups around: 0.4 * 0.6 is under 0.3.
    EXPECT_NEAR(length_where(read("<g opacity='0.6'>" + body + "</g>", low), 0x80, under_upper), 40,
                0.05);
}

TEST(hidden_edges, fills_hide_the_centre_lines_of_strokes_painted_before_them) {
    const std::string line = "<path d='M0 50 H100' fill='none' stroke='#808080'/>";
    const std::string square = "<rect x='40' y='40' width='20' height='20' fill='#ffffff'/>";
    std::map<uint32_t, double> over = lengths_of(read(line + square, coloured()));
    EXPECT_NEAR(over[0x80], 80, 0.05);
    std::map<uint32_t, double> under = lengths_of(read(square + line, coloured()));
    EXPECT_NEAR(under[0x80], 100, 0.05);
    EXPECT_NEAR(under[0xff], 80, 0.05);
    // A wide stroke drawn as the area it paints: its outline, not its centre line.
    svg_settings wide;
    wide.stroke_outline = true;
    drawing outlined =
        read("<path d='M10 50 H90' fill='none' stroke='red' stroke-width='20'/>", wide);
    EXPECT_NEAR(total_length(outlined), 2 * (80 + 20), 0.05);
    wide.stroke_outline_width = 0.5; // normalised units: 0.25 of the field, wider than 20
    EXPECT_NEAR(total_length(read("<path d='M10 50 H90' fill='none' stroke='red' "
                                  "stroke-width='20'/>",
                                  wide)),
                80, 1e-6);
}

// A fill with a dashed stroke: the stroke is painted last, along the fill's boundary, so
// that boundary shows the stroke's dashes in the stroke's colour with dark gaps, not the
// fill's solid outline; the fill still hides what lies under it. A 60 x 60 square from
// (20, 20), its perimeter walked from there clockwise (on screen) as the rect's path runs.
TEST(hidden_edges, a_dashed_stroke_over_a_fill_is_drawn_as_its_dashes) {
    const double perimeter = 240, dash = 17, gap = 13, offset = 5;
    // The dashes along the closed perimeter, worked out by walking the pattern from the
    // offset's place before the start; one lit across the start is one dash.
    std::vector<std::pair<double, double>> dashes;
    for (double at = -offset; at < perimeter; at += dash + gap) {
        if (std::min(at + dash, perimeter) > std::max(at, 0.0)) {
            dashes.push_back({std::max(at, 0.0), std::min(at + dash, perimeter)});
        }
    }
    if (dashes.size() >= 2 && dashes.front().first == 0 && dashes.back().second == perimeter) {
        dashes.front().first = dashes.back().first - perimeter;
        dashes.pop_back();
    }
    ASSERT_EQ(dashes.size(), 8u);
    // Where along the perimeter a point of the square's boundary lies; -1 off it.
    auto along = [](point2 p) {
        const double e = 0.01;
        if (std::fabs(p.y - 20) < e && p.x > 20 - e && p.x < 80 + e) {
            return p.x - 20;
        }
        if (std::fabs(p.x - 80) < e && p.y > 20 - e && p.y < 80 + e) {
            return 60 + p.y - 20;
        }
        if (std::fabs(p.y - 80) < e && p.x > 20 - e && p.x < 80 + e) {
            return 120 + 80 - p.x;
        }
        if (std::fabs(p.x - 20) < e && p.y > 20 - e && p.y < 80 + e) {
            return 180 + 80 - p.y;
        }
        return -1.0;
    };
    auto in_dash = [&dashes, perimeter](double t, double slack) {
        return std::any_of(dashes.begin(), dashes.end(), [&](const auto &d) {
            return (t > d.first - slack && t < d.second + slack) ||
                   (t - perimeter > d.first - slack && t - perimeter < d.second + slack);
        });
    };
    const std::string body =
        "<path d='M0 50 H100' fill='none' stroke='#404040'/>"
        "<rect x='20' y='20' width='60' height='60' fill='#808080' stroke='#ffffff' "
        "stroke-dasharray='17 13' stroke-dashoffset='5'/>";
    for (bool every_outline : {false, true}) {
        svg_settings settings = coloured();
        settings.all_outlines = every_outline;
        const drawing picture = read(body, settings);
        rendered_frame frame;
        std::string message;
        ASSERT_TRUE(render_frame(picture, {}, &frame, &message)) << message;
        size_t runs = 0;
        std::vector<double> lit; // along the perimeter
        for (size_t i = 0; i < frame.points.size(); ++i) {
            const frame_point &p = frame.points[i];
            EXPECT_NE(p.level, 0x80u) << "the fill's own outline is drawn";
            if (p.level != 0xff) {
                continue;
            }
            runs += i == 0 || frame.points[i - 1].level != 0xff ? 1u : 0u;
            const double t = along(to_user({p.x, p.y}));
            ASSERT_GE(t, 0) << "a lit sample off the square";
            EXPECT_TRUE(in_dash(t, 0.01)) << "a lit sample in a gap, at " << t;
            lit.push_back(t);
        }
        EXPECT_EQ(runs, dashes.size()) << (every_outline ? "every outline" : "hidden edges");
        // Every dash drawn from its start to its end.
        for (const auto &[from, to] : dashes) {
            for (double t : {from < 0 ? from + perimeter : from, (from + to) / 2, to}) {
                EXPECT_TRUE(std::any_of(lit.begin(), lit.end(),
                                        [t, perimeter](double l) {
                                            return std::fabs(l - t) < 0.6 ||
                                                   std::fabs(l - t - perimeter) < 0.6;
                                        }))
                    << "nothing lit at " << t;
            }
        }
        // The fill hides the line painted before it, but for every outline.
        EXPECT_NEAR(lengths_of(picture)[0x40], every_outline ? 100 : 40, 0.05);
    }
}

TEST(hidden_edges, many_overlapping_shapes_end_within_the_bound_or_are_refused) {
    // 300 circles on one another: their union, one outline.
    std::string many;
    for (int i = 0; i < 300; ++i) {
        many += "<circle cx='" + std::to_string(30 + i % 40) + "' cy='50' r='25'/>";
    }
    drawing blob = read(many);
    EXPECT_EQ(blob.strokes.size(), 1u);
    EXPECT_NEAR(total_length(blob), 2 * 39 + 2 * std::numbers::pi * 25, 0.5);
    // A lattice of 1200 crossing strips, whose union has a hole in every mesh: refused
    // for the work, with a message.
    std::string lattice;
    for (int i = 0; i < 600; ++i) {
        const std::string at = std::to_string(i / 6.0);
        lattice += "<rect x='0' y='" + at + "' width='100' height='0.05'/>";
        lattice += "<rect y='0' x='" + at + "' height='100' width='0.05'/>";
    }
    svg_result result;
    EXPECT_FALSE(read_svg_drawing(head + lattice + "</svg>", {}, &result));
    EXPECT_NE(result.failure.text.find("too many overlapping shapes to hide the edges"),
              std::string::npos)
        << result.failure.text;
    // One path of 3001 chords of a circle, each crossing nearly all the others (millions
    // of crossings for the boolean operations): refused at once. The same number of
    // vertices around the circle, crossing nothing, is drawn.
    std::string star = "<path d='M", round = "<path d='M";
    for (int i = 0; i < 3001; ++i) {
        const double star_angle = 2 * std::numbers::pi * ((i * 1500) % 3001) / 3001;
        const double round_angle = 2 * std::numbers::pi * i / 3001;
        star += (i == 0 ? "" : " L") + std::to_string(50 + 45 * std::cos(star_angle)) + " " +
                std::to_string(50 + 45 * std::sin(star_angle));
        round += (i == 0 ? "" : " L") + std::to_string(50 + 45 * std::cos(round_angle)) + " " +
                 std::to_string(50 + 45 * std::sin(round_angle));
    }
    EXPECT_FALSE(read_svg_drawing(head + star + " Z'/></svg>", {}, &result));
    EXPECT_EQ(result.failure.text, "shapes whose edges cross too often to hide the edges under "
                                   "them; --all-outlines draws every outline");
    EXPECT_EQ(read(round + " Z'/>").strokes.size(), 1u);
}
} // namespace
