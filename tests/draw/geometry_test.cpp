// The path grammar, arcs, transforms and the viewport fit, each against points the test
// computes on its own: exact vertices for straight paths, the curves' own polynomials,
// and the arc's centre from the endpoint-to-centre formulas of SVG's implementation notes.
#include "curve_flattening.h"
#include "path_data.h"
#include "svg_reader.h"
#include "viewport_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

using namespace glintraven_draw;

namespace {
constexpr double flatness = 0.001;

// Flattens `d` in user units (no map, no clipping to speak of).
drawing flattened(const std::string &d) {
    std::vector<path_segment> segments;
    path_parse_error error;
    EXPECT_TRUE(parse_path_data(d, 1000000, &segments, &error)) << d << ": " << error.message;
    drawing out;
    flatten_settings settings{{}, flatness, {{-1e6, -1e6}, {1e6, 1e6}}, 1000000, 255};
    EXPECT_EQ(flatten_path(segments, settings, &out), flatten_result::done) << d;
    return out;
}

struct straight_case {
    const char *d;
    std::vector<std::vector<point2>> strokes;
    std::vector<bool> closed;
};

TEST(path_grammar, straight_paths_give_their_vertices) {
    const straight_case cases[] = {
        {"M10 20L30 40", {{{10, 20}, {30, 40}}}, {false}},
        {"m10 20 l20 20 h-10 v5 z", {{{10, 20}, {30, 40}, {20, 40}, {20, 45}, {10, 20}}}, {true}},
        {"M0 0 10 0 10 10", {{{0, 0}, {10, 0}, {10, 10}}}, {false}}, // implicit lineto
        {"m1 1 2 2 3 0", {{{1, 1}, {3, 3}, {6, 3}}}, {false}},       // relative implicit
        {"M0.5.5L-1-2e1", {{{0.5, 0.5}, {-1, -20}}}, {false}},       // packed numbers
        {"M1e1 2E-1L3e+0,4", {{{10, 0.2}, {3, 4}}}, {false}},
        {"M 0,0 H 5 V 5 H 0 Z M 10 10 L 12 10",
         {{{0, 0}, {5, 0}, {5, 5}, {0, 5}, {0, 0}}, {{10, 10}, {12, 10}}},
         {true, false}},
        // After a close the current point is the subpath's start.
        {"M 1 1 l 1 0 z l 0 2", {{{1, 1}, {2, 1}, {1, 1}}, {{1, 1}, {1, 3}}}, {true, false}},
        {"M 5 5 m 1 1 l 1 0", {{{6, 6}, {7, 6}}}, {false}},
        {"M1 1 H 3 4 V 2 3", {{{1, 1}, {3, 1}, {4, 1}, {4, 2}, {4, 3}}}, {false}},
        {"M 0 0 m 0 0", {}, {}}, // movetos alone draw nothing
        {"", {}, {}},
    };
    for (const straight_case &c : cases) {
        SCOPED_TRACE(c.d);
        drawing out = flattened(c.d);
        ASSERT_EQ(out.strokes.size(), c.strokes.size());
        for (size_t i = 0; i < c.strokes.size(); ++i) {
            EXPECT_EQ(out.strokes[i].closed, c.closed[i]);
            ASSERT_EQ(out.strokes[i].points.size(), c.strokes[i].size()) << "stroke " << i;
            for (size_t k = 0; k < c.strokes[i].size(); ++k) {
                EXPECT_NEAR(out.strokes[i].points[k].x, c.strokes[i][k].x, 1e-12);
                EXPECT_NEAR(out.strokes[i].points[k].y, c.strokes[i][k].y, 1e-12);
            }
        }
    }
}

TEST(path_grammar, bad_paths_are_refused) {
    const char *cases[] = {
        "L 1 2",                 // no moveto first
        "M 1",                   // half a point
        "M 1 2 L",               // a command without its numbers
        "M 1 2 Z 3",             // closepath with a number
        "M 1 2 A 1 1 0 2 0 3 3", // a flag that is not 0 or 1
        "M 1e999 0",             // overflow
        "M 2e9 0",               // absurd
        "M NaN 0",               // not a number
        "M 1 2 X 3",             // no such command
        "M 1,,2",                // two commas
    };
    for (const char *d : cases) {
        std::vector<path_segment> segments;
        path_parse_error error;
        EXPECT_FALSE(parse_path_data(d, 1000, &segments, &error)) << d;
        EXPECT_FALSE(error.message.empty()) << d;
    }
    std::vector<path_segment> segments;
    path_parse_error error;
    EXPECT_FALSE(parse_path_data("M0 0 1 1 2 2 3 3", 3, &segments, &error));
    EXPECT_EQ(error.message, "too many path segments");
}

// Checks that the stroke follows `curve` over t in 0..1: it starts and ends at the
// curve's ends, every vertex is a point of the curve, and no chord strays from it by
// more than the flatness (checked against a dense sampling of the curve).
void expect_follows(const std::vector<point2> &points, const std::function<point2(double)> &curve) {
    ASSERT_GE(points.size(), 2u);
    EXPECT_NEAR(distance(points.front(), curve(0)), 0, 1e-7);
    EXPECT_NEAR(distance(points.back(), curve(1)), 0, 1e-7);
    std::vector<point2> dense;
    for (int i = 0; i <= 20000; ++i) {
        dense.push_back(curve(i / 20000.0));
    }
    auto nearest = [&dense](point2 p) {
        double best = 1e300;
        for (point2 q : dense) {
            best = std::min(best, distance(p, q));
        }
        return best;
    };
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_LT(nearest(points[i]), 2e-3) << "vertex " << i;
        if (i > 0) {
            point2 middle{(points[i - 1].x + points[i].x) / 2, (points[i - 1].y + points[i].y) / 2};
            EXPECT_LT(nearest(middle), flatness * 1.05 + 2e-3) << "chord " << i;
        }
    }
}

