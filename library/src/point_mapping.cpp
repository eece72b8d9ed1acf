#include "point_mapping.h"

#include <algorithm>
#include <cmath>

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

namespace {
// Nearest of 0..max for `unit` in 0..1; false outside (NaN included).
bool unit_value(double unit, uint32_t max, uint16_t *out) {
    if (!(unit >= 0 && unit <= 1)) {
        return false;
    }
    *out = static_cast<uint16_t>(std::floor(unit * max + 0.5));
    return true;
}
} // namespace

bool map_float_point(const glintraven_point_f &in, const point_bounds &bounds,
                     glintraven_point *out) {
    if (!(in.x >= -1 && in.x <= 1) || !(in.y >= -1 && in.y <= 1) || in.c > 1 || in.d > 1) {
        return false;
    }
    glintraven_point point{};
    // The same arithmetic as the filter's: (u + 1) * 0.5 * MAX, in double.
    point.x =
        static_cast<uint16_t>(std::floor((static_cast<double>(in.x) + 1) * 0.5 * bounds.xy + 0.5));
    point.y =
        static_cast<uint16_t>(std::floor((static_cast<double>(in.y) + 1) * 0.5 * bounds.xy + 0.5));
    if (!unit_value(in.a, bounds.a, &point.a) || !unit_value(in.b, bounds.b, &point.b)) {
        return false;
    }
    point.c = in.c;
    point.d = in.d;
    *out = point;
    return true;
}

void pack_point(const glintraven_point &point, uint8_t *record) {
    auto word = [record](unsigned index, uint16_t value) {
        record[2 * index] = static_cast<uint8_t>(value & 0xFF);
        record[2 * index + 1] = static_cast<uint8_t>(value >> 8);
    };
    word(0, static_cast<uint16_t>((point.a & 0x0FFF) | (point.c ? 1u << 14 : 0u) |
                                  (point.d ? 1u << 15 : 0u)));
    word(1, point.b);
    word(2, point.x);
    word(3, point.y);
}
