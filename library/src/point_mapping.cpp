#include "point_mapping.h"

#include "glintraven_wire.h"

#include <algorithm>

namespace glintraven_library {

point_bounds bounds_for_converter_max(uint32_t converter_max) {
    point_bounds bounds;
    bounds.xy = std::min<uint32_t>(converter_max, 65535);
    bounds.a = std::min<uint32_t>(converter_max, 4095);
    bounds.b = std::min<uint32_t>(converter_max, 65535);
    return bounds;
}

bool point_in_bounds(const glintraven_point &point, const point_bounds &bounds) {
    return point.x <= bounds.xy && point.y <= bounds.xy && point.a <= bounds.a &&
           point.b <= bounds.b && point.c <= 1 && point.d <= 1;
}

bool map_float_point(const glintraven_point_f &in, const point_bounds &bounds,
                     glintraven_point *out) {
    const auto in_unit = [](float v) { return v >= 0 && v <= 1; }; // NaN fails too
    if (!(in.x >= -1 && in.x <= 1) || !(in.y >= -1 && in.y <= 1) || !in_unit(in.a) ||
        !in_unit(in.b) || in.c > 1 || in.d > 1) {
        return false;
    }
    *out = float_point_values(in.x, in.y, in.a, in.b, in.c != 0, in.d != 0, bounds);
    return true;
}

static_assert(point_record_length == glintraven_wire::record_length);

void pack_point(const glintraven_point &point, uint8_t *record) {
    glintraven_wire::sample s;
    s.x = point.x;
    s.y = point.y;
    s.a = point.a;
    s.b = point.b;
    s.c = point.c != 0;
    s.d = point.d != 0;
    glintraven_wire::encode_record(s, glintraven_wire::unused_bits::zero, record);
}

} // namespace glintraven_library
