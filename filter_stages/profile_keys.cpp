/*
 * Holds the table of profile keys and the code that reads, checks, stores and writes their values.
 * Text goes through set_profile_key, which turns it into numbers for set_profile_key_numbers or,
 * for windows and mute zones, builds the polygons itself. Both routes end in apply_key_value, the
 * one place here that writes to the profile, and profile_key_toml is the way back to text. Both
 * directions pick the field through the table's member pointers. Some limits follow the profile's
 * dac_max at the moment a key is set, so dac_max has to be in place first.
 */
#include "profile_keys.h"

#include "geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace glintraven_filter {

namespace {
// Stands for "no limit" yet stays finite. apply_key_value compares a key's lowest with exactly
// -unbounded to choose its message, so a key without a range has to use this constant and not
// another large number.
constexpr double unbounded = 1e300;
using p = filter_profile;

using s = key_stage;

// A key of the safety stage or the optimiser is a safety key (needs --remote-safety).
constexpr bool needs_remote_safety(key_stage stage) {
    return stage == s::safety || stage == s::optimise;
}

// Flags built here are geometry keys that need no --remote-safety. The values are matched to
// profile_key's members by position, so reordering that struct means reordering this list and
// those of the three helpers below.
constexpr profile_key flag_key(const char *name, bool p::*field, const char *help) {
    return {name,  s::geometry, key_kind::flag, false,   0,   1, key_bound::fixed,
            field, nullptr,     nullptr,        nullptr, help};
}

// Of the three member pointers only the one for the kind is set. apply_key_value and
// profile_key_toml follow the pointer that the kind names without testing it, so a key of kind
// real with a null `real` would be undefined behaviour.
constexpr profile_key real_key(const char *name, key_stage stage, double lowest, double highest,
                               key_bound bound, double p::*field, const char *value_name,
                               const char *help) {
    return {name,   stage,   key_kind::real, needs_remote_safety(stage),
            lowest, highest, bound,          nullptr,
            field,  nullptr, value_name,     help};
}

// The range starts at 0, and `highest` counts only when the bound is fixed. A fixed one has to fit
// in uint32_t, because apply_key_value casts to that type after checking against it.
constexpr profile_key count_key(const char *name, key_stage stage, double highest, key_bound bound,
                                uint32_t p::*field, const char *value_name, const char *help) {
    return {name,    stage,   key_kind::count, needs_remote_safety(stage),
            0,       highest, bound,           nullptr,
            nullptr, field,   value_name,      help};
}

// Shapes have no member pointer: the switches on the kind reach corners, window and mute by name.
// The range is not consulted for them either; corners_are_convex and check_polygon do the
// checking.
constexpr profile_key shape_key(const char *name, key_stage stage, key_kind kind,
                                const char *value_name, const char *help) {
    return {name,    stage,   kind,    stage == s::safety, -unbounded, unbounded, key_bound::fixed,
            nullptr, nullptr, nullptr, value_name,         help};
}

// The order here is the order of the written profile, and a name must appear once, as
// find_profile_key stops at the first match. A highest of 0 beside a bound of a_top or dac_max is
// a placeholder that key_highest never returns.
const profile_key keys[] = {
    flag_key("swap-xy", &p::swap_xy, "swap x and y"),
    flag_key("invert-x", &p::invert_x, "mirror x"),
    flag_key("invert-y", &p::invert_y, "mirror y"),
    real_key("scale-x", s::geometry, -unbounded, unbounded, key_bound::fixed, &p::scale_x, "F",
             "scale x about the centre"),
    real_key("scale-y", s::geometry, -unbounded, unbounded, key_bound::fixed, &p::scale_y, "F",
             "scale y about the centre"),
    real_key("rotate", s::geometry, -unbounded, unbounded, key_bound::fixed, &p::rotate, "DEG",
             "rotate counter-clockwise about the centre"),
    real_key("offset-x", s::geometry, -unbounded, unbounded, key_bound::fixed, &p::offset_x, "U",
             "move right, in normalised units"),
    real_key("offset-y", s::geometry, -unbounded, unbounded, key_bound::fixed, &p::offset_y, "U",
             "move up, in normalised units"),
    shape_key("corners", s::geometry, key_kind::corners, "u0,v0,u1,v1,u2,v2,u3,v3",
              "where the field's bottom-left, bottom-right, top-right and top-left corners land "
              "(keystone), a convex quadrilateral"),
    count_key("optimise", s::optimise, 1000000000, key_bound::fixed, &p::optimise, "PPS",
              "rewrite the path so that scanners rated PPS points/s draw it as meant (0: off)"),
    real_key("gain-a", s::colour, 0, 1, key_bound::fixed, &p::gain_a, "F", "gain of a, 0 to 1"),
    real_key("gain-b", s::colour, 0, 1, key_bound::fixed, &p::gain_b, "F", "gain of b, 0 to 1"),
    real_key("brightness", s::colour, 0, 1, key_bound::fixed, &p::brightness, "F",
             "gain of both values, 0 to 1"),
    count_key("min-a", s::colour, 0, key_bound::a_top, &p::min_a, "N",
              "lasing threshold: a value of a above 0 starts at N"),
    count_key("min-b", s::colour, 0, key_bound::dac_max, &p::min_b, "N", "the same for b"),
    count_key("colour-delay", s::colour, max_colour_delay, key_bound::fixed, &p::colour_delay, "N",
              "values and flags come N samples after their coordinates"),
    count_key("max-step", s::scan_protection, 0, key_bound::dac_max, &p::max_step, "N",
              "no step longer than N converter units on either axis"),
    shape_key("window", s::safety, key_kind::window, "u0,v0,u1,v1",
              "the rectangle the beam may reach"),
    shape_key("mute", s::safety, key_kind::mute, "u0,v0,u1,v1",
              "a rectangle kept dark (repeatable; adds to the profile's)"),
    real_key("dwell-limit", s::safety, 0, 1e9, key_bound::fixed, &p::dwell_limit, "MS",
             "blank a beam that stays within the dwell radius for longer"),
    real_key("dwell-radius", s::safety, 0, 0, key_bound::dac_max, &p::dwell_radius, "N",
             "in converter units (default MAX/100)"),
    real_key("zone-lag", s::safety, 0, 1e6, key_bound::fixed, &p::zone_lag, "US",
             "light only once the path has been clear of every zone for US microseconds "
             "(default 200)"),
    real_key("zone-margin", s::safety, 0, 1, key_bound::fixed, &p::zone_margin, "U",
             "zones grow, the window shrinks by U for the light (default 0.02)"),
    count_key("zone-scanner", s::safety, 10000000, key_bound::fixed, &p::zone_scanner, "PPS",
              "keep the light off while scanners rated PPS points/s would still be in a zone "
              "(default 30000; 0: no prediction)"),
};

// std::to_chars gives the shortest text that reads back to the same double, at most 24 characters,
// so the buffer suffices. 0.5 stays "0.5" and 1 becomes "1.0"; a text with an exponent, "inf" or
// "nan" is left alone, since ".0" after it would not be a number.
std::string number_text(double value) {
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, value);
    std::string written(text, result.ptr);
    if (written.find_first_of(".eEn") == std::string::npos) {
        written += ".0"; // TOML tells floats from integers by the point
    }
    return written;
}

