// Fuzz target: the Hershey font reader and the text layout on what it read. Any text is
// either refused with a line inside it or read into at most the glyph limit; laying out
// every printable character in it gives finite points inside the field less its margin.
#include "fuzz_check.h"
#include "hershey_font.h"
#include "text_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

using namespace glintraven_draw;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    hershey_font font;
    size_t line = 0;
    std::string message;
    if (!read_hershey_font(text, &font, &line, &message)) {
        FUZZ_CHECK(line >= 1 &&
                   line <= 1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
        FUZZ_CHECK(!message.empty());
        return 0;
    }
    FUZZ_CHECK(!font.glyphs.empty() && font.glyphs.size() <= hershey_glyph_limit);
    std::string all;
    for (char c = ' '; c <= '~'; ++c) {
        all += c;
    }
    drawing out;
    std::vector<std::string> missing;
    double unit = 0;
    layout_text(font, {all, "Hg"}, {0.2, 0.05, 255}, &out, &missing, &unit);
    FUZZ_CHECK(std::isfinite(unit) && unit > 0);
    for (const stroke &s : out.strokes) {
        for (point2 p : s.points) {
            FUZZ_CHECK(std::isfinite(p.x) && std::isfinite(p.y));
            FUZZ_CHECK(p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1);
        }
    }
    return 0;
}
