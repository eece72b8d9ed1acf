#pragma once
// SVG's elliptical arcs: the conversion from the endpoint form of path data (radii,
// rotation, flags, end points) to the centre form (centre, radii, start angle, sweep),
// with the out-of-range parameters corrected as SVG 1.1's implementation notes say:
// radii taken as absolute values and scaled up when too small to reach the end point.
#include "planar_geometry.h"

namespace glintraven_draw {

enum class arc_form {
    arc,     // a true arc: the centre form below holds
    line,    // a radius is zero: the arc is a straight line to the end point
    nothing, // the end point is the start point: the arc is omitted
};

struct arc_centre_form {
    point2 centre;
    double rx = 0; // corrected radii
    double ry = 0;
    double cos_phi = 1; // the x axis rotation
    double sin_phi = 0;
    double start_angle = 0; // theta1, radians
    double sweep_angle = 0; // delta theta, radians: positive when sweep-flag is 1
};

arc_form arc_to_centre_form(point2 from, point2 to, double rx, double ry, double rotation_degrees,
                            bool large_arc, bool sweep, arc_centre_form *arc);

// The point of the arc's ellipse at parameter angle theta.
point2 arc_point(const arc_centre_form &arc, double theta);

} // namespace glintraven_draw
