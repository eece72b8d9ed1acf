#include "geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace glintraven_filter {

namespace {
projective_map multiply(const projective_map &a, const projective_map &b) {
    projective_map product{};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) {
                sum += a.m[row * 3 + k] * b.m[k * 3 + column];
            }
            product.m[row * 3 + column] = sum;
        }
    }
    return product;
}

constexpr projective_map identity = {{1, 0, 0, 0, 1, 0, 0, 0, 1}};

// A normalised coordinate in converter units, unrounded.
double to_units(double u, uint32_t dac_max) {
    return (u + 1) * 0.5 * dac_max;
}
} // namespace

projective_map corner_map(const double c[8]) {
    // The map from the unit square (0,0), (1,0), (1,1), (0,1) to the quadrilateral, in the
    // closed form for a square (Heckbert's), after the field's -1..1 is taken to 0..1.
    const double x0 = c[0], y0 = c[1], x1 = c[2], y1 = c[3];
    const double x2 = c[4], y2 = c[5], x3 = c[6], y3 = c[7];
    const double sx = x0 - x1 + x2 - x3;
    const double sy = y0 - y1 + y2 - y3;
    projective_map square{};
    if (sx == 0 && sy == 0) { // a parallelogram: affine
        square = {{x1 - x0, x3 - x0, x0, y1 - y0, y3 - y0, y0, 0, 0, 1}};
    } else {
        const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
        const double denominator = dx1 * dy2 - dx2 * dy1;
        const double g = (sx * dy2 - dx2 * sy) / denominator;
        const double h = (dx1 * sy - sx * dy1) / denominator;
        square = {{x1 - x0 + g * x1, x3 - x0 + h * x3, x0, y1 - y0 + g * y1, y3 - y0 + h * y3, y0,
                   g, h, 1}};
    }
    constexpr projective_map field_to_square = {{0.5, 0, 0.5, 0, 0.5, 0.5, 0, 0, 1}};
    return multiply(square, field_to_square);
}

projective_map geometry_map(const filter_profile &p) {
    projective_map map = identity;
    // Each step is applied after the ones before it: multiply it on the left.
    auto then = [&map](const projective_map &step) { map = multiply(step, map); };
    if (p.swap_xy) {
        then({{0, 1, 0, 1, 0, 0, 0, 0, 1}});
    }
    then({{p.invert_x ? -1.0 : 1.0, 0, 0, 0, p.invert_y ? -1.0 : 1.0, 0, 0, 0, 1}});
    then({{p.scale_x, 0, 0, 0, p.scale_y, 0, 0, 0, 1}});
    const double angle = p.rotate * std::numbers::pi / 180;
    // Whole quarter turns exactly, so that a rotation by 90 degrees keeps every unit.
    double cosine = std::cos(angle), sine = std::sin(angle);
    if (std::fmod(p.rotate, 90) == 0) {
        const long quarter = std::lround(std::fmod(p.rotate, 360) / 90);
        const int turns = static_cast<int>(((quarter % 4) + 4) % 4);
        constexpr double cosines[4] = {1, 0, -1, 0}, sines[4] = {0, 1, 0, -1};
        cosine = cosines[turns];
        sine = sines[turns];
    }
    then({{cosine, -sine, 0, sine, cosine, 0, 0, 0, 1}});
    then({{1, 0, p.offset_x, 0, 1, p.offset_y, 0, 0, 1}});
    if (!std::equal(p.corners, p.corners + 8, identity_corners)) {
        then(corner_map(p.corners));
    }
    return map;
}