point2 cubic(point2 p0, point2 p1, point2 p2, point2 p3, double t) {
    double u = 1 - t;
    return {u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
            u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y};
}

point2 quadratic(point2 p0, point2 p1, point2 p2, double t) {
    double u = 1 - t;
    return {u * u * p0.x + 2 * u * t * p1.x + t * t * p2.x,
            u * u * p0.y + 2 * u * t * p1.y + t * t * p2.y};
}

TEST(path_grammar, curves_follow_their_polynomials) {
    // Each piece of a path against the curve written out with its control points, the
    // reflected ones of S and T worked out by hand.
    struct curve_case {
        const char *d;
        std::vector<std::function<point2(double)>> pieces; // consecutive, one stroke
    };
    const curve_case cases[] = {
        {"M0 0 C 10 0 10 10 0 10", {[](double t) {
             return cubic({0, 0}, {10, 0}, {10, 10}, {0, 10}, t);
         }}},
        {"M0 0 C 0 10 10 10 10 0 S 20 -10 20 0",
         {[](double t) {
              return cubic({0, 0}, {0, 10}, {10, 10}, {10, 0}, t);
          },
          [](double t) {
              return cubic({10, 0}, {10, -10}, {20, -10}, {20, 0}, t);
          }}},
        {"m0 0 c0 10 10 10 10 0 s10 -10 10 0",
         {[](double t) {
              return cubic({0, 0}, {0, 10}, {10, 10}, {10, 0}, t);
          },
          [](double t) {
              return cubic({10, 0}, {10, -10}, {20, -10}, {20, 0}, t);
          }}},
        // S after a line: the first control point is the current point.
        {"M0 0 L 5 0 S 10 10 10 0",
         {[](double t) {
              return point2{5 * t, 0};
          },
          [](double t) {
              return cubic({5, 0}, {5, 0}, {10, 10}, {10, 0}, t);
          }}},
        {"M0 0 Q 5 10 10 0 T 20 0",
         {[](double t) {
              return quadratic({0, 0}, {5, 10}, {10, 0}, t);
          },
          [](double t) {
              return quadratic({10, 0}, {15, -10}, {20, 0}, t);
          }}},
        {"M0 0 q 5 10 10 0 t 10 0 t 10 0",
         {[](double t) {
              return quadratic({0, 0}, {5, 10}, {10, 0}, t);
          },
          [](double t) {
              return quadratic({10, 0}, {15, -10}, {20, 0}, t);
          },
          [](double t) {
              return quadratic({20, 0}, {25, 10}, {30, 0}, t);
          }}},
        // T after a line: the control point is the current point, a straight line.
        {"M0 0 L 1 0 T 5 0",
         {[](double t) {
              return point2{t, 0};
          },
          [](double t) {
              return quadratic({1, 0}, {1, 0}, {5, 0}, t);
          }}},
    };
    for (const curve_case &c : cases) {
        SCOPED_TRACE(c.d);
        drawing out = flattened(c.d);
        ASSERT_EQ(out.strokes.size(), 1u);
        // Split the stroke at the pieces' ends.
        const std::vector<point2> &points = out.strokes[0].points;
        size_t at = 0;
        for (const auto &piece : c.pieces) {
            std::vector<point2> part{points[at]};
            point2 end = piece(1);
            while (at + 1 < points.size()) {
                part.push_back(points[++at]);
                if (distance(points[at], end) < 1e-9) {
                    break;
                }
            }
            expect_follows(part, piece);
        }
        EXPECT_EQ(at + 1, points.size());
    }
}