// Twice the signed area of a polygon.
double doubled_area(const field_polygon &polygon) {
    // The shoelace sum: positive for counter-clockwise points, negative for clockwise ones, and 0
    // for points on one line. The square (0,0), (1,0), (1,1), (0,1) adds 0 + 1 + 1 + 0 = 2, twice
    // its area of 1.
    double area = 0;
    for (size_t i = 0; i < polygon.size(); ++i) {
        const field_point &a = polygon[i];
        // The modulo closes the polygon by joining the last point to the first. An empty polygon
        // never enters the loop, so there is no division by zero.
        const field_point &b = polygon[(i + 1) % polygon.size()];
        area += a.u * b.v - b.u * a.v;
    }
    return area;
}

// Tells whether a polygon can serve as a window or mute zone, and sets *why only when it cannot.
// The orientation does not matter.
bool check_polygon(const field_polygon &polygon, const char *name, std::string *why) {
    for (const field_point &point : polygon) {
        if (!std::isfinite(point.u) || !std::isfinite(point.v)) {
            *why = std::string(name) + " takes finite numbers";
            return false;
        }
    }
    // Finite points can still overflow in the products, so the area is tested for being finite as
    // well. A rectangle with two equal sides, such as 0,0,0,1, has area 0 and is refused here, not
    // where it was built.
    const double area = doubled_area(polygon);
    if (polygon.size() < 3 || area == 0 || !std::isfinite(area)) {
        *why = std::string(name) + " takes a polygon of at least 3 points that encloses an area";
        return false;
    }
    return true;
}

