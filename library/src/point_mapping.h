#pragma once
// Points of the C interface onto the device's sample records: the bounds a device's
// converter maximum sets, the normalised field of the float points, and the 8-byte record.
#include "glintraven/glintraven.h"

#include <cstdint>
#include <optional>

namespace glintraven_library {

struct point_bounds {
    uint32_t xy = 4095; // x, y at most this: the converter maximum (at most 65535)
    uint32_t a = 4095;  // min(dac_max, 4095): the record's 12 bits
    uint32_t b = 4095;  // min(dac_max, 65535)
};

point_bounds bounds_for_dac_max(uint32_t dac_max);

// The first value of a point outside its range, for the error text: the field's name, the
// value and the range it must lie in.
struct point_fault {
    const char *field;
    double value;
    double low;
    double high;
};
std::optional<point_fault> fault_of(const glintraven_point &point, const point_bounds &bounds);
// A float point's ranges: x, y in -1..1, a, b in 0..1, c, d 0 or 1; NaN lies in none.
std::optional<point_fault> fault_of(const glintraven_point_f &point);

inline bool point_in_bounds(const glintraven_point &point, const point_bounds &bounds) {
    return !fault_of(point, bounds);
}

// The device values of a float point whose values lie in their ranges (x, y in -1..1, a, b
// in 0..1), each rounded to nearest as the filter rounds its normalised field: x =
// floor((u + 1) * 0.5 * dac_max + 0.5) in double, a = floor(v * bound + 0.5). The one mapping of
// float points, for the C interface and for Python's float frames. Inline: it runs per point.
inline glintraven_point float_point_values(double x, double y, double a, double b, bool c, bool d,
                                           const point_bounds &bounds) {
    // In range every sum is positive, where truncation is the floor.
    auto coordinate = [](double u, uint32_t max) {
        return static_cast<uint16_t>((u + 1) * 0.5 * max + 0.5);
    };
    auto unit = [](double v, uint32_t max) { return static_cast<uint16_t>(v * max + 0.5); };
    return glintraven_point{
        coordinate(x, bounds.xy), coordinate(y, bounds.xy),        unit(a, bounds.a),
        unit(b, bounds.b),        static_cast<uint8_t>(c ? 1 : 0), static_cast<uint8_t>(d ? 1 : 0)};
}

// The float point in device values by float_point_values; false when a value lies outside
// its range (x, y in -1..1, a, b in 0..1, c, d 0 or 1) or is not a number.
bool map_float_point(const glintraven_point_f &in, const point_bounds &bounds,
                     glintraven_point *out);

// The point blanked where it stands.
inline glintraven_point blanked_at(const glintraven_point &point) {
    return glintraven_point{point.x, point.y, 0, 0, 0, 0};
}

// The point as the device's 8-byte record, bits 12-13 of word 0 written 0.
void pack_point(const glintraven_point &point, uint8_t *record);
constexpr unsigned point_record_length = 8; // glintraven_wire::record_length

} // namespace glintraven_library