// The arc's centre form, written out from SVG 1.1's implementation notes (F.6.5, F.6.6).
struct reference_arc {
    double cx, cy, rx, ry, phi, theta1, dtheta;
};

reference_arc reference_centre(double x1, double y1, double x2, double y2, double rx, double ry,
                               double phi_degrees, int fa, int fs) {
    const double phi = phi_degrees * std::numbers::pi / 180;
    const double c = std::cos(phi), s = std::sin(phi);
    // (F.6.5.1)
    const double xp = c * (x1 - x2) / 2 + s * (y1 - y2) / 2;
    const double yp = -s * (x1 - x2) / 2 + c * (y1 - y2) / 2;
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    // (F.6.6.2, F.6.6.3)
    const double big_lambda = xp * xp / (rx * rx) + yp * yp / (ry * ry);
    if (big_lambda > 1) {
        rx *= std::sqrt(big_lambda);
        ry *= std::sqrt(big_lambda);
    }
    // (F.6.5.2)
    double radicand = (rx * rx * ry * ry - rx * rx * yp * yp - ry * ry * xp * xp) /
                      (rx * rx * yp * yp + ry * ry * xp * xp);
    double root = std::sqrt(std::max(0.0, radicand)) * (fa == fs ? -1 : 1);
    const double cxp = root * rx * yp / ry;
    const double cyp = root * -ry * xp / rx;
    // (F.6.5.3)
    const double cx = c * cxp - s * cyp + (x1 + x2) / 2;
    const double cy = s * cxp + c * cyp + (y1 + y2) / 2;
    // (F.6.5.5, F.6.5.6), angles by arccosine with the sign of the cross product.
    auto angle = [](double ux, double uy, double vx, double vy) {
        double dot = ux * vx + uy * vy;
        double lengths = std::hypot(ux, uy) * std::hypot(vx, vy);
        double a = std::acos(std::clamp(dot / lengths, -1.0, 1.0));
        return ux * vy - uy * vx < 0 ? -a : a;
    };
    const double theta1 = angle(1, 0, (xp - cxp) / rx, (yp - cyp) / ry);
    double dtheta =
        std::fmod(angle((xp - cxp) / rx, (yp - cyp) / ry, (-xp - cxp) / rx, (-yp - cyp) / ry),
                  2 * std::numbers::pi);
    if (fs == 0 && dtheta > 0) {
        dtheta -= 2 * std::numbers::pi;
    } else if (fs == 1 && dtheta < 0) {
        dtheta += 2 * std::numbers::pi;
    }
    return {cx, cy, rx, ry, phi, theta1, dtheta};
}

