/*
 * Turns a profile's window and mute polygons into zone shapes, works out which fractions of a
 * straight move must be dark, moves outside points back to the window, and counts how long lit
 * samples stay in one place. The flags set when a shape is built pick the path later: upright
 * rectangles are clipped as boxes, while other polygons are cut where the move meets their edges
 * and each piece is then tested. The zones are only read after building. The one state that
 * changes between calls is the caller's dwell_run, which must be told of a rate change before
 * samples at the new rate are counted.
 */
#include "safety.h"

#include <algorithm>
#include <cmath>

namespace glintraven_filter {

namespace {
// Positive when b points counterclockwise of a, negative when clockwise, zero when parallel: (1,
// 0) and (0, 1) give 1. The side and turn tests below rely on this sign.
double cross(double ax, double ay, double bx, double by) {
    return ax * by - ay * bx;
}

// Inside by the even-odd rule, edges not counted (they are tested apart).
bool polygon_encloses(const zone_shape &zone, double x, double y) {
    // Flips for each edge crossed by a ray from the point towards larger x. In the square (0,0)
    // (4,0) (4,4) (0,4), the point (1,2) crosses only the side at x = 4, so one flip leaves it
    // inside.
    bool inside = false;
    const size_t n = zone.x.size();
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const double xi = zone.x[i], yi = zone.y[i], xj = zone.x[j], yj = zone.y[j];
        // The first test takes only edges with ends on different sides of y, so yj - yi is never
        // zero in the division, and a corner exactly at height y is not counted twice when the
        // outline passes through it.
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) {
            inside = !inside;
        }
    }
    return inside;
}

// Projects the point onto the edge and clamps to its ends: for the edge (0,0)-(4,0) and the point
// (6,3), t is 1.5, clamped to 1, and the result is 4 + 9 = 13. An edge of zero length, from a
// repeated corner, counts as a point.
double squared_distance_to_edge(double x, double y, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    const double length2 = dx * dx + dy * dy;
    double t = length2 > 0 ? ((x - ax) * dx + (y - ay) * dy) / length2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = ax + t * dx - x, ey = ay + t * dy - y;
    return ex * ex + ey * ey;
}

// This makes zones closed: polygon_encloses leaves points on the outline undecided. Squares are
// compared, so no root is needed.
bool near_an_edge(const zone_shape &zone, double x, double y) {
    const size_t n = zone.x.size();
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        if (squared_distance_to_edge(x, y, zone.x[j], zone.y[j], zone.x[i], zone.y[i]) <=
            zone_tolerance * zone_tolerance) {
            return true;
        }
    }
    return false;
}

// Whether the segments a-b and c-d meet (touching counts).
bool segments_meet(double ax, double ay, double bx, double by, double cx, double cy, double dx,
                   double dy) {
    // d1 and d2 tell on which sides of the line a-b the points c and d lie, d3 and d4 the same for
    // a and b against c-d. When all four are zero the segments share a line, and only the overlap
    // of their extents decides: (0,0)-(1,0) and (2,0)-(3,0) fail because 1 < 2.
    const double d1 = cross(bx - ax, by - ay, cx - ax, cy - ay);
    const double d2 = cross(bx - ax, by - ay, dx - ax, dy - ay);
    const double d3 = cross(dx - cx, dy - cy, ax - cx, ay - cy);
    const double d4 = cross(dx - cx, dy - cy, bx - cx, by - cy);
    return ((d1 > 0) != (d2 > 0) || d1 == 0 || d2 == 0) &&
           ((d3 > 0) != (d4 > 0) || d3 == 0 || d4 == 0) && std::max(ax, bx) >= std::min(cx, dx) &&
           std::max(cx, dx) >= std::min(ax, bx) && std::max(ay, by) >= std::min(cy, dy) &&
           std::max(cy, dy) >= std::min(ay, by);
}