bool geometry_collapses(const projective_map &map, uint32_t dac_max) {
    const double *m = map.m;
    if (!std::all_of(m, m + 9, [](double value) { return std::isfinite(value); })) {
        return true;
    }
    // 16 units (a DMX size of 1 at 4095), and never under 1/256 of the field for a wider
    // converter, where 16 units is still a spot.
    const double narrowest = std::max(std::min(16.0, dac_max / 2.0), dac_max / 256.0);
    constexpr int grid = 16; // 17 x 17 points, the field's corners among them
    for (int i = 0; i <= grid; ++i) {
        for (int j = 0; j <= grid; ++j) {
            const double u = -1 + 2.0 * i / grid, v = -1 + 2.0 * j / grid;
            const double x = m[0] * u + m[1] * v + m[2];
            const double y = m[3] * u + m[4] * v + m[5];
            const double w = m[6] * u + m[7] * v + m[8];
            if (!(w > 1e-12)) {
                continue; // beyond the horizon: off the field, dark
            }
            // The derivative of (x/w, y/w), and its smaller singular value.
            const double a = (m[0] - x / w * m[6]) / w, b = (m[1] - x / w * m[7]) / w;
            const double c = (m[3] - y / w * m[6]) / w, d = (m[4] - y / w * m[7]) / w;
            const double sum = a * a + b * b + c * c + d * d;
            const double determinant = std::fabs(a * d - b * c);
            const double largest = std::sqrt(
                (sum + std::sqrt(std::max(0.0, sum * sum - 4 * determinant * determinant))) / 2);
            const double least = largest > 0 ? determinant / largest : 0;
            if (!(least * dac_max >= narrowest)) {
                return true;
            }
        }
    }
    return false;
}

bool map_field_point(const projective_map &map, double u, double v, double *mapped_u,
                     double *mapped_v) {
    const double *m = map.m;
    const double x = m[0] * u + m[1] * v + m[2];
    const double y = m[3] * u + m[4] * v + m[5];
    const double w = m[6] * u + m[7] * v + m[8];
    if (!(w > 1e-12)) {
        // Beyond the horizon of the perspective: far away, in the direction it points.
        *mapped_u = x >= 0 ? 1e9 : -1e9;
        *mapped_v = y >= 0 ? 1e9 : -1e9;
        return false;
    }
    *mapped_u = x / w;
    *mapped_v = y / w;
    return true;
}

mapped_position map_position(const projective_map &map, uint32_t x, uint32_t y, uint32_t dac_max) {
    const double max = dac_max;
    double u, v;
    bool finite = map_field_point(map, 2.0 * x / max - 1, 2.0 * y / max - 1, &u, &v);
    double ux = std::floor(to_units(u, dac_max) + 0.5);
    double uy = std::floor(to_units(v, dac_max) + 0.5);
    if (std::isnan(ux) || std::isnan(uy)) {
        ux = uy = -1; // cannot come from finite settings; kept out of the field all the same
    }
    mapped_position position;
    // What rounds onto the edge is on the field; only what lies beyond it is clamped.
    position.outside = !finite || !(ux >= 0 && ux <= max && uy >= 0 && uy <= max);
    position.x = static_cast<uint32_t>(std::clamp(ux, 0.0, max));
    position.y = static_cast<uint32_t>(std::clamp(uy, 0.0, max));
    return position;
}

unit_map make_unit_map(const projective_map &map, uint32_t dac_max) {
    const double max = dac_max;
    // units -> field: u = 2x/dac_max - 1; field -> units: x = (u + 1) * dac_max / 2.
    const projective_map to_field = {{2 / max, 0, -1, 0, 2 / max, -1, 0, 0, 1}};
    const projective_map to_units = {{max / 2, 0, max / 2, 0, max / 2, max / 2, 0, 0, 1}};
    return {multiply(to_units, multiply(map, to_field)), max};
}

bool corners_are_convex(const double c[8]) {
    int turns = 0;
    for (int i = 0; i < 4; ++i) {
        const double *p = c + 2 * i, *q = c + 2 * ((i + 1) % 4), *r = c + 2 * ((i + 2) % 4);
        const double cross = (q[0] - p[0]) * (r[1] - q[1]) - (q[1] - p[1]) * (r[0] - q[0]);
        if (!(cross != 0) || !std::isfinite(cross)) {
            return false; // three corners in a line, or two the same
        }
        turns += cross > 0 ? 1 : -1;
    }
    // Four turns the same way; a self-crossing quadrilateral turns two each way.
    if (turns != 4 && turns != -4) {
        return false;
    }
    // Turning the same way at each corner still allows a star (winding twice): the signed
    // area must agree with the turns.
    double area = 0;
    for (int i = 0; i < 4; ++i) {
        const double *p = c + 2 * i, *q = c + 2 * ((i + 1) % 4);
        area += p[0] * q[1] - q[0] * p[1];
    }
    return (area > 0) == (turns > 0);
}

} // namespace glintraven_filter
