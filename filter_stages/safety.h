#pragma once
// The safety stage's zones: the window the beam may reach and the mute zones where it must
// be dark, as polygons in converter units, with the tests the stage makes on points and on
// the straight moves between them, and the dwell limit's run counting.
//
// Both kinds are closed: a point on a mute zone's edge is in the zone (dark), a point on
// the window's edge is in the window. The edges carry a tolerance of zone_tolerance units so
// that rounding in the arithmetic can only make a zone larger.
#include "filter_profile.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace glintraven_filter {

constexpr double zone_tolerance = 1e-6; // converter units

struct zone_shape {
    std::vector<double> x; // the corners, in converter units
    std::vector<double> y;
    double min_x = 0, max_x = 0, min_y = 0, max_y = 0; // the bounding box
    bool rectangle = false; // an upright rectangle: the bounding box is the zone
    bool convex = false;
};

struct safety_zones {
    bool has_window = false;
    zone_shape window;
    std::vector<zone_shape> mute;
};

// The profile's zones in converter units (u = -1 is 0, u = 1 is dac_max).
safety_zones make_safety_zones(const filter_profile &profile);
zone_shape make_zone_shape(const field_polygon &polygon, uint32_t dac_max);

// For zone_holds: a point within the bounding box of a zone that is not a rectangle.
bool polygon_holds(const zone_shape &zone, double x, double y);

// Whether a point lies in one zone: inside it or on its edge (within the tolerance).
inline bool zone_holds(const zone_shape &zone, double x, double y) {
    if (x < zone.min_x - zone_tolerance || x > zone.max_x + zone_tolerance ||
        y < zone.min_y - zone_tolerance || y > zone.max_y + zone_tolerance) {
        return false;
    }
    return zone.rectangle || polygon_holds(zone, x, y);
}

// Whether a lit sample may stand at (x, y): in the window (when there is one) and in no
// mute zone.
inline bool point_may_light(const safety_zones &zones, double x, double y) {
    if (zones.has_window && !zone_holds(zones.window, x, y)) {
        return false;
    }
    for (const zone_shape &zone : zones.mute) {
        if (zone_holds(zone, x, y)) {
            return false;
        }
    }
    return true;
}

// Whether the move from p to q plainly keeps clear of every zone: both ends in a convex
// window (or no window) and no mute zone's bounding box near the move. The full tests below
// are needed only when this is false.
inline bool move_plainly_clear(const safety_zones &zones, double px, double py, double qx,
                               double qy) {
    if (zones.has_window && !(zones.window.convex && zone_holds(zones.window, px, py) &&
                              zone_holds(zones.window, qx, qy))) {
        return false;
    }
    for (const zone_shape &zone : zones.mute) {
        if (!(std::max(px, qx) < zone.min_x - zone_tolerance ||
              std::min(px, qx) > zone.max_x + zone_tolerance ||
              std::max(py, qy) < zone.min_y - zone_tolerance ||
              std::min(py, qy) > zone.max_y + zone_tolerance)) {
            return false;
        }
    }
    return true;
}

// A part of the move from p to q, as the fractions of the way where it starts and ends.
struct move_part {
    double from;
    double to;
};

// The parts of the straight move from (px, py) to (qx, qy) where no light may be: inside a
// mute zone or outside the window. In order, merged, each within 0..1; a part may be a
// single point (from == to) where the move only touches a zone.
void forbidden_parts(const safety_zones &zones, double px, double py, double qx, double qy,
                     std::vector<move_part> *parts);

// Whether the whole move from p to q may be lit.
bool move_may_light(const safety_zones &zones, double px, double py, double qx, double qy);

// A point outside the window moved onto the window's edge: the nearest point of the window
// in whole converter units within 0..dac_max. Returns false (and leaves the point) when it is in
// the window already, or when there is no window.
bool clamp_outside_point(const safety_zones &zones, uint32_t dac_max, uint32_t *x, uint32_t *y);

inline bool clamp_into_window(const safety_zones &zones, uint32_t dac_max, uint32_t *x,
                              uint32_t *y) {
    if (!zones.has_window || zone_holds(zones.window, *x, *y)) {
        return false;
    }
    return clamp_outside_point(zones, dac_max, x, y);
}

// Whether the move from p to q comes within `margin` units of a mute zone (or into one),
// or within `margin` of the window's edge (or out of it): where light may not be once every
// zone is grown and the window shrunk by the margin. A single point when p is q.
bool move_near_zones(const safety_zones &zones, double px, double py, double qx, double qy,
                     double margin);

// The dwell limit: a run starts at a lit sample and goes on while lit samples stay within
// the radius of its first one. Its length is kept in time: the samples at the current
// rate, and the milliseconds it had lasted before the rate last changed.
struct dwell_run {
    bool running = false;
    uint32_t x = 0; // the run's first sample
    uint32_t y = 0;
    uint64_t samples = 0; // at the current rate, the current one counted
    double before_ms = 0; // the run's length before the rate changed to the current one
};

// Counts the sample into the run. Returns whether it is to be blanked: the run has lasted
// longer than `limit_ms` at `rate` points per second.
bool dwell_blanks(dwell_run *run, uint32_t x, uint32_t y, bool lit, double radius, double limit_ms,
                  double rate);

// The rate changes from `old_rate`: what the run has lasted so far is kept in time.
void dwell_rate_changes(dwell_run *run, double old_rate);

} // namespace glintraven_filter
