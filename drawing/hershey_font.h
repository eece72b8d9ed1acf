#pragma once
// Reads Hershey fonts in the .jhf text form: one glyph a record, in the order of the
// characters from the space (32) on.
//
// A record: columns 1-5 the glyph's number (not used: the order gives the character),
// columns 6-8 its vertex count N, then N pairs of characters, each coordinate the
// character's code less that of 'R'. The first pair is the glyph's left and right
// extent; the pair " R" lifts the pen. A record may run over several lines; line ends
// inside it are skipped. x grows to the right, y downwards.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace glintraven_draw {

struct hershey_vertex {
    int x;
    int y;
    friend bool operator==(const hershey_vertex &, const hershey_vertex &) = default;
};

struct hershey_glyph {
    int left = 0;
    int right = 0;
    std::vector<std::vector<hershey_vertex>> strokes; // pen-down runs, each of one or more
};

struct hershey_font {
    std::vector<hershey_glyph> glyphs; // glyphs[i] draws the character 32 + i
};

constexpr size_t hershey_glyph_limit = 4096;

// Reads the text of a .jhf file. Fails with *line (1-based) and *message set.
bool read_hershey_font(std::string_view text, hershey_font *font, size_t *line,
                       std::string *message);

// The glyph of an ASCII character, or nullptr when the font has none.
const hershey_glyph *hershey_glyph_for(const hershey_font &font, char32_t character);

} // namespace glintraven_draw
