#pragma once
// The projector profile: every setting of glintraven_filter, from a TOML file and the
// command line, and the effective profile written back as TOML.
//
// Geometry works in the normalised field, u = 2*x/MAX - 1 and v = 2*y/MAX - 1 (-1..1, right
// and up); zones are given there too.
#include <cstdint>
#include <string>
#include <vector>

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
    uint32_t converter_max = 4095; // MAX (-m): the converter maximum of the device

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
    double dwell_radius = -1; // converter units; negative: MAX / 100
};

// The highest colour delay accepted, in samples.
constexpr uint32_t max_colour_delay = 100000;

bool geometry_is_on(const filter_profile &profile);
bool colour_is_on(const filter_profile &profile);
bool safety_is_on(const filter_profile &profile);
// Whether any stage changes the stream; without one the filter copies its input.
bool any_stage_is_on(const filter_profile &profile);

// The dwell radius in force: the set one, or MAX / 100.
double effective_dwell_radius(const filter_profile &profile);

// Whether the four corners (u0, v0, ..., u3, v3) make a convex quadrilateral in the order
// given, turning the same way at every corner.
bool corners_are_convex(const double corners[8]);

// Reads the TOML profile `path` into *profile (keys not in the file keep their values).
// On failure returns false with *message set to "FILE:LINE:COLUMN: what is wrong" (without
// line and column where the file cannot be read at all).
bool read_profile_file(const char *path, filter_profile *profile, std::string *message);

// The same for a profile held in `text`, named `name` in messages.
bool read_profile_text(const std::string &text, const std::string &name, filter_profile *profile,
                       std::string *message);

// The effective profile as a TOML profile with every key (the window only when one is set),
// which read_profile_text reads back to the same profile.
std::string profile_as_toml(const filter_profile &profile);

// For the command line: whether `name` (an option without its leading dashes) is a profile
// key, and whether it takes a value (all but the flags do).
bool profile_key_takes_value(const char *name, bool *takes_value);

// Sets the option `name` from the command-line text of its value (for a flag: null or
// "true" sets it, "false" clears it): numbers
// as in the profile, corners as "u0,v0,...,u3,v3", --window and --mute as a rectangle
// "u0,v0,u1,v1" (a --mute adds a zone, a --window replaces the window). Returns false with
// *why set when the value is not good.
bool set_profile_option(filter_profile *profile, const char *name, const char *text,
                        std::string *why);