// The rectangle u0,v0,u1,v1 as a polygon, counter-clockwise from its bottom-left corner.
field_polygon rectangle_polygon(const double *r) {
    // Sorting each axis lets the caller name any two opposite corners: 0.5,1,-0.5,0 gives u from
    // -0.5 to 0.5 and v from 0 to 1. `r` must point to 4 numbers.
    const double u0 = std::min(r[0], r[2]), u1 = std::max(r[0], r[2]);
    const double v0 = std::min(r[1], r[3]), v1 = std::max(r[1], r[3]);
    return {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
}

// A zone from 4 numbers (a rectangle) or 2n numbers (a polygon of n >= 3 points).
bool zone_of_numbers(std::span<const double> numbers, const char *name, field_polygon *zone,
                     std::string *why) {
    // Four numbers could also be read as two points, but two points enclose nothing, so this count
    // is free to mean a rectangle. Six numbers make a triangle and eight a quadrilateral. Only the
    // count is judged here; check_polygon looks at the values later.
    if (numbers.size() == 4) {
        *zone = rectangle_polygon(numbers.data());
        return true;
    }
    if (numbers.size() < 6 || numbers.size() % 2 != 0) {
        *why = std::string(name) + " takes a rectangle u0,v0,u1,v1 or 3 or more points u,v";
        return false;
    }
    zone->clear();
    for (size_t i = 0; i < numbers.size(); i += 2) {
        zone->push_back({numbers[i], numbers[i + 1]});
    }
    return true;
}

// "N,N,...": decimal numbers separated by commas (none for an empty text).
bool parse_numbers(std::string_view text, std::vector<double> *numbers) {
    numbers->clear();
    // Empty text succeeds with no numbers, so callers that need some must check the count
    // themselves.
    if (text.empty()) {
        return true;
    }
    const char *at = text.data(), *end = text.data() + text.size();
    for (;;) {
        // std::from_chars takes no leading plus sign, so it is skipped by hand. The test against
        // `end` matters after a trailing comma, where there is no character left to look at.
        if (at < end && *at == '+') {
            ++at;
        }
        double value = 0;
        auto result = std::from_chars(at, end, value);
        // std::from_chars also reads "inf" and "nan", hence the finite test, and reports 1e400 as
        // out of range. It skips no blanks, so "1, 2" fails; "1,2," fails too, as nothing follows
        // the last comma.
        if (result.ec != std::errc() || result.ptr == at || !std::isfinite(value)) {
            return false;
        }
        numbers->push_back(value);
        at = result.ptr;
        if (at == end) {
            return true;
        }
        if (*at != ',') {
            return false;
        }
        ++at;
    }
}

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    out += text;
    out += '"';
    return out;
}

// Appends to *out, so that a caller can write several polygons into one text. A triangle comes out
// as "[[0.0, 0.0], [1.0, 0.0], [1.0, 1.0]]".
void write_polygon(std::string *out, const field_polygon &polygon) {
    *out += "[";
    for (size_t i = 0; i < polygon.size(); ++i) {
        *out +=
            (i ? ", [" : "[") + number_text(polygon[i].u) + ", " + number_text(polygon[i].v) + "]";
    }
    *out += "]";
}

