#include "point_mapping.h"

#include "glintraven_wire.h"

#include <algorithm>

namespace glintraven_library {

point_bounds bounds_for_dac_max(uint32_t dac_max) {
    point_bounds bounds;
    bounds.xy = std::min<uint32_t>(dac_max, 65535);
    bounds.a = std::min<uint32_t>(dac_max, 4095);
    bounds.b = std::min<uint32_t>(dac_max, 65535);
    return bounds;
}

std::optional<point_fault> fault_of(const glintraven_point &point, const point_bounds &bounds) {
    const struct {
        const char *field;
        uint32_t value;
        uint32_t high;
    } fields[] = {{"x", point.x, bounds.xy}, {"y", point.y, bounds.xy}, {"a", point.a, bounds.a},
                  {"b", point.b, bounds.b},  {"c", point.c, 1},         {"d", point.d, 1}};
    for (const auto &f : fields) {
        if (f.value > f.high) {
            return point_fault{f.field, static_cast<double>(f.value), 0,
                               static_cast<double>(f.high)};
        }
    }
    return std::nullopt;
}

std::optional<point_fault> fault_of(const glintraven_point_f &point) {
    const struct {
        const char *field;
        double value;
        double low;
        double high;
    } fields[] = {{"x", point.x, -1, 1},
                  {"y", point.y, -1, 1},
                  {"a", point.a, 0, 1},
                  {"b", point.b, 0, 1},
                  {"c", static_cast<double>(point.c), 0, 1},
                  {"d", static_cast<double>(point.d), 0, 1}};
    for (const auto &f : fields) {
        if (!(f.value >= f.low && f.value <= f.high)) { // NaN fails too
            return point_fault{f.field, f.value, f.low, f.high};
        }
    }
    return std::nullopt;
}

bool map_float_point(const glintraven_point_f &in, const point_bounds &bounds,
                     glintraven_point *out) {
    if (fault_of(in)) {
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