// Whether the segment p-q comes within `margin` (and the tolerance) of an edge of the zone.
bool segment_near_edges(const zone_shape &zone, double px, double py, double qx, double qy,
                        double margin) {
    const double reach = (margin + zone_tolerance) * (margin + zone_tolerance);
    const size_t n = zone.x.size();
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const double ax = zone.x[j], ay = zone.y[j], bx = zone.x[i], by = zone.y[i];
        // Two segments that do not meet are closest at an end of one of them, so the four end
        // distances suffice. Only edges are looked at: a move deep inside a large zone gives
        // false, which is why the callers test the ends with zone_holds as well.
        if (segments_meet(px, py, qx, qy, ax, ay, bx, by) ||
            squared_distance_to_edge(px, py, ax, ay, bx, by) <= reach ||
            squared_distance_to_edge(qx, qy, ax, ay, bx, by) <= reach ||
            squared_distance_to_edge(ax, ay, px, py, qx, qy) <= reach ||
            squared_distance_to_edge(bx, by, px, py, qx, qy) <= reach) {
            return true;
        }
    }
    return false;
}

// Liang-Barsky: the fractions [*from, *to] of the segment p-q inside the closed box
// [x0, x1] x [y0, y1]. Returns false when the segment misses it.
bool clip_segment_to_box(double x0, double y0, double x1, double y1, double px, double py,
                         double qx, double qy, double *from, double *to) {
    const double dx = qx - px, dy = qy - py;
    double t0 = 0, t1 = 1;
    // Each side of the box gives the condition t * p[i] <= q[i]. For the box 0..10 by 0..10 and
    // the move (-5,5) to (15,5), the left side gives t >= 5/20 and the right side t <= 15/20, so
    // the fractions are 0.25 and 0.75.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {px - x0, x1 - px, py - y0, y1 - py};
    for (int i = 0; i < 4; ++i) {
        // Parallel to this side: no t can change the outcome, and dividing would be by zero. A
        // move running exactly along the side has q[i] == 0 and stays in.
        if (p[i] == 0) {
            if (q[i] < 0) {
                return false;
            }
        } else {
            const double r = q[i] / p[i];
            if (p[i] < 0) {
                t0 = std::max(t0, r);
            } else {
                t1 = std::min(t1, r);
            }
        }
    }
    // Equal values pass, so a move that only touches a corner counts as meeting the box. On a
    // miss, *from and *to are left unwritten.
    if (t0 > t1) {
        return false;
    }
    *from = t0;
    *to = t1;
    return true;
}

// Whether the segment p-q meets the closed box [x0, x1] x [y0, y1].
bool segment_meets_box(double x0, double y0, double x1, double y1, double px, double py, double qx,
                       double qy) {
    double from = 0, to = 0;
    return clip_segment_to_box(x0, y0, x1, y1, px, py, qx, qy, &from, &to);
}

// A cheap first test with the same tolerance as zone_holds, so it drops no move with a point the
// zone holds. False proves nothing: a slanted move may still pass the box by.
bool box_misses(const zone_shape &zone, double px, double py, double qx, double qy) {
    return std::max(px, qx) < zone.min_x - zone_tolerance ||
           std::min(px, qx) > zone.max_x + zone_tolerance ||
           std::max(py, qy) < zone.min_y - zone_tolerance ||
           std::min(py, qy) > zone.max_y + zone_tolerance;
}

// The fractions of the move inside the rectangle (grown by the tolerance). Returns false
// when the move misses it.
bool clip_to_rectangle(const zone_shape &zone, double px, double py, double qx, double qy,
                       double *from, double *to) {
    return clip_segment_to_box(zone.min_x - zone_tolerance, zone.min_y - zone_tolerance,
                               zone.max_x + zone_tolerance, zone.max_y + zone_tolerance, px, py, qx,
                               qy, from, to);
}

