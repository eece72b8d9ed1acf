#pragma once
// The geometry stage: swap, inversion, scale, rotation and offset in the normalised field,
// then the perspective map that puts the field's corners where the profile says, all in one
// projective matrix.
#include "filter_profile.h"

#include <cstdint>

namespace glintraven_filter {

// A 3x3 matrix, by rows, on (u, v, 1).
struct projective_map {
    double m[9];
};

// Whether the four corners (u0, v0, ..., u3, v3) make a convex quadrilateral in the order
// given, turning the same way at every corner: what corner_map needs.
bool corners_are_convex(const double corners[8]);

// The perspective map that takes the field's corners (-1,-1), (1,-1), (1,1), (-1,1) to the
// four points of `corners` (u0, v0, ..., u3, v3, in that order). The corners must make a
// convex quadrilateral (corners_are_convex).
projective_map corner_map(const double corners[8]);

// The whole geometry of the profile as one map of the normalised field.
projective_map geometry_map(const filter_profile &profile);

// Whether the map squeezes the field onto a point or a line: somewhere on the field, some
// direction shrinks so far that the field would be less than min(16, dac_max/2) converter units
// across there (the least stretch of the map's derivative, on a grid of the field that holds
// its corners and edges). Every sample would then stand on a few units with all its light.
// A map with a number that is not finite counts as squeezed.
bool geometry_collapses(const projective_map &map, uint32_t dac_max);

// Applies the map to (u, v). Returns false when the point goes to or beyond the line at
// infinity (the map's denominator is not positive); *mapped_u and *mapped_v then hold a
// point far outside the field in the same direction.
bool map_field_point(const projective_map &map, double u, double v, double *mapped_u,
                     double *mapped_v);

// A sample position through the geometry: the result rounded to the nearest converter unit
// and clamped into 0..dac_max; `outside` when it had to be clamped (the sample is then to be
// blanked).
struct mapped_position {
    uint32_t x;
    uint32_t y;
    bool outside;
};

mapped_position map_position(const projective_map &map, uint32_t x, uint32_t y, uint32_t dac_max);

// The same map on converter units, with the normalisation folded in: for a stream of
// samples, one matrix product and one division each.
struct unit_map {
    projective_map map; // from (x, y, 1) in units to units
    double max;         // the converter maximum
};

unit_map make_unit_map(const projective_map &map, uint32_t dac_max);

inline mapped_position map_units(const unit_map &units, uint32_t x, uint32_t y) {
    const double *m = units.map.m;
    const double w = m[6] * x + m[7] * y + m[8];
    const double mx = m[0] * x + m[1] * y + m[2];
    const double my = m[3] * x + m[4] * y + m[5];
    mapped_position position;
    if (!(w > 1e-12)) {
        // Beyond the horizon of the perspective: off the field, towards where it points.
        position.x = mx >= 0 ? static_cast<uint32_t>(units.max) : 0;
        position.y = my >= 0 ? static_cast<uint32_t>(units.max) : 0;
        position.outside = true;
        return position;
    }
    const double r = 1 / w;
    // Rounded to nearest (half up); what rounds onto the edge is on the field.
    const double px = mx * r + 0.5, py = my * r + 0.5;
    const double top = units.max + 1;
    position.outside = !(px >= 0 && px < top && py >= 0 && py < top);
    position.x =
        px >= 0 ? (px < top ? static_cast<uint32_t>(px) : static_cast<uint32_t>(units.max)) : 0;
    position.y =
        py >= 0 ? (py < top ? static_cast<uint32_t>(py) : static_cast<uint32_t>(units.max)) : 0;
    return position;
}

} // namespace glintraven_filter
