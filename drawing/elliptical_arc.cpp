#include "elliptical_arc.h"

#include <algorithm>
#include <numbers>

namespace glintraven_draw {

namespace {
// The signed angle from vector u to vector v.
double vector_angle(double ux, double uy, double vx, double vy) {
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
}
} // namespace

arc_form arc_to_centre_form(point2 from, point2 to, double rx, double ry, double rotation_degrees,
                            bool large_arc, bool sweep, arc_centre_form *arc) {
    if (from == to) {
        return arc_form::nothing;
    }
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    if (rx == 0 || ry == 0) {
        return arc_form::line;
    }
    const double phi = std::fmod(rotation_degrees, 360.0) * std::numbers::pi / 180.0;
    const double cos_phi = std::cos(phi);
    const double sin_phi = std::sin(phi);
    // Step 1: the start point in the ellipse's own axes, relative to the chord's middle.
    const double hx = (from.x - to.x) / 2;
    const double hy = (from.y - to.y) / 2;
    const double x1 = cos_phi * hx + sin_phi * hy;
    const double y1 = -sin_phi * hx + cos_phi * hy;
    // Radii too small for the chord are scaled up until the ellipse just reaches.
    const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    if (lambda > 1) {
        const double scale = std::sqrt(lambda);
        rx *= scale;
        ry *= scale;
    }
    // Step 2: the centre in the ellipse's axes.
    const double rx2 = rx * rx;
    const double ry2 = ry * ry;
    const double numerator = rx2 * ry2 - rx2 * y1 * y1 - ry2 * x1 * x1;
    const double denominator = rx2 * y1 * y1 + ry2 * x1 * x1;
    double factor = std::sqrt(std::max(0.0, numerator / denominator));
    if (large_arc == sweep) {
        factor = -factor;
    }
    const double cx1 = factor * rx * y1 / ry;
    const double cy1 = -factor * ry * x1 / rx;
    // Step 3: the centre in user space.
    arc->centre = {cos_phi * cx1 - sin_phi * cy1 + (from.x + to.x) / 2,
                   sin_phi * cx1 + cos_phi * cy1 + (from.y + to.y) / 2};
    // Step 4: the angles.
    const double ux = (x1 - cx1) / rx;
    const double uy = (y1 - cy1) / ry;
    const double vx = (-x1 - cx1) / rx;
    const double vy = (-y1 - cy1) / ry;
    double delta = vector_angle(ux, uy, vx, vy);
    if (!sweep && delta > 0) {
        delta -= 2 * std::numbers::pi;
    } else if (sweep && delta < 0) {
        delta += 2 * std::numbers::pi;
    }
    arc->rx = rx;
    arc->ry = ry;
    arc->cos_phi = cos_phi;
    arc->sin_phi = sin_phi;
    arc->start_angle = vector_angle(1, 0, ux, uy);
    arc->sweep_angle = delta;
    return arc_form::arc;
}

point2 arc_point(const arc_centre_form &arc, double theta) {
    const double x = arc.rx * std::cos(theta);
    const double y = arc.ry * std::sin(theta);
    return {arc.cos_phi * x - arc.sin_phi * y + arc.centre.x,
            arc.sin_phi * x + arc.cos_phi * y + arc.centre.y};
}

} // namespace glintraven_draw