// The fractions of the move where it meets the zone's edges or comes closest to its
// corners: between two of them, the move is wholly inside or wholly outside.
void edge_crossings(const zone_shape &zone, double px, double py, double qx, double qy,
                    std::vector<double> *cuts) {
    const double dx = qx - px, dy = qy - py;
    const double length2 = dx * dx + dy * dy;
    const size_t n = zone.x.size();
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const double ax = zone.x[j], ay = zone.y[j];
        const double ex = zone.x[i] - ax, ey = zone.y[i] - ay;
        const double denominator = cross(dx, dy, ex, ey);
        if (denominator != 0) {
            // Solves p + t * (q - p) = a + s * e. For the move (0,0) to (10,0) and the edge
            // (4,-1)-(4,1), the denominator is 20, t is 8/20 = 0.4 and s is 10/20 = 0.5. The slack
            // on s keeps a crossing at a corner from being lost to rounding on both edges that
            // share it; a surplus cut does no harm, since every piece is tested anyway.
            const double t = cross(ax - px, ay - py, ex, ey) / denominator;
            const double s = cross(ax - px, ay - py, dx, dy) / denominator;
            if (s >= -1e-9 && s <= 1 + 1e-9 && t >= 0 && t <= 1) {
                cuts->push_back(t);
            }
        }
        // The corner's nearest point on the move, which also covers moves along an edge.
        if (length2 > 0) {
            const double t = ((ax - px) * dx + (ay - py) * dy) / length2;
            if (t > 0 && t < 1) {
                cuts->push_back(t);
            }
        }
    }
}

// Adds the parts of the move where `dark(x, y)` holds, for a zone whose edges the move meets
// only at the fractions in `cuts`.
template <class Dark>
void parts_between_cuts(std::vector<double> *cuts, double px, double py, double qx, double qy,
                        Dark dark, std::vector<move_part> *parts) {
    // The ends close off the first and last pieces, and make a move of zero length still get its
    // point tested.
    cuts->push_back(0);
    cuts->push_back(1);
    std::sort(cuts->begin(), cuts->end());
    const double dx = qx - px, dy = qy - py;
    auto add = [parts](double from, double to) {
        // Comparing with the last part is enough only because the cuts are sorted and the list
        // starts empty.
        if (!parts->empty() && parts->back().to >= from) {
            parts->back().to = std::max(parts->back().to, to);
        } else {
            parts->push_back({from, to});
        }
    };
    for (size_t i = 0; i < cuts->size(); ++i) {
        const double t = (*cuts)[i];
        // Cuts are tested as points too, since a move that touches a corner is dark there but in
        // neither piece beside it. With cuts 0, 0.25, 0.5, 1 and darkness between the middle two,
        // the points and the piece join into the one part {0.25, 0.5}.
        if (dark(px + t * dx, py + t * dy)) {
            add(t, t);
        }
        if (i + 1 < cuts->size()) {
            const double next = (*cuts)[i + 1];
            const double middle = (t + next) / 2;
            if (next > t && dark(px + middle * dx, py + middle * dy)) {
                add(t, next);
            }
        }
    }
}

// Zones add their parts one after another, so parts may overlap or be out of order: {0.3, 0.6} and
// {0.1, 0.4} become {0.1, 0.6}. Merging is done in place; kept never passes i, so no unread part
// is overwritten.
void merge_parts(std::vector<move_part> *parts) {
    std::sort(parts->begin(), parts->end(),
              [](const move_part &a, const move_part &b) { return a.from < b.from; });
    size_t kept = 0;
    for (size_t i = 0; i < parts->size(); ++i) {
        if (kept > 0 && (*parts)[kept - 1].to >= (*parts)[i].from) {
            (*parts)[kept - 1].to = std::max((*parts)[kept - 1].to, (*parts)[i].to);
        } else {
            (*parts)[kept++] = (*parts)[i];
        }
    }
    parts->resize(kept);
}