TEST(path_grammar, arcs_follow_the_ellipse_of_svgs_implementation_notes) {
    struct arc_case {
        const char *d;
        double x1, y1, x2, y2, rx, ry, phi;
        int fa, fs;
    };
    const arc_case cases[] = {
        {"M 0 0 A 10 5 30 0 1 10 10", 0, 0, 10, 10, 10, 5, 30, 0, 1},
        {"M 0 0 A 10 5 30 1 1 10 10", 0, 0, 10, 10, 10, 5, 30, 1, 1},
        {"M 0 0 A 10 5 30 0 0 10 10", 0, 0, 10, 10, 10, 5, 30, 0, 0},
        {"M 0 0 A 10 5 30 1 0 10 10", 0, 0, 10, 10, 10, 5, 30, 1, 0},
        {"M 0 0 a 5 5 0 1 0 10 0", 0, 0, 10, 0, 5, 5, 0, 1, 0},         // a half circle exactly
        {"M0 0A1 1 0 0 1 10 0", 0, 0, 10, 0, 1, 1, 0, 0, 1},            // radii scaled up
        {"M0 0a5 5 0 1010 0", 0, 0, 10, 0, 5, 5, 0, 1, 0},              // packed flags
        {"M 3 4 A -8 -3 -45 1 1 -5 2", 3, 4, -5, 2, -8, -3, -45, 1, 1}, // negative radii
        {"M 1 1 A 40 20 400 0 1 30 5", 1, 1, 30, 5, 40, 20, 400, 0, 1},
    };
    for (const arc_case &c : cases) {
        SCOPED_TRACE(c.d);
        reference_arc ref = reference_centre(c.x1, c.y1, c.x2, c.y2, c.rx, c.ry, c.phi, c.fa, c.fs);
        auto on_arc = [&ref](double t) {
            double theta = ref.theta1 + ref.dtheta * t;
            double x = ref.rx * std::cos(theta), y = ref.ry * std::sin(theta);
            return point2{std::cos(ref.phi) * x - std::sin(ref.phi) * y + ref.cx,
                          std::sin(ref.phi) * x + std::cos(ref.phi) * y + ref.cy};
        };
        drawing out = flattened(c.d);
        ASSERT_EQ(out.strokes.size(), 1u);
        expect_follows(out.strokes[0].points, on_arc);
        // The vertices go round the centre the way the sweep flag says.
        const std::vector<point2> &points = out.strokes[0].points;
        for (size_t i = 1; i < points.size(); ++i) {
            double cross = (points[i - 1].x - ref.cx) * (points[i].y - ref.cy) -
                           (points[i - 1].y - ref.cy) * (points[i].x - ref.cx);
            EXPECT_EQ(cross > 0, c.fs == 1) << "vertex " << i;
        }
    }
    // A zero radius is a straight line; an arc to its own start is left out.
    drawing line = flattened("M 0 0 A 0 5 0 0 1 10 10");
    ASSERT_EQ(line.strokes.size(), 1u);
    EXPECT_EQ(line.strokes[0].points, (std::vector<point2>{{0, 0}, {10, 10}}));
    EXPECT_TRUE(flattened("M 3 3 A 5 5 0 0 1 3 3").strokes.empty());
}

TEST(transforms, each_function_maps_a_point_as_written) {
    struct transform_case {
        const char *text;
        point2 from, to;
    };
    const transform_case cases[] = {
        {"translate(10 20)", {1, 2}, {11, 22}},
        {"translate(10)", {1, 2}, {11, 2}},
        {"scale(2)", {1, 2}, {2, 4}},
        {"scale(2,3)", {1, 2}, {2, 6}},
        {"rotate(90)", {1, 0}, {0, 1}},
        {"rotate(90 10 10)", {20, 10}, {10, 20}},
        {"skewX(45)", {0, 1}, {1, 1}},
        {"skewY(45)", {1, 0}, {1, 1}},
        {"matrix(1 2 3 4 5 6)", {1, 1}, {9, 12}},
        {"translate(10) scale(2)", {1, 1}, {12, 2}}, // the right one first
        {"rotate(90),translate(1,0)", {0, 0}, {0, 1}},
        {"  ", {3, 4}, {3, 4}},
    };
    for (const transform_case &c : cases) {
        affine_map map;
        std::string message;
        ASSERT_TRUE(parse_transform_list(c.text, &map, &message)) << c.text << ": " << message;
        point2 to = apply(map, c.from);
        EXPECT_NEAR(to.x, c.to.x, 1e-12) << c.text;
        EXPECT_NEAR(to.y, c.to.y, 1e-12) << c.text;
    }
    for (const char *bad : {"translate(1 2", "scale()", "rotate(1 2)", "spin(3)", "matrix(1 2 3)",
                            "translate(1e99 0)"}) {
        affine_map map;
        std::string message;
        EXPECT_FALSE(parse_transform_list(bad, &map, &message)) << bad;
    }
}