// Written for a window that is not set. is_whole_field recognises these points when they are read
// back, so the profile returns to having no window.
const field_polygon whole_field = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
} // namespace

const char *key_stage_name(key_stage stage) {
    switch (stage) {
    case key_stage::geometry:
        return "Geometry";
    case key_stage::optimise:
        return "Scan optimiser";
    case key_stage::colour:
        return "Colour";
    case key_stage::scan_protection:
        return "Scan protection";
    case key_stage::safety:
        break;
    }
    return "Safety";
}

std::span<const profile_key> profile_keys() {
    return keys;
}

// The pointer leads into the static table: it stays valid while the program runs, and nobody frees
// it. Names are compared exactly, including case.
const profile_key *find_profile_key(std::string_view name) {
    for (const profile_key &key : keys) {
        if (name == key.name) {
            return &key;
        }
    }
    return nullptr;
}

bool is_safety_key(std::string_view name) {
    const profile_key *key = find_profile_key(name);
    return key != nullptr && key->safety;
}

// With a dac_max of 65535, min-a goes up to 4095 and min-b up to 65535; with a dac_max of 1000,
// both stop at 1000.
double key_highest(const profile_key &key, const filter_profile &profile) {
    switch (key.bound) {
    case key_bound::a_top:
        return std::min<double>(profile.dac_max, 4095);
    case key_bound::dac_max:
        return profile.dac_max;
    case key_bound::fixed:
        break;
    }
    return key.highest;
}

bool is_whole_field(const field_polygon &polygon) {
    // The field is 2 by 2, so its doubled area is 8, or -8 when listed clockwise. With every point
    // on a corner of the field, this area rules out a repeated corner (a doubled area of 4 or
    // less) and a crossed order (0), while any starting corner is accepted.
    if (polygon.size() != 4 || std::fabs(doubled_area(polygon)) != 8) {
        return false;
    }
    return std::all_of(polygon.begin(), polygon.end(), [](const field_point &point) {
        return std::fabs(point.u) == 1 && std::fabs(point.v) == 1;
    });
}

// Each case finishes its checks before its first write, which is what keeps the profile unchanged
// on failure. A new kind has to keep that order.
bool apply_key_value(filter_profile *profile, const profile_key &key, const key_value &value,
                     key_change change, std::string *why) {
    switch (key.kind) {
    case key_kind::flag:
        profile->*key.flag = value.flag;
        return true;
    case key_kind::real:
    case key_kind::count: {
        const double highest = key_highest(key, *profile);
        const bool whole = key.kind == key_kind::count;
        const double number = value.number;
        // The finite test has to be there because NaN compares false with both limits and would
        // pass them. For a count, 300.5 differs from its floor of 300 and is refused, not rounded.
        if (!std::isfinite(number) || number < key.lowest || number > highest ||
            (whole && number != std::floor(number))) {
            char text[160];
            if (key.lowest == -unbounded) {
                std::snprintf(text, sizeof text, "%s takes a finite number", key.name);
            } else if (whole) {
                std::snprintf(text, sizeof text, "%s takes a whole number from %.0f to %.0f",
                              key.name, key.lowest, highest);
            } else {
                std::snprintf(text, sizeof text, "%s takes a number from %s to %s", key.name,
                              number_text(key.lowest).c_str(), number_text(highest).c_str());
            }
            *why = text;
            return false;
        }
        if (whole) {
            profile->*key.count = static_cast<uint32_t>(number); // in range: checked above
        } else {
            profile->*key.real = number;
        }
        return true;
    }
    case key_kind::corners:
        for (double corner : value.corners) {
            if (!std::isfinite(corner)) {
                *why = "corners takes finite numbers";
                return false;
            }
        }
        if (!corners_are_convex(value.corners)) {
            *why = "corners do not make a convex quadrilateral (bottom-left, bottom-right, "
                   "top-right, top-left)";
            return false;
        }
        std::copy(value.corners, value.corners + 8, profile->corners);
        return true;
    case key_kind::window:
        if (value.polygons.size() != 1) {
            *why = "window takes one polygon";
            return false;
        }
        if (!check_polygon(value.polygons[0], key.name, why)) {
            return false;
        }
        // A window over the whole field is stored as no window with an empty polygon, so a profile
        // holds one form of "no window" whichever way it was set.
        profile->has_window = !is_whole_field(value.polygons[0]);
        profile->window = profile->has_window ? value.polygons[0] : field_polygon{};
        return true;
    case key_kind::mute:
        // The zones are checked in a pass of their own before the list is touched: if the third of
        // three is bad, the first two are not added and the old ones are not cleared.
        for (const field_polygon &zone : value.polygons) {
            if (!check_polygon(zone, key.name, why)) {
                return false;
            }
        }
        // Replacing with an empty list is valid and leaves the profile without mute zones.
        if (change == key_change::replace) {
            profile->mute.clear();
        }
        profile->mute.insert(profile->mute.end(), value.polygons.begin(), value.polygons.end());
        return true;
    }
    return false;
}