void zone_parts(const zone_shape &zone, bool is_window, double px, double py, double qx, double qy,
                std::vector<move_part> *parts) {
    if (zone.rectangle) {
        double from, to;
        const bool meets = clip_to_rectangle(zone, px, py, qx, qy, &from, &to);
        if (!is_window) {
            if (meets) {
                parts->push_back({from, to});
            }
        } else if (!meets) {
            parts->push_back({0, 1});
        } else {
            // For a window the dark is what lies outside the clipped fractions: 0.25 and 0.75 give
            // {0, 0.25} and {0.75, 1}.
            if (from > 0) {
                parts->push_back({0, from});
            }
            if (to < 1) {
                parts->push_back({to, 1});
            }
        }
        return;
    }
    std::vector<double> cuts;
    edge_crossings(zone, px, py, qx, qy, &cuts);
    // Collected apart from the other zones' parts: after an earlier {0.8, 0.9}, adding {0.1, 0.2}
    // directly would be taken as an overlap with the last part and vanish.
    std::vector<move_part> own;
    if (is_window) {
        parts_between_cuts(
            &cuts, px, py, qx, qy, [&zone](double x, double y) { return !zone_holds(zone, x, y); },
            &own);
    } else {
        parts_between_cuts(
            &cuts, px, py, qx, qy, [&zone](double x, double y) { return zone_holds(zone, x, y); },
            &own);
    }
    parts->insert(parts->end(), own.begin(), own.end());
}
} // namespace

zone_shape make_zone_shape(const field_polygon &polygon, uint32_t dac_max) {
    zone_shape zone;
    const double half = dac_max / 2.0;
    for (const field_point &point : polygon) {
        zone.x.push_back((point.u + 1) * half);
        zone.y.push_back((point.v + 1) * half);
    }
    // The polygon must have at least one corner, as the extremes are dereferenced.
    zone.min_x = *std::min_element(zone.x.begin(), zone.x.end());
    zone.max_x = *std::max_element(zone.x.begin(), zone.x.end());
    zone.min_y = *std::min_element(zone.y.begin(), zone.y.end());
    zone.max_y = *std::max_element(zone.y.begin(), zone.y.end());
    const size_t n = zone.x.size();
    // Upright rectangle: four corners, each on two sides of the bounding box.
    if (n == 4) {
        bool upright = true;
        for (size_t i = 0; i < 4; ++i) {
            const size_t j = (i + 1) % 4;
            // Exactly one coordinate must stay the same along each side, which rules out slanted
            // sides (neither does) and repeated corners (both do).
            upright = upright && (zone.x[i] == zone.x[j]) != (zone.y[i] == zone.y[j]);
            upright = upright && (zone.x[i] == zone.min_x || zone.x[i] == zone.max_x) &&
                      (zone.y[i] == zone.min_y || zone.y[i] == zone.max_y);
        }
        zone.rectangle = upright;
    }
    int sign = 0;
    zone.convex = true;
    for (size_t i = 0; i < n; ++i) {
        const size_t j = (i + 1) % n, k = (i + 2) % n;
        const double turn = cross(zone.x[j] - zone.x[i], zone.y[j] - zone.y[i],
                                  zone.x[k] - zone.x[j], zone.y[k] - zone.y[j]);
        const int s = turn > 0 ? 1 : turn < 0 ? -1 : 0;
        // Corners on a straight line turn by zero and are passed over, so an extra point on a side
        // does not cost the shape its convex flag.
        if (s != 0 && sign != 0 && s != sign) {
            zone.convex = false;
        }
        if (s != 0) {
            sign = s;
        }
    }
    return zone;
}

safety_zones make_safety_zones(const filter_profile &profile) {
    safety_zones zones;
    zones.has_window = profile.has_window;
    if (profile.has_window) {
        zones.window = make_zone_shape(profile.window, profile.dac_max);
    }
    for (const field_polygon &polygon : profile.mute) {
        zones.mute.push_back(make_zone_shape(polygon, profile.dac_max));
    }
    return zones;
}

bool polygon_holds(const zone_shape &zone, double x, double y) {
    return polygon_encloses(zone, x, y) || near_an_edge(zone, x, y);
}

