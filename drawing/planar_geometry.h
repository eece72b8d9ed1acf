#pragma once
// Points and affine maps of the plane, shared by every stage of the drawing.
#include <cmath>

namespace glintraven_draw {

struct point2 {
    double x = 0;
    double y = 0;
    friend bool operator==(const point2 &, const point2 &) = default;
};

inline double distance(point2 a, point2 b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// x' = a x + c y + e, y' = b x + d y + f: SVG's matrix(a, b, c, d, e, f).
struct affine_map {
    double a = 1;
    double b = 0;
    double c = 0;
    double d = 1;
    double e = 0;
    double f = 0;
};

inline point2 apply(const affine_map &m, point2 p) {
    return {m.a * p.x + m.c * p.y + m.e, m.b * p.x + m.d * p.y + m.f};
}

// The map that applies `inner` first and then `outer`.
inline affine_map compose(const affine_map &outer, const affine_map &inner) {
    return {outer.a * inner.a + outer.c * inner.b,
            outer.b * inner.a + outer.d * inner.b,
            outer.a * inner.c + outer.c * inner.d,
            outer.b * inner.c + outer.d * inner.d,
            outer.a * inner.e + outer.c * inner.f + outer.e,
            outer.b * inner.e + outer.d * inner.f + outer.f};
}

// The largest factor by which the map stretches any vector (its largest singular value).
inline double largest_stretch(const affine_map &m) {
    double p = m.a * m.a + m.b * m.b;
    double q = m.c * m.c + m.d * m.d;
    double r = m.a * m.c + m.b * m.d;
    double mean = (p + q) / 2;
    double spread = std::sqrt((p - q) * (p - q) / 4 + r * r);
    return std::sqrt(mean + spread);
}

} // namespace glintraven_draw
