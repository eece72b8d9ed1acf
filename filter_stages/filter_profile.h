#pragma once
// The projector profile: every setting of glintraven_filter. The keys that set it, by name
// from TOML, the command line or at run time, are in profile_keys.h; the TOML file reader is
// in profile_toml.h.
//
// Geometry works in the normalised field, u = 2*x/dac_max - 1 and v = 2*y/dac_max - 1 (-1..1, right
// and up); zones are given there too.
#include <cstdint>
#include <string>
#include <vector>

namespace glintraven_filter {

// A point of the normalised field.
struct field_point {
    double u = 0;
    double v = 0;
    friend bool operator==(const field_point &, const field_point &) = default;
};

using field_polygon = std::vector<field_point>;

// The field's corners in the order the corners setting takes them: bottom-left, bottom-right,
// top-right, top-left.
constexpr double identity_corners[8] = {-1, -1, 1, -1, 1, 1, -1, 1};

struct filter_profile {
    uint32_t dac_max = 4095; // -m: the converter maximum of the device

    // Geometry, applied in this order.
    bool swap_xy = false;
    bool invert_x = false;
    bool invert_y = false;
    double scale_x = 1;
    double scale_y = 1;
    double rotate = 0; // degrees, counter-clockwise about the centre
    double offset_x = 0;
    double offset_y = 0;
    double corners[8] = {-1, -1, 1, -1, 1, 1, -1, 1}; // where the field's corners land

    // The scan optimiser: the scanners' rating in points/s; 0 for none.
    uint32_t optimise = 0;

    // Colour.
    double gain_a = 1;
    double gain_b = 1;
    double brightness = 1;
    uint32_t min_a = 0;
    uint32_t min_b = 0;
    uint32_t colour_delay = 0; // samples

    // Scan protection: the longest step on either axis in converter units; 0 for none.
    uint32_t max_step = 0;

    // Safety.
    bool has_window = false;
    field_polygon window;
    std::vector<field_polygon> mute;
    double dwell_limit = 0;   // milliseconds; 0 for none
    double dwell_radius = -1; // converter units; negative: dac_max / 100

    // The zones held for the beam, not only for the commanded path: the mirrors trail the
    // command, so the light stays off while they may still be inside a zone.
    double zone_lag = 200;         // microseconds the path must have been clear before light
    double zone_margin = 0.02;     // field units every zone grows and the window shrinks by
    uint32_t zone_scanner = 30000; // the scanners' rating (points/s) for predicting the
                                   // mirrors; 0: no prediction
};

// The highest colour delay accepted, in samples.
constexpr uint32_t max_colour_delay = 100000;

bool geometry_is_on(const filter_profile &profile);
bool colour_is_on(const filter_profile &profile);
bool safety_is_on(const filter_profile &profile);
// Whether any stage changes the stream; without one the filter copies its input.
bool any_stage_is_on(const filter_profile &profile);

// The dwell radius in force: the set one, or dac_max / 100.
double effective_dwell_radius(const filter_profile &profile);

} // namespace glintraven_filter