// Checks that the count of numbers fits the kind and sorts them into a key_value; ranges,
// convexity and areas are left to apply_key_value.
bool set_profile_key_numbers(filter_profile *profile, std::string_view name,
                             std::span<const double> numbers, std::string *why, key_change change) {
    const profile_key *key = find_profile_key(name);
    if (key == nullptr) {
        *why = "unknown key " + quoted(name);
        return false;
    }
    key_value value;
    switch (key->kind) {
    case key_kind::flag:
        if (numbers.size() != 1 || (numbers[0] != 0 && numbers[0] != 1)) {
            *why = std::string(key->name) + " takes 0 or 1";
            return false;
        }
        value.flag = numbers[0] == 1;
        break;
    case key_kind::real:
    case key_kind::count:
        if (numbers.size() != 1) {
            *why = std::string(key->name) + " takes one number";
            return false;
        }
        value.number = numbers[0];
        break;
    case key_kind::corners:
        if (numbers.size() != 8) {
            *why = "corners takes 8 numbers u0,v0,u1,v1,u2,v2,u3,v3";
            return false;
        }
        std::copy(numbers.begin(), numbers.end(), value.corners);
        break;
    case key_kind::window:
    case key_kind::mute:
        // When replacing, the numbers carry no mark between zones, so only rectangles can be told
        // apart: 8 numbers are two rectangles here, but one quadrilateral when adding. No numbers
        // at all pass the test below and give an empty list, which clears the zones.
        if (key->kind == key_kind::mute && change == key_change::replace) {
            if (numbers.size() % 4 != 0) {
                *why = "mute takes rectangles of 4 numbers u0,v0,u1,v1";
                return false;
            }
            for (size_t i = 0; i < numbers.size(); i += 4) {
                value.polygons.push_back(rectangle_polygon(numbers.data() + i));
            }
            break;
        }
        // The zone is filled in place, in the list itself. If that fails, the half-built value is
        // simply dropped, as the profile has not been touched.
        value.polygons.emplace_back();
        if (!zone_of_numbers(numbers, key->name, &value.polygons.back(), why)) {
            return false;
        }
        break;
    }
    return apply_key_value(profile, *key, value, change, why);
}

