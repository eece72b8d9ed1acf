// Text in a Hershey font: the strokes of glyphs equal the coordinates of the font file,
// read here on their own, after the documented scaling (text_layout.h).
#include "hershey_font.h"
#include "text_layout.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace glintraven_draw;

namespace {
const std::string font_path = std::string(HERSHEY_FONT_DIR) + "/futural.jhf";

std::string file_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One record of the file as written: its extent and its pen-down runs, in font units.
struct file_glyph {
    int left, right;
    std::vector<std::vector<std::pair<int, int>>> runs;
};

file_glyph glyph_from_file(char character) {
    std::istringstream lines(file_text(font_path));
    std::string line;
    for (int i = 0; i <= character - 32; ++i) {
        std::getline(lines, line);
    }
    if (line.size() < 10) {
        ADD_FAILURE() << "short record for " << character;
        return {};
    }
    file_glyph glyph{line.at(8) - 'R', line.at(9) - 'R', {}};
    bool up = true;
    for (size_t i = 10; i + 1 < line.size(); i += 2) {
        if (line[i] == ' ' && line[i + 1] == 'R') {
            up = true;
            continue;
        }
        if (up) {
            glyph.runs.emplace_back();
            up = false;
        }
        glyph.runs.back().push_back({line[i] - 'R', line[i + 1] - 'R'});
    }
    return glyph;
}

hershey_font load_font() {
    hershey_font font;
    size_t line = 0;
    std::string message;
    EXPECT_TRUE(read_hershey_font(file_text(font_path), &font, &line, &message)) << message;
    return font;
}

// The capital height and baseline of the file's 'H'.
std::pair<int, int> h_extent() {
    file_glyph h = glyph_from_file('H');
    int low = 1000, high = -1000;
    for (const auto &run : h.runs) {
        for (auto [x, y] : run) {
            low = std::min(low, y);
            high = std::max(high, y);
        }
    }
    return {high - low, high};
}

void expect_line_drawn(const std::string &text, double text_height, double expected_unit) {
    hershey_font font = load_font();
    drawing out;
    std::vector<std::string> missing;
    double unit = 0;
    layout_text(font, {text}, {text_height, 0.05, 255}, &out, &missing, &unit);
    EXPECT_TRUE(missing.empty());
    auto [capital, baseline] = h_extent();
    if (expected_unit == 0) {
        expected_unit = text_height / capital;
    }
    EXPECT_NEAR(unit, expected_unit, 1e-12);
    int width = 0;
    for (char c : text) {
        file_glyph g = glyph_from_file(c);
        width += g.right - g.left;
    }
    double pen = 0.5 - width * unit / 2;
    const double base_y = 0.5 - capital * unit / 2;
    size_t stroke_index = 0;
    for (char c : text) {
        file_glyph g = glyph_from_file(c);
        for (const auto &run : g.runs) {
            if (run.size() < 2) {
                continue;
            }
            ASSERT_LT(stroke_index, out.strokes.size()) << c;
            const stroke &s = out.strokes[stroke_index++];
            ASSERT_EQ(s.points.size(), run.size()) << c;
            for (size_t k = 0; k < run.size(); ++k) {
                EXPECT_NEAR(s.points[k].x, pen + (run[k].first - g.left) * unit, 1e-12) << c;
                EXPECT_NEAR(s.points[k].y, base_y - (run[k].second - baseline) * unit, 1e-12) << c;
            }
        }
        pen += (g.right - g.left) * unit;
    }
    EXPECT_EQ(stroke_index, out.strokes.size());
}

TEST(text, glyph_strokes_are_the_font_files_coordinates_scaled) {
    auto [capital, baseline] = h_extent();
    EXPECT_EQ(capital, 21); // the Roman fonts' capitals
    EXPECT_EQ(baseline, 9);
    expect_line_drawn("HAg", 0.2, 0);
    expect_line_drawn("R@8", 0.1, 0);
}

TEST(text, a_line_too_wide_shrinks_to_the_field) {
    const std::string wide = "WWWWWWWWWWWWWWWW";
    int width = 0;
    for (char c : wide) {
        file_glyph g = glyph_from_file(c);
        width += g.right - g.left;
    }
    expect_line_drawn(wide, 0.2, 0.9 / width);
}

TEST(text, lines_are_centred_one_below_the_other_and_missing_characters_named) {
    hershey_font font = load_font();
    drawing out;
    std::vector<std::string> missing;
    double unit = 0;
    layout_text(font, {"I", "I", "I"}, {0.1, 0.05, 255}, &out, &missing, &unit);
    ASSERT_EQ(out.strokes.size(), 3u);
    // Each I is one vertical stroke of the capital height, 0.15 apart, the middle one
    // centred on the field.
    for (size_t i = 0; i < 3; ++i) {
        const stroke &s = out.strokes[i];
        EXPECT_NEAR(s.points[0].x, 0.5, 1e-12);
        EXPECT_NEAR(std::fabs(s.points[0].y - s.points[1].y), 0.1, 1e-12);
        EXPECT_NEAR(std::min(s.points[0].y, s.points[1].y),
                    0.45 + 0.15 * (1.0 - static_cast<double>(i)), 1e-12);
    }
    drawing other;
    layout_text(font, {"a\xC3\xA9\xE2\x82\xAC\xC3\xA9"}, {0.1, 0.05, 255}, &other, &missing, &unit);
    EXPECT_EQ(missing, (std::vector<std::string>{"\xC3\xA9", "\xE2\x82\xAC"}));
    EXPECT_FALSE(other.strokes.empty());
}

// Spaces and tabs at a line's ends do not move it: the same strokes as without them;
// spaces inside it still take their room.
TEST(text, spaces_at_the_ends_of_a_line_do_not_move_it) {
    hershey_font font = load_font();
    auto strokes_of = [&](const std::string &line) {
        drawing out;
        std::vector<std::string> missing;
        double unit = 0;
        layout_text(font, {line, "X"}, {0.1, 0.05, 255}, &out, &missing, &unit);
        return out;
    };
    const drawing plain = strokes_of("AB");
    for (const char *padded : {"  AB", "AB   ", " \tAB \t"}) {
        const drawing drawn = strokes_of(padded);
        ASSERT_EQ(drawn.strokes.size(), plain.strokes.size()) << padded;
        for (size_t i = 0; i < plain.strokes.size(); ++i) {
            EXPECT_EQ(drawn.strokes[i].points, plain.strokes[i].points) << padded;
        }
    }
    const drawing inner = strokes_of("A  B");
    EXPECT_LT(inner.strokes.front().points.front().x, plain.strokes.front().points.front().x);
}

TEST(text, bad_font_files_are_refused_with_their_line) {
    struct bad_case {
        std::string text;
        size_t line;
    };
    const bad_case cases[] = {
        {"", 1},
        {"12345  1JZ\n12345  9MWRFRT RRYQZR", 2}, // ends early
        {"12345  1JZ\n12345 x9MWRFRT\n", 2},      // a count that is no number
        {"12345  0\n", 1},                        // no extent
        {"12345  2JZR\x01\n", 1},                 // unprintable
    };
    for (const bad_case &c : cases) {
        hershey_font font;
        size_t line = 0;
        std::string message;
        EXPECT_FALSE(read_hershey_font(c.text, &font, &line, &message)) << c.text;
        EXPECT_EQ(line, c.line) << c.text << ": " << message;
    }
    // A record may run over lines.
    hershey_font font;
    size_t line = 0;
    std::string message;
    ASSERT_TRUE(read_hershey_font("12345  3JZRF\nRT\n", &font, &line, &message)) << message;
    ASSERT_EQ(font.glyphs.size(), 1u);
    EXPECT_EQ(font.glyphs[0].strokes,
              (std::vector<std::vector<hershey_vertex>>{{{0, -12}, {0, 2}}}));
}
} // namespace
