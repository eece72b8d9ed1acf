/*
 * Tells from the settings alone which stages have work to do, by comparing them with their neutral
 * values.
 */
#include "filter_profile.h"

#include <algorithm>

namespace glintraven_filter {

// The comparisons are exact: a rotation of 360 degrees still counts as on.
bool geometry_is_on(const filter_profile &p) {
    return p.swap_xy || p.invert_x || p.invert_y || p.scale_x != 1 || p.scale_y != 1 ||
           p.rotate != 0 || p.offset_x != 0 || p.offset_y != 0 ||
           !std::equal(p.corners, p.corners + 8, identity_corners);
}

bool colour_is_on(const filter_profile &p) {
    return p.gain_a != 1 || p.gain_b != 1 || p.brightness != 1 || p.min_a != 0 || p.min_b != 0 ||
           p.colour_delay != 0;
}

// The zone_ settings turn nothing on by themselves.
bool safety_is_on(const filter_profile &p) {
    return p.has_window || !p.mute.empty() || p.dwell_limit > 0;
}

bool any_stage_is_on(const filter_profile &p) {
    return geometry_is_on(p) || p.optimise != 0 || colour_is_on(p) || p.max_step != 0 ||
           safety_is_on(p);
}

// Zero is kept as a radius; a negative one gives 40.95 units at dac_max 4095.
double effective_dwell_radius(const filter_profile &profile) {
    return profile.dwell_radius >= 0 ? profile.dwell_radius : profile.dac_max / 100.0;
}

} // namespace glintraven_filter