// The corners of the strokes' box in the field.
void expect_box(const drawing &picture, point2 low, point2 high) {
    ASSERT_FALSE(picture.strokes.empty());
    point2 lo{1e9, 1e9}, hi{-1e9, -1e9};
    for (const stroke &s : picture.strokes) {
        for (point2 p : s.points) {
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
        }
    }
    EXPECT_NEAR(lo.x, low.x, 1e-9);
    EXPECT_NEAR(lo.y, low.y, 1e-9);
    EXPECT_NEAR(hi.x, high.x, 1e-9);
    EXPECT_NEAR(hi.y, high.y, 1e-9);
}

// The default margin is 0.05 normalised units, in a normalised field 2 units wide: 0.025
// of the 0..1 field the drawing is in. at(fx, fy) is the point at those fractions of the
// square that is left.
constexpr double default_margin = 0.05 / 2;
constexpr double room = 1 - 2 * default_margin;
point2 at(double fx, double fy) {
    return {default_margin + room * fx, default_margin + room * fy};
}

drawing read_svg(const std::string &text, svg_settings settings = {}) {
    svg_result result;
    EXPECT_TRUE(read_svg_drawing(text, settings, &result)) << result.failure.text;
    return result.picture;
}

TEST(viewport_fit, the_viewport_fills_the_field_less_the_margin) {
    // A 200 x 100 viewport lies across the field: the whole room wide, half of it high,
    // centred; its viewBox of 10 x 10 sits at the left (xMin) at full height.
    expect_box(read_svg("<svg width='200' height='100' viewBox='0 0 10 10' "
                        "preserveAspectRatio='xMinYMid meet'><rect width='10' height='10'/></svg>"),
               at(0, 0.25), at(0.5, 0.75));
    expect_box(read_svg("<svg width='200' height='100' viewBox='0 0 10 10'>"
                        "<rect width='10' height='10'/></svg>"),
               at(0.25, 0.25), at(0.75, 0.75));
    expect_box(read_svg("<svg width='200' height='100' viewBox='0 0 10 10' "
                        "preserveAspectRatio='none'><rect width='10' height='10'/></svg>"),
               at(0, 0.25), at(1, 0.75));
    // Small drawings grow as large ones shrink; y grows upwards: the top row of the
    // drawing is the top of the field.
    drawing small = read_svg("<svg viewBox='0 0 2 2'><line x1='0' y1='0' x2='2' y2='0' "
                             "stroke='red'/></svg>");
    expect_box(small, at(0, 1), at(1, 1));
    // Units: 10 mm wide and 5 mm high, drawn in mm user units by the viewBox.
    expect_box(read_svg("<svg width='10mm' height='5mm' viewBox='0 0 10 5'>"
                        "<rect x='0' y='0' width='5' height='5'/></svg>"),
               at(0, 0.25), at(0.5, 0.75));
    // Without a viewBox, the size in px is the user space; content off the viewport is
    // clipped away.
    expect_box(read_svg("<svg width='10' height='10'><rect x='5' y='5' width='50' height='50'/>"
                        "</svg>"),
               at(0.5, 0), at(1, 0.5));
    expect_box(read_svg("<svg width='10' height='10'><rect width='10' height='10'/></svg>",
                        {0.2, 0.002, false}),
               {0.2, 0.2}, {0.8, 0.8});
}

