// What real SVG files hold beyond the plain shapes: entities declared in the DOCTYPE, path
// data with an error partway, style sheets, symbols placed in a box, dashed strokes. Each
// form is read against the same drawing written plainly.
#include "frame_renderer.h"
#include "svg_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

using namespace glintraven_draw;

namespace {
const std::string svg_head = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>";

svg_result read(const std::string &text) {
    svg_result result;
    EXPECT_TRUE(read_svg_drawing(text, {}, &result))
        << "line " << result.failure.line << ": " << result.failure.text;
    return result;
}

void expect_same_drawing(const drawing &got, const drawing &expected, const std::string &label) {
    ASSERT_EQ(got.strokes.size(), expected.strokes.size()) << label;
    for (size_t i = 0; i < got.strokes.size(); ++i) {
        EXPECT_EQ(got.strokes[i].points, expected.strokes[i].points) << label << ", stroke " << i;
        EXPECT_EQ(got.strokes[i].level, expected.strokes[i].level) << label << ", stroke " << i;
    }
}

// Plain-text internal entities, as drawing editors declare their namespaces, are
// expanded wherever they are used; the lines of the document stay where they were.
TEST(svg_forms, internal_entities_of_plain_text_are_expanded) {
    const std::string editor_export =
        "<?xml version='1.0' encoding='utf-8'?>\n"
        "<!-- written by a drawing editor -->\n"
        "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
        "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" [\n"
        "\t<!ENTITY ns_extend \"http://ns.example.com/Extensibility/1.0/\">\n"
        "\t<!ENTITY ns_svg \"http://www.w3.org/2000/svg\">\n"
        "\t<!ENTITY ns_xlink 'http://www.w3.org/1999/xlink'>\n"
        "\t<!ENTITY square \"M1 1 H9 V9 H1 Z\">\n"
        "\t<!-- a comment ] with a bracket -->\n"
        "\t<!ELEMENT svg ANY>\n"
        "]>\n"
        "<svg version='1.1' xmlns='&ns_svg;' xmlns:xlink='&ns_xlink;' xmlns:x='&ns_extend;' "
        "width='10' height='10'>\n"
        "<path d='&square;'/><path d=\"M2 2 L3 3 &amp;\" stroke='red'/>\n"
        "</svg>\n";
    // The second path's stray &amp; is an error on line 12 of the document as written.
    svg_result with_error = read(editor_export);
    ASSERT_EQ(with_error.warnings.size(), 1u);
    EXPECT_EQ(with_error.warnings[0].line, 12u) << with_error.warnings[0].text;
    EXPECT_EQ(with_error.warnings[0].text,
              "bad path data at character 11: expected a path command; drawn up to there");
    std::string fixed = editor_export;
    fixed.replace(fixed.find(" &amp;"), 6, "");
    svg_result expanded = read(fixed);
    svg_result plain =
        read(svg_head + "<path d='M1 1 H9 V9 H1 Z'/><path d='M2 2 L3 3' stroke='red'/></svg>");
    expect_same_drawing(expanded.picture, plain.picture, "entities");
    EXPECT_TRUE(expanded.warnings.empty());
}

TEST(svg_forms, other_entities_are_refused) {
    const std::string bomb_value(1000, 'x');
    std::string bomb =
        "<!DOCTYPE svg [<!ENTITY x '" + bomb_value + "'>]>\n<svg width='1' " + "height='1'><desc>";
    for (int i = 0; i < 1100; ++i) {
        bomb += "&x;";
    }
    bomb += "</desc></svg>";
    struct refused_case {
        std::string text;
        size_t line;
        std::string message;
    } cases[] = {
        {"<!DOCTYPE svg [\n<!ENTITY x SYSTEM 'file:///etc/passwd'>]><svg>&x;</svg>", 2,
         "external entities are not read"},
        {"<!DOCTYPE svg [\n<!ENTITY % p 'x'>]><svg/>", 2, "parameter entities are not expanded"},
        {"<!DOCTYPE svg [<!ENTITY a 'b'>\n<!ENTITY c '&a;&a;'>]><svg/>", 2,
         "the entity c is not plain text (markup or references in its value)"},
        {"<!DOCTYPE svg [<!ENTITY a '<g/>'>]><svg/>", 1,
         "the entity a is not plain text (markup or references in its value)"},
        {"<!DOCTYPE svg [<!ENTITY a 'b' NDATA c>]><svg/>", 1,
         "a malformed entity declaration (NDATA or text after its value)"},
        {bomb, 2, "the entities expand to more than 1 MiB"},
    };
    for (const refused_case &c : cases) {
        svg_result result;
        EXPECT_FALSE(read_svg_drawing(c.text, {}, &result)) << c.message;
        EXPECT_EQ(result.failure.text, c.message);
        EXPECT_EQ(result.failure.line, c.line) << c.message;
    }
    // Just under the bound is expanded.
    std::string under = bomb;
    for (int i = 0; i < 100; ++i) {
        under.erase(under.find("&x;"), 3);
    }
    read(under);
}

// Path data with an error is drawn up to its last good segment, with a warning naming
// the character; an error in the first command refuses the document.
TEST(svg_forms, path_data_is_drawn_up_to_its_error) {
    struct broken_case {
        const char *broken;
        const char *good_part;
        const char *warning;
    } cases[] = {
        {"M1 1 L9 1 L9 9 X 3", "M1 1 L9 1 L9 9",
         "bad path data at character 16: expected a path command; drawn up to there"},
        {"M1 1 L9 1 9", "M1 1 L9 1",
         "bad path data at character 12: expected a number; drawn up to there"},
        {"M1 1 L9 1 M2 2 L3 3 Z 5", "M1 1 L9 1 M2 2 L3 3 Z",
         "bad path data at character 23: closepath takes no numbers; drawn up to there"},
        {"M1 1 C 2 2 3 3", "M1 1",
         "bad path data at character 15: expected a number; drawn up to there"},
    };
    for (const broken_case &c : cases) {
        svg_result broken = read(svg_head + "\n<path stroke='red' d='" + c.broken +
                                 "'/><rect width='1' "
                                 "height='1'/></svg>");
        svg_result good = read(svg_head + "\n<path stroke='red' d='" + c.good_part +
                               "'/><rect width='1' height='1'/></svg>");
        expect_same_drawing(broken.picture, good.picture, c.broken);
        ASSERT_EQ(broken.warnings.size(), 1u) << c.broken;
        EXPECT_EQ(broken.warnings[0].text, c.warning);
        EXPECT_EQ(broken.warnings[0].line, 2u);
    }
    svg_result result;
    EXPECT_FALSE(read_svg_drawing(svg_head + "<path d='L1 1 L2 2'/></svg>", {}, &result));
    EXPECT_EQ(result.failure.text,
              "bad path data at character 1: path data must begin with a moveto");
}
// The levels of the document's shapes' outlines, read with brightness from the colours.
std::vector<uint32_t> levels_of(const std::string &body, std::vector<svg_message> *warnings) {
    svg_settings settings;
    settings.colour_brightness = true;
    settings.all_outlines = true; // one outline a shape, though they overlap
    svg_result result;
    EXPECT_TRUE(read_svg_drawing(svg_head + body + "</svg>", settings, &result))
        << result.failure.text;
    std::vector<uint32_t> levels;
    for (const stroke &s : result.picture.strokes) {
        levels.push_back(s.level);
    }
    *warnings = result.warnings;
    return levels;
}

// Style sheets: class, id, type and universal selectors and their lists, cascaded with
// the presentation attributes and the style attribute by importance, origin,
// specificity and order.
TEST(svg_forms, style_sheets_cascade_as_css_says) {
    const std::string square = "width='2' height='2'";
    struct sheet_case {
        std::string css;
        std::string shapes;
        std::vector<uint32_t> levels;
    } cases[] = {
        // A class hides one shape and colours another.
        {".gone { display: none } .dim { fill: #404040 }",
         "<rect class='gone' " + square + "/><rect class='x dim' " + square + "/>",
         {0x40}},
        // Type, universal, id and a comma list.
        {"rect { fill: #101010 } * { stroke: none }", "<rect " + square + "/>", {0x10}},
        {"#a, #b { fill: #202020 }",
         "<rect id='a' " + square + "/><rect id='b' " + square + "/><rect id='c' " + square +
             " fill='#303030'/>",
         {0x20, 0x20, 0x30}},
        // The sheet over the presentation attribute; the style attribute over the sheet.
        {"rect { fill: #111111 }", "<rect fill='#222222' " + square + "/>", {0x11}},
        {"rect { fill: #111111 }", "<rect style='fill:#333333' " + square + "/>", {0x33}},
        // Specificity over order; order between equals; !important over both and over
        // the style attribute, and an important style attribute over an important rule.
        {".k { fill: #121212 } rect { fill: #131313 }", "<rect class='k' " + square + "/>", {0x12}},
        {".k { fill: #121212 } .j { fill: #141414 }", "<rect class='j k' " + square + "/>", {0x14}},
        {"#i { fill: #151515 } rect { fill: #161616 !important }",
         "<rect id='i' style='fill:#171717' " + square + "/>",
         {0x16}},
        {"rect { fill: #161616 !important }",
         "<rect style='fill:#181818 !important' " + square + "/>",
         {0x18}},
        // Inherited through groups, with currentColor; compound selectors.
        {"g.c { color: #505050 } rect.r#q { fill: currentColor }",
         "<g class='c'><rect class='r' id='q' " + square + "/><rect class='r' " + square +
             " fill='#060606'/></g>",
         {0x50, 0x06}},
        // Comments, and a rule whose selector we do not support left out.
        {"/* rect { fill: #700000 } */ g > rect { fill: #710000 } rect { fill: #720000 }",
         "<g><rect " + square + "/></g>",
         {0x72}},
        {"@media print { rect { fill: #730000 } } rect { visibility: hidden }",
         "<rect " + square + "/><rect " + square + " fill='#740000' style='visibility:visible'/>",
         {0x74}},
    };
    for (const sheet_case &c : cases) {
        std::vector<svg_message> warnings;
        std::vector<uint32_t> levels =
            levels_of("<style>" + c.css + "</style>" + c.shapes, &warnings);
        EXPECT_EQ(levels, c.levels) << c.css;
    }
    // The selectors not supported are named, once, in one warning.
    std::vector<svg_message> warnings;
    levels_of("<style>a:hover { fill: red } g > rect, g rect { fill: red } a:hover { fill: red }"
              "</style><style type='text/css'><![CDATA[ rect[x] { fill: red } ]]></style>",
              &warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text,
              "style sheet selectors and rules not applied: a:hover, g > rect, g rect, rect[x]");
}

// Hostile sheets end within bounds: too many rules, or too much matching, is refused.
TEST(svg_forms, hostile_style_sheets_are_refused) {
    std::string many = "<style>";
    for (int i = 0; i <= 100000; ++i) {
        many += ".c" + std::to_string(i) + "{fill:red}";
    }
    many += "</style>";
    svg_result result;
    EXPECT_FALSE(read_svg_drawing(svg_head + many + "</svg>", {}, &result));
    EXPECT_EQ(result.failure.text, "the style sheets have more than 100000 rules");
    std::string costly = "<style>";
    for (int i = 0; i < 50000; ++i) {
        costly += "*{fill:red}";
    }
    costly += "</style>";
    for (int i = 0; i < 1001; ++i) {
        costly += "<g/>";
    }
    EXPECT_FALSE(read_svg_drawing(svg_head + costly + "</svg>", {}, &result));
    EXPECT_EQ(result.failure.text,
              "the style sheets are too costly to apply (more than 50000000 rule checks)");
}
// A symbol's viewBox is fitted into the box of the use that places it, as its
// preserveAspectRatio says: the same outlines as rects written where they land.
TEST(svg_forms, symbols_are_fitted_into_the_box_of_their_use) {
    const std::string head = "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>";
    const std::string symbols =
        "<defs><symbol id='s' viewBox='0 0 10 10'><rect width='10' height='10'/></symbol>"
        "<symbol id='n' viewBox='0 0 10 10' preserveAspectRatio='none'>"
        "<rect width='10' height='10'/></symbol></defs>";
    struct symbol_case {
        std::string uses;
        std::string rects;
    } cases[] = {
        {"<use href='#s' x='10' y='10' width='20' height='20'/>"
         "<use href='#s' x='50' y='10' width='40' height='20'/>",
         "<rect x='10' y='10' width='20' height='20'/><rect x='60' y='10' width='20' "
         "height='20'/>"},
        {"<use href='#n' x='50' y='10' width='40' height='20'/>",
         "<rect x='50' y='10' width='40' height='20'/>"},
        // No size on the use: the viewport's, the whole 100 x 100.
        {"<use href='#s'/>", "<rect width='100' height='100'/>"},
    };
    for (const symbol_case &c : cases) {
        svg_result placed = read(head + symbols + c.uses + "</svg>");
        svg_result plain = read(head + c.rects + "</svg>");
        ASSERT_EQ(placed.picture.strokes.size(), plain.picture.strokes.size()) << c.uses;
        for (size_t i = 0; i < plain.picture.strokes.size(); ++i) {
            const auto &got = placed.picture.strokes[i].points;
            const auto &expected = plain.picture.strokes[i].points;
            ASSERT_EQ(got.size(), expected.size()) << c.uses;
            for (size_t k = 0; k < got.size(); ++k) {
                EXPECT_NEAR(got[k].x, expected[k].x, 1e-12) << c.uses;
                EXPECT_NEAR(got[k].y, expected[k].y, 1e-12) << c.uses;
            }
        }
    }
}
// What a symbol draws past its viewport is cut off there, unless its overflow is
// visible: judged from the frame's lit samples, mapped back into the drawing's user
// units (through the transform around the use where there is one). The symbol's
// viewport is the use's box, 20..60 x 30..50, and its viewBox 0 0 10 10 lands, meet, on
// 30..50 x 30..50 within it, leaving room on either side where what the symbol draws
// past the viewBox still shows. In it: a fill that runs past the box's left, a line past
// its top and bottom, a dashed line past both sides, and a nested symbol whose circle
// runs past its own box (46..54 x 26..34) and, above it, past the outer one.
TEST(svg_forms, symbols_are_cut_to_their_viewport) {
    const std::string head = "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>";
    auto drawing_with = [&](const std::string &sheet, const std::string &symbol_attributes,
                            const std::string &use_attributes) {
        return head + sheet + "<defs><symbol id='s' viewBox='0 0 10 10'" + symbol_attributes +
               "><rect x='-10' y='2' width='15' height='6'/>"
               "<path d='M7 -5 V15' fill='none' stroke='#fff'/>"
               "<path d='M-15 9 H25' fill='none' stroke='#fff' stroke-dasharray='1.5 1' "
               "stroke-dashoffset='0.25'/>"
               "<use href='#t' x='8' y='-2' width='4' height='4'/></symbol>"
               "<symbol id='t' viewBox='0 0 10 10'" +
               symbol_attributes +
               "><circle cx='5' cy='5' r='6' fill='none' stroke='#fff'/></symbol></defs>"
               "<use href='#s' x='20' y='30' width='40' height='20'" +
               use_attributes + "/></svg>";
    };
    // On the circle (centre 50, 30, radius 4.8) at an angle, y downwards.
    auto on_circle = [](double degrees) {
        const double a = degrees * std::numbers::pi / 180;
        return point2{50 + 4.8 * std::cos(a), 30 + 4.8 * std::sin(a)};
    };
    // Inside what is shown whether cut or not: the fill's outline (its top edge also in
    // the room beside the viewBox; its left edge the cut, only where the cut is drawn as
    // an edge), the line, whole dashes (one in the room right of the viewBox), the
    // circle.
    const std::vector<point2> inside{{25, 34}, {35, 46}, {40, 40}, {44, 31},      {44, 49},
                                     {36, 48}, {46, 48}, {56, 48}, on_circle(45), on_circle(135)};
    const point2 cut_edge{20, 40};
    // Outside the viewports: the fill's top edge left of the box, the line above and
    // below it, dashes left and right of it, the circle below its own box and above the
    // outer one.
    const std::vector<point2> outside{{15, 34}, {44, 25},      {44, 55},      {11, 48},
                                      {66, 48}, on_circle(90), on_circle(-45)};
    struct clip_case {
        std::string label, sheet, symbol_attributes, use_attributes;
        bool every_outline;
        bool cut;
        double turn; // degrees of the rotation about (40, 40) around the use
    } cases[] = {
        {"hidden by default", "", "", "", false, true, 0},
        {"hidden, every outline", "", "", "", true, true, 0},
        {"hidden, turned", "", " overflow='hidden'", " transform='rotate(30 40 40)'", false, true,
         30},
        {"visible attribute", "", " overflow='visible'", "", false, false, 0},
        {"auto, every outline", "", " overflow='auto'", "", true, false, 0},
        {"visible style", "", " style='overflow: visible'", "", false, false, 0},
        {"visible sheet", "<style>symbol { overflow: VISIBLE }</style>", "", "", false, false, 0},
    };
    for (const clip_case &c : cases) {
        svg_settings settings;
        settings.all_outlines = c.every_outline;
        svg_result result;
        ASSERT_TRUE(read_svg_drawing(drawing_with(c.sheet, c.symbol_attributes, c.use_attributes),
                                     settings, &result))
            << c.label << ": " << result.failure.text;
        rendered_frame frame;
        std::string message;
        ASSERT_TRUE(render_frame(result.picture, {}, &frame, &message)) << c.label;
        const double turn = -c.turn * std::numbers::pi / 180;
        std::vector<point2> lit;
        for (const frame_point &p : frame.points) {
            if (p.level != 0) {
                // Field to user units (the 100 x 100 drawing in 0.95 of the field), then
                // the rotation undone.
                const point2 user{(p.x - 0.025) / 0.95 * 100, (0.975 - p.y) / 0.95 * 100};
                const point2 d{user.x - 40, user.y - 40};
                lit.push_back({40 + d.x * std::cos(turn) - d.y * std::sin(turn),
                               40 + d.x * std::sin(turn) + d.y * std::cos(turn)});
            }
        }
        ASSERT_FALSE(lit.empty()) << c.label;
        auto lit_near = [&lit](point2 at) {
            // Lit points are at most 0.02 normalised units (about 1.05 user units) apart.
            return std::any_of(lit.begin(), lit.end(),
                               [at](point2 p) { return distance(p, at) < 0.6; });
        };
        for (point2 at : inside) {
            EXPECT_TRUE(lit_near(at)) << c.label << ": nothing lit near " << at.x << ", " << at.y;
        }
        EXPECT_EQ(lit_near(cut_edge), c.cut && !c.every_outline) << c.label;
        for (point2 at : outside) {
            EXPECT_EQ(lit_near(at), !c.cut) << c.label << ": near " << at.x << ", " << at.y;
        }
        if (c.cut) {
            size_t stray = 0;
            for (point2 p : lit) {
                const double slack = 0.01;
                const bool in_outer =
                    p.x > 20 - slack && p.x < 60 + slack && p.y > 30 - slack && p.y < 50 + slack;
                // Of the circle, only what lies in its own box too.
                const bool on_the_circle = std::fabs(distance(p, {50, 30}) - 4.8) < 0.01;
                const bool in_inner = p.x > 46 - slack && p.x < 54 + slack && p.y < 34 + slack;
                stray += in_outer && (!on_the_circle || in_inner) ? 0 : 1;
            }
            EXPECT_EQ(stray, 0u) << c.label << ": lit samples outside the viewports";
        }
    }
}
// The lit intervals [from, to) along a path of `length` that a dash pattern gives, by
// walking the repeated pattern from the offset's place before the start.
std::vector<std::pair<double, double>> expected_dashes(std::vector<double> pattern, double offset,
                                                       double length) {
    if (pattern.size() % 2 == 1) {
        std::vector<double> twice = pattern;
        twice.insert(twice.end(), pattern.begin(), pattern.end());
        pattern = twice;
    }
    double period = 0;
    for (double d : pattern) {
        period += d;
    }
    double at = -offset;
    while (at > 0) {
        at -= period;
    }
    std::vector<std::pair<double, double>> lit;
    for (size_t i = 0; at < length; at += pattern[i], i = (i + 1) % pattern.size()) {
        double from = std::max(at, 0.0), to = std::min(at + pattern[i], length);
        if (i % 2 == 0 && to > from) {
            lit.push_back({from, to});
        }
    }
    return lit;
}

// Dashed strokes: the dashes are the pattern's, from its offset, around corners; each
// a stroke of its own, so the renderer blanks the gaps. Lengths in user units, here
// those of a 100 x 100 drawing whose map into the field is uniform.
TEST(svg_forms, strokes_are_dashed_as_their_pattern_says) {
    const std::string head = "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>";
    struct dash_case {
        std::string style;
        std::vector<double> pattern; // empty: solid
        double offset;
    } cases[] = {
        {"stroke-dasharray='10 5'", {10, 5}, 0},
        {"stroke-dasharray='10,5' stroke-dashoffset='3'", {10, 5}, 3},
        {"style='stroke-dasharray: 10 5; stroke-dashoffset: -4'", {10, 5}, -4},
        {"stroke-dasharray='7'", {7}, 0},
        {"stroke-dasharray='4 2 1' stroke-dashoffset='30'", {4, 2, 1}, 30},
        {"stroke-dasharray='none'", {}, 0},
        {"stroke-dasharray='10 -5'", {}, 0},
        {"stroke-dasharray='0 0'", {}, 0},
    };
    // A path along three sides of a square: 0,10 -> 80,10 -> 80,50 -> 40,50, 160 long.
    auto along = [](double t) {
        if (t <= 80) {
            return point2{t, 10};
        }
        if (t <= 120) {
            return point2{80, 10 + (t - 80)};
        }
        return point2{80 - (t - 120), 50};
    };
    for (const dash_case &c : cases) {
        svg_result dashed = read(head + "<path fill='none' stroke='red' " + c.style +
                                 " d='M0 10 H80 V50 H40'/></svg>");
        std::vector<std::pair<double, double>> lit =
            c.pattern.empty() ? std::vector<std::pair<double, double>>{{0, 160}}
                              : expected_dashes(c.pattern, c.offset, 160);
        ASSERT_EQ(dashed.picture.strokes.size(), lit.size()) << c.style;
        for (size_t i = 0; i < lit.size(); ++i) {
            // Each dash runs from its start to its end through the corners between them.
            std::string expected_path = "M" + std::to_string(along(lit[i].first).x) + " " +
                                        std::to_string(along(lit[i].first).y);
            for (double corner : {80.0, 120.0}) {
                if (lit[i].first < corner && corner < lit[i].second) {
                    expected_path += " L" + std::to_string(along(corner).x) + " " +
                                     std::to_string(along(corner).y);
                }
            }
            expected_path += " L" + std::to_string(along(lit[i].second).x) + " " +
                             std::to_string(along(lit[i].second).y);
            svg_result plain =
                read(head + "<path fill='none' stroke='red' d='" + expected_path + "'/></svg>");
            ASSERT_EQ(plain.picture.strokes.size(), 1u);
            const auto &got = dashed.picture.strokes[i].points;
            const auto &expected = plain.picture.strokes[0].points;
            ASSERT_EQ(got.size(), expected.size()) << c.style << ", dash " << i;
            for (size_t k = 0; k < got.size(); ++k) {
                EXPECT_NEAR(got[k].x, expected[k].x, 1e-9) << c.style << ", dash " << i;
                EXPECT_NEAR(got[k].y, expected[k].y, 1e-9) << c.style << ", dash " << i;
            }
        }
    }
    // A pattern so fine that its dashes would pass the drawing's bound is refused.
    svg_result result;
    EXPECT_FALSE(read_svg_drawing(head + "<path fill='none' stroke='red' "
                                         "stroke-dasharray='0.00001' d='M0 0 H100'/></svg>",
                                  {}, &result));
    EXPECT_EQ(result.failure.text, "the drawing has more than 1000000 segments");
}
} // namespace