void forbidden_parts(const safety_zones &zones, double px, double py, double qx, double qy,
                     std::vector<move_part> *parts) {
    parts->clear();
    // A convex window holds every move between two of its points.
    if (zones.has_window && !(zones.window.convex && zone_holds(zones.window, px, py) &&
                              zone_holds(zones.window, qx, qy))) {
        zone_parts(zones.window, true, px, py, qx, qy, parts);
    }
    for (const zone_shape &zone : zones.mute) {
        if (!box_misses(zone, px, py, qx, qy)) {
            zone_parts(zone, false, px, py, qx, qy, parts);
        }
    }
    merge_parts(parts);
}

// Gives the answer of an empty forbidden_parts list but stops at the first dark zone. When the two
// ends cannot settle the window, the full list is built; it covers the mute zones too, hence the
// early return.
bool move_may_light(const safety_zones &zones, double px, double py, double qx, double qy) {
    if (zones.has_window && !(zones.window.convex && zone_holds(zones.window, px, py) &&
                              zone_holds(zones.window, qx, qy))) {
        std::vector<move_part> parts;
        forbidden_parts(zones, px, py, qx, qy, &parts);
        return parts.empty();
    }
    for (const zone_shape &zone : zones.mute) {
        if (box_misses(zone, px, py, qx, qy)) {
            continue;
        }
        if (zone.rectangle) {
            double from, to;
            if (clip_to_rectangle(zone, px, py, qx, qy, &from, &to)) {
                return false;
            }
        } else {
            std::vector<move_part> parts;
            zone_parts(zone, false, px, py, qx, qy, &parts);
            if (!parts.empty()) {
                return false;
            }
        }
    }
    return true;
}

// Expects a window and a point outside it, which clamp_into_window checks first.
bool clamp_outside_point(const safety_zones &zones, uint32_t dac_max, uint32_t *x, uint32_t *y) {
    const zone_shape &window = zones.window;
    const double max = dac_max;
    // Clamping comes before the cast because converting a double outside the range of uint32_t is
    // undefined.
    auto fit = [max](double value) { return static_cast<uint32_t>(std::clamp(value, 0.0, max)); };
    if (window.rectangle) {
        double low_x = std::ceil(window.min_x), high_x = std::floor(window.max_x);
        double low_y = std::ceil(window.min_y), high_y = std::floor(window.max_y);
        // Rounding inwards keeps whole units within the window: 10.3..20.7 allows 11..20. A window
        // with no whole unit on an axis has low above high, which std::clamp does not allow, so
        // its rounded middle is used.
        double cx = low_x <= high_x ? std::clamp<double>(*x, low_x, high_x)
                                    : std::floor((window.min_x + window.max_x) / 2 + 0.5);
        double cy = low_y <= high_y ? std::clamp<double>(*y, low_y, high_y)
                                    : std::floor((window.min_y + window.max_y) / 2 + 0.5);
        *x = fit(cx);
        *y = fit(cy);
        return true;
    }
    // The nearest point of the edge, then the whole-unit point next to it that is inside.
    double best = -1, near_x = *x, near_y = *y;
    const size_t n = window.x.size();
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const double ax = window.x[j], ay = window.y[j];
        const double dx = window.x[i] - ax, dy = window.y[i] - ay;
        const double length2 = dx * dx + dy * dy;
        double t = length2 > 0 ? ((*x - ax) * dx + (*y - ay) * dy) / length2 : 0;
        t = std::clamp(t, 0.0, 1.0);
        const double ex = ax + t * dx, ey = ay + t * dy;
        const double d2 = (ex - *x) * (ex - *x) + (ey - *y) * (ey - *y);
        if (best < 0 || d2 < best) {
            best = d2;
            near_x = ex;
            near_y = ey;
        }
    }
    // Stands only if no candidate below is accepted.
    double chosen_x = std::floor(near_x + 0.5), chosen_y = std::floor(near_y + 0.5);
    double chosen_d2 = -1;
    for (int ix = -1; ix <= 2; ++ix) {
        for (int iy = -1; iy <= 2; ++iy) {
            // Plain rounding of the edge point may land outside a slanted edge, so the 4 by 4
            // whole points around it are tried: 7.4 gives 6 to 9. The closest to the edge point
            // that the window holds wins, and a tie keeps the earlier one.
            const double cx = std::floor(near_x) + ix, cy = std::floor(near_y) + iy;
            if (cx < 0 || cx > max || cy < 0 || cy > max || !zone_holds(window, cx, cy)) {
                continue;
            }
            const double d2 = (cx - near_x) * (cx - near_x) + (cy - near_y) * (cy - near_y);
            if (chosen_d2 < 0 || d2 < chosen_d2) {
                chosen_d2 = d2;
                chosen_x = cx;
                chosen_y = cy;
            }
        }
    }
    *x = fit(chosen_x);
    *y = fit(chosen_y);
    return true;
}

