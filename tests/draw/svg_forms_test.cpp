// What real SVG files hold beyond the plain shapes: entities declared in the DOCTYPE, path
// data with an error partway, style sheets, symbols placed in a box, dashed strokes. Each
// form is read against the same drawing written plainly.
#include "svg_reader.h"

#include <gtest/gtest.h>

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
} // namespace
