// Fuzz target: the path data grammar and the flattening of what it reads. Parsing any
// text either fails with a position inside it or gives segments whose every number is
// finite and bounded, at most the limit of them; flattening those under a fitting map
// gives only finite points inside the clip box.
#include "curve_flattening.h"
#include "fuzz_check.h"
#include "path_data.h"
#include "svg_numbers.h"

#include <cmath>
#include <cstdint>
#include <string_view>

using namespace glintraven_draw;

namespace {
constexpr size_t limit = 2000;

bool bounded(point2 p, double bound) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::fabs(p.x) <= bound &&
           std::fabs(p.y) <= bound;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    std::vector<path_segment> segments;
    path_parse_error error;
    if (!parse_path_data(text, limit, &segments, &error)) {
        FUZZ_CHECK(error.position <= size);
        FUZZ_CHECK(!error.message.empty());
        return 0;
    }
    FUZZ_CHECK(segments.size() <= limit);
    // Relative commands add up: at most `limit` steps of at most the number limit.
    const double bound = svg_number_limit * (limit + 1);
    for (const path_segment &segment : segments) {
        FUZZ_CHECK(bounded(segment.end, bound));
        // Reflected control points of a chain of T commands grow with it; finite is all.
        FUZZ_CHECK(bounded(segment.control1, 1e300));
        FUZZ_CHECK(bounded(segment.control2, 1e300));
    }
    drawing out;
    flatten_settings settings{{1e-3, 0, 0, -1e-3, 0.5, 0.5}, 0.002, {{0, 0}, {1, 1}}, 100000, 255};
    flatten_result result = flatten_path(segments, settings, &out);
    FUZZ_CHECK(out.segments <= 100000 || result == flatten_result::too_many_segments);
    for (const stroke &s : out.strokes) {
        for (point2 p : s.points) {
            FUZZ_CHECK(std::isfinite(p.x) && p.x >= 0 && p.x <= 1);
            FUZZ_CHECK(std::isfinite(p.y) && p.y >= 0 && p.y <= 1);
        }
    }
    return 0;
}