TEST(svg_shapes, shapes_and_styles_draw_what_svg_paints) {
    const std::string head = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink="
                             "'http://www.w3.org/1999/xlink' width='100' height='100'>";
    struct shape_case {
        std::string body;
        size_t strokes;
    };
    const shape_case cases[] = {
        {"<rect x='10' y='10' width='20' height='10'/>", 1},
        {"<rect x='10' y='10' width='0' height='10'/>", 0},
        {"<rect width='20' height='10' fill='none'/>", 0},
        {"<rect width='20' height='10' fill='none' stroke='#f00'/>", 1},
        {"<rect width='20' height='10' style='fill:none'/>", 0},
        {"<rect width='20' height='10' fill='none' style='fill: #123'/>", 1},
        {"<rect width='20' height='10' display='none'/>", 0},
        {"<g display='none'><rect width='20' height='10'/></g>", 0},
        {"<g visibility='hidden'><rect width='2' height='1'/>"
         "<rect width='2' height='1' visibility='visible'/></g>",
         1},
        {"<g fill='none'><rect width='2' height='1'/><rect width='2' height='1' fill='red'/></g>",
         1},
        {"<rect width='2' height='1' fill-opacity='0'/>", 0},
        {"<g opacity='0'><rect width='2' height='1'/></g>", 0},
        {"<circle cx='50' cy='50' r='10'/><ellipse cx='50' cy='50' rx='10' ry='5'/>", 2},
        {"<line x1='0' y1='0' x2='10' y2='10'/>", 0}, // a line has nothing to fill
        {"<line x1='0' y1='0' x2='10' y2='10' stroke='red'/>", 1},
        {"<polyline points='0,0 10,0 10,10'/><polygon points='0 0 10 0 10 10'/>", 2},
        {"<defs><rect id='r' width='2' height='1'/></defs>", 0},
        {"<defs><rect id='r' width='2' height='1'/></defs><use xlink:href='#r'/>"
         "<use href='#r' x='5'/>",
         2},
        {"<symbol id='s'><rect width='2' height='1'/></symbol><use href='#s'/>", 1},
        {"<text x='0' y='0'>hello</text><image href='x.png'/>", 0},
        {"<sodipodi:namedview xmlns:sodipodi='x'/><metadata/><title>t</title>", 0},
        {"<switch><g requiredExtensions='http://example.org/x'><rect width='2' height='1'/></g>"
         "<rect width='2' height='1'/><rect width='2' height='1'/></switch>",
         1},
    };
    // Each shape's own outline, as --all-outlines draws them: the count is the shapes'.
    svg_settings every_outline;
    every_outline.all_outlines = true;
    for (const shape_case &c : cases) {
        EXPECT_EQ(read_svg(head + c.body + "</svg>", every_outline).strokes.size(), c.strokes)
            << c.body;
    }
    // The circle's points lie on it, the rect's rounded corners keep within the rect.
    drawing circle = read_svg(head + "<circle cx='50' cy='50' r='10'/></svg>", every_outline);
    ASSERT_EQ(circle.strokes.size(), 1u);
    EXPECT_TRUE(circle.strokes[0].closed);
    for (point2 p : circle.strokes[0].points) {
        EXPECT_NEAR(distance(p, {0.5, 0.5}), 0.1 * room, 1e-9);
    }
    drawing used =
        read_svg(head + "<defs><rect id='r' width='10' height='10'/></defs>"
                        "<use href='#r' x='50' y='50' transform='translate(10 0)'/></svg>");
    expect_box(used, at(0.6, 0.4), at(0.7, 0.5));
    // Brightness: full by default, from the colour's brightest channel when asked.
    std::string grey = head + "<rect width='2' height='1' fill='#808040'/>"
                              "<rect width='2' height='1' fill='black' stroke='rgb(10,200,3)'/>"
                              "<rect width='2' height='1' fill='black'/></svg>";
    drawing full = read_svg(grey, every_outline);
    ASSERT_EQ(full.strokes.size(), 3u);
    EXPECT_EQ(full.strokes[0].level, 255u);
    EXPECT_EQ(full.strokes[2].level, 255u);
    svg_settings coloured_outlines = every_outline;
    coloured_outlines.colour_brightness = true;
    drawing coloured = read_svg(grey, coloured_outlines);
    ASSERT_EQ(coloured.strokes.size(), 2u); // black gives no light
    EXPECT_EQ(coloured.strokes[0].level, 0x80u);
    EXPECT_EQ(coloured.strokes[1].level, 200u);
}
} // namespace