bool dwell_blanks(dwell_run *run, uint32_t x, uint32_t y, bool lit, double radius, double limit_ms,
                  double rate) {
    if (!lit) {
        run->running = false;
        return false;
    }
    // Widened to double before subtracting, as unsigned values would wrap. The distance is to the
    // run's first sample, not the previous one, so a slow drift also ends the run.
    const double dx = static_cast<double>(x) - run->x, dy = static_cast<double>(y) - run->y;
    if (!run->running || dx * dx + dy * dy > radius * radius) {
        run->running = true;
        run->x = x;
        run->y = y;
        run->samples = 0;
        run->before_ms = 0;
    }
    ++run->samples;
    // With a limit of 2 ms at 30000 points per second, 60 samples pass and the 61st is blanked.
    // The run goes on after that, so further lit samples within the radius are blanked too.
    return static_cast<double>(run->samples) > (limit_ms - run->before_ms) * rate / 1000;
}

// Must be called before any sample at the new rate is counted, and old_rate must not be zero. 30
// samples at 30000 become 1 ms; at 60000 with a 2 ms limit, 60 more may then pass.
void dwell_rate_changes(dwell_run *run, double old_rate) {
    if (run->running) {
        run->before_ms += static_cast<double>(run->samples) * 1000 / old_rate;
        run->samples = 0;
    }
}

bool move_near_zones(const safety_zones &zones, double px, double py, double qx, double qy,
                     double margin) {
    if (zones.has_window) {
        const zone_shape &window = zones.window;
        if (window.rectangle) {
            // Convex: the move stays in the shrunk rectangle when both its ends do.
            const double x0 = window.min_x + margin, x1 = window.max_x - margin;
            const double y0 = window.min_y + margin, y1 = window.max_y - margin;
            if (!(px >= x0 && px <= x1 && qx >= x0 && qx <= x1 && py >= y0 && py <= y1 &&
                  qy >= y0 && qy <= y1)) {
                return true;
            }
        } else if (!zone_holds(window, px, py) || !zone_holds(window, qx, qy) ||
                   segment_near_edges(window, px, py, qx, qy, margin)) {
            return true;
        }
    }
    for (const zone_shape &zone : zones.mute) {
        if (std::max(px, qx) < zone.min_x - margin - zone_tolerance ||
            std::min(px, qx) > zone.max_x + margin + zone_tolerance ||
            std::max(py, qy) < zone.min_y - margin - zone_tolerance ||
            std::min(py, qy) > zone.max_y + margin + zone_tolerance) {
            continue;
        }
        if (zone.rectangle) {
            // The rectangle grown by the margin on every side (its corners square, a little
            // more than the margin): the move meets it unless it passes clear of it.
            const double grow = margin + zone_tolerance;
            if (segment_meets_box(zone.min_x - grow, zone.min_y - grow, zone.max_x + grow,
                                  zone.max_y + grow, px, py, qx, qy)) {
                return true;
            }
        } else if (zone_holds(zone, px, py) || zone_holds(zone, qx, qy) ||
                   segment_near_edges(zone, px, py, qx, qy, margin)) {
            return true;
        }
    }
    return false;
}

} // namespace glintraven_filter