// Single numbers, flags and corners go on as plain numbers to set_profile_key_numbers. Window and
// mute do not: a list of zones in text may hold polygons, which the numeric form of replace cannot
// express, so they go straight to apply_key_value.
bool set_profile_key(filter_profile *profile, std::string_view name, std::string_view text,
                     std::string *why, key_change change) {
    const profile_key *key = find_profile_key(name);
    if (key == nullptr) {
        *why = "unknown key " + quoted(name);
        return false;
    }
    std::vector<double> numbers;
    switch (key->kind) {
    case key_kind::flag:
        if (text != "true" && text != "false") {
            *why = std::string(key->name) + " takes true or false, not " + quoted(text);
            return false;
        }
        numbers.push_back(text == "true" ? 1 : 0);
        break;
    case key_kind::real:
    case key_kind::count:
        // The count is tested as well because "" parses to no numbers and "1,2" to two.
        if (!parse_numbers(text, &numbers) || numbers.size() != 1) {
            *why = std::string(key->name) + " takes a number, not " + quoted(text);
            return false;
        }
        break;
    case key_kind::corners:
        if (!parse_numbers(text, &numbers) || numbers.size() != 8) {
            *why = "corners takes 8 numbers u0,v0,u1,v1,u2,v2,u3,v3, not " + quoted(text);
            return false;
        }
        break;
    case key_kind::window:
    case key_kind::mute: {
        key_value value;
        std::string_view rest = text;
        const bool several = key->kind == key_kind::mute && change == key_change::replace;
        // A mute list runs until the text is used up, so "" gives no zones. Otherwise the loop
        // runs once, taking the whole text as one zone, and a ';' in it makes parse_numbers fail.
        while (several ? !rest.empty() : value.polygons.empty()) {
            // find gives npos when no ';' is left, and the min turns that into the length of the
            // rest, so the last zone needs no separator after it.
            const size_t end = several ? std::min(rest.find(';'), rest.size()) : rest.size();
            const std::string_view one = rest.substr(0, end);
            value.polygons.emplace_back();
            // An empty piece, as between the separators of "0,0,1,1;;0,0,1,1", parses without
            // error but holds no zone, so it is refused here.
            if (!parse_numbers(one, &numbers) || numbers.empty()) {
                *why =
                    std::string(key->name) + " takes a rectangle u0,v0,u1,v1, not " + quoted(one);
                return false;
            }
            if (!zone_of_numbers(numbers, key->name, &value.polygons.back(), why)) {
                return false;
            }
            // Steps over the zone and its ';'. The min keeps the step within the text for the last
            // zone, where remove_prefix past the end would be undefined.
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
        return apply_key_value(profile, *key, value, change, why);
    }
    }
    return set_profile_key_numbers(profile, name, numbers, why, change);
}

std::string profile_key_toml(const filter_profile &profile, const profile_key &key) {
    switch (key.kind) {
    case key_kind::flag:
        return profile.*key.flag ? "true" : "false";
    case key_kind::real:
        // The radius is written as effective_dwell_radius gives it and not as the field holds it,
        // so the text shows a usable number even where the default applies.
        if (key.real == &filter_profile::dwell_radius) {
            return number_text(effective_dwell_radius(profile));
        }
        return number_text(profile.*key.real);
    case key_kind::count:
        return std::to_string(profile.*key.count);
    case key_kind::corners: {
        std::string out = "[";
        for (int i = 0; i < 8; ++i) {
            out += (i ? ", " : "") + number_text(profile.corners[i]);
        }
        return out + "]";
    }
    case key_kind::window: {
        std::string out;
        write_polygon(&out, profile.has_window ? profile.window : whole_field);
        return out;
    }
    case key_kind::mute: {
        std::string out = "[";
        for (size_t i = 0; i < profile.mute.size(); ++i) {
            // Each zone gets a line of its own, with a comma after the last one too; TOML allows
            // both line breaks and a trailing comma inside an array. An empty list is closed at
            // once as "[]".
            out += i ? ",\n    " : "\n    ";
            write_polygon(&out, profile.mute[i]);
        }
        return out + (profile.mute.empty() ? "]" : ",\n]");
    }
    }
    return "";
}

// Keys are written even when they hold their defaults, so reading the text over another profile
// replaces the value of every key in the table.
std::string profile_as_toml(const filter_profile &profile) {
    std::string out = "# glintraven_filter profile\n";
    for (const profile_key &key : keys) {
        out += std::string(key.name) + " = " + profile_key_toml(profile, key) + "\n";
    }
    return out;
}

} // namespace glintraven_filter
