// Fuzz target: the SVG reader on any bytes. Whatever the document, reading it ends with
// a drawing or a message, never a crash; a drawing keeps within its bounds: every point
// finite and inside the viewport's place in the field, no stroke of fewer than two
// points, no more chords than the drawing limit allows.
#include "fuzz_check.h"
#include "svg_reader.h"

#include <cmath>
#include <cstdint>
#include <string_view>

using namespace glintraven_draw;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    svg_result result;
    bool read = read_svg_drawing(text, {}, &result);
    if (!read) {
        FUZZ_CHECK(!result.failure.text.empty());
        return 0;
    }
    FUZZ_CHECK(result.picture.segments <= svg_segment_limit);
    const double low = svg_settings{}.margin, high = 1 - low; // the 0..1 field less the margin
    for (const stroke &s : result.picture.strokes) {
        FUZZ_CHECK(s.points.size() >= 2);
        FUZZ_CHECK(s.level >= 1 && s.level <= 255);
        for (point2 p : s.points) {
            FUZZ_CHECK(std::isfinite(p.x) && std::isfinite(p.y));
            FUZZ_CHECK(p.x >= low - 1e-9 && p.x <= high + 1e-9);
            FUZZ_CHECK(p.y >= low - 1e-9 && p.y <= high + 1e-9);
        }
    }
    return 0;
}
