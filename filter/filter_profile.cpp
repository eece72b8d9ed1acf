#include "filter_profile.h"

#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {
// What a key holds, and the range of its numbers.
enum class key_kind { flag, real, count, corners, window, mute };

struct key_info {
    const char *name;
    key_kind kind;
    double lowest;  // numbers: the range, inclusive
    double highest; // negative for counts: bounded by the converter maximum (see below)
};

constexpr double unbounded = 1e300;
// Count bounds that depend on the converter maximum.
constexpr double bound_a_top = -1; // min(MAX, 4095)
constexpr double bound_max = -2;   // MAX

constexpr key_info keys[] = {
    {"swap-xy", key_kind::flag, 0, 0},
    {"invert-x", key_kind::flag, 0, 0},
    {"invert-y", key_kind::flag, 0, 0},
    {"scale-x", key_kind::real, -unbounded, unbounded},
    {"scale-y", key_kind::real, -unbounded, unbounded},
    {"rotate", key_kind::real, -unbounded, unbounded},
    {"offset-x", key_kind::real, -unbounded, unbounded},
    {"offset-y", key_kind::real, -unbounded, unbounded},
    {"corners", key_kind::corners, -unbounded, unbounded},
    {"gain-a", key_kind::real, 0, 1},
    {"gain-b", key_kind::real, 0, 1},
    {"brightness", key_kind::real, 0, 1},
    {"min-a", key_kind::count, 0, bound_a_top},
    {"min-b", key_kind::count, 0, bound_max},
    {"colour-delay", key_kind::count, 0, max_colour_delay},
    {"max-step", key_kind::count, 0, bound_max},
    {"window", key_kind::window, -unbounded, unbounded},
    {"mute", key_kind::mute, -unbounded, unbounded},
    {"dwell-limit", key_kind::real, 0, 1e9},
    {"dwell-radius", key_kind::real, 0, bound_max},
};

const key_info *find_key(std::string_view name) {
    for (const key_info &key : keys) {
        if (name == key.name) {
            return &key;
        }
    }
    return nullptr;
}

double highest_of(const key_info &key, uint32_t converter_max) {
    if (key.highest == bound_a_top) {
        return std::min<double>(converter_max, 4095);
    }
    if (key.highest == bound_max) {
        return converter_max;
    }
    return key.highest;
}

std::string number_text(double value) {
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, value);
    std::string written(text, result.ptr);
    if (written.find_first_of(".eEn") == std::string::npos) {
        written += ".0"; // TOML tells floats from integers by the point
    }
    return written;
}

// Puts a checked number into the profile's field for `key`.
bool store_number(filter_profile *profile, const key_info &key, double value, std::string *why) {
    const double highest = highest_of(key, profile->converter_max);
    const bool whole = key.kind == key_kind::count;
    if (!std::isfinite(value) || value < key.lowest || value > highest ||
        (whole && value != std::floor(value))) {
        char text[160];
        if (key.lowest == -unbounded) {
            std::snprintf(text, sizeof text, "%s takes a finite number", key.name);
        } else if (whole) {
            std::snprintf(text, sizeof text, "%s takes a whole number from %.0f to %.0f", key.name,
                          key.lowest, highest);
        } else {
            std::snprintf(text, sizeof text, "%s takes a number from %s to %s", key.name,
                          number_text(key.lowest).c_str(), number_text(highest).c_str());
        }
        *why = text;
        return false;
    }
    const std::string_view name = key.name;
    auto count = static_cast<uint32_t>(value);
    if (name == "scale-x") {
        profile->scale_x = value;
    } else if (name == "scale-y") {
        profile->scale_y = value;
    } else if (name == "rotate") {
        profile->rotate = value;
    } else if (name == "offset-x") {
        profile->offset_x = value;
    } else if (name == "offset-y") {
        profile->offset_y = value;
    } else if (name == "gain-a") {
        profile->gain_a = value;
    } else if (name == "gain-b") {
        profile->gain_b = value;
    } else if (name == "brightness") {
        profile->brightness = value;
    } else if (name == "min-a") {
        profile->min_a = count;
    } else if (name == "min-b") {
        profile->min_b = count;
    } else if (name == "colour-delay") {
        profile->colour_delay = count;
    } else if (name == "max-step") {
        profile->max_step = count;
    } else if (name == "dwell-limit") {
        profile->dwell_limit = value;
    } else if (name == "dwell-radius") {
        profile->dwell_radius = value;
    }
    return true;
}

bool store_flag(filter_profile *profile, std::string_view name, bool value) {
    if (name == "swap-xy") {
        profile->swap_xy = value;
    } else if (name == "invert-x") {
        profile->invert_x = value;
    } else if (name == "invert-y") {
        profile->invert_y = value;
    }
    return true;
}

bool store_corners(filter_profile *profile, const double corners[8], std::string *why) {
    for (int i = 0; i < 8; ++i) {
        if (!std::isfinite(corners[i])) {
            *why = "corners takes finite numbers";
            return false;
        }
    }
    if (!corners_are_convex(corners)) {
        *why = "corners do not make a convex quadrilateral (bottom-left, bottom-right, "
               "top-right, top-left)";
        return false;
    }
    std::copy(corners, corners + 8, profile->corners);
    return true;
}

// Twice the signed area of a polygon.
double doubled_area(const field_polygon &polygon) {
    double area = 0;
    for (size_t i = 0; i < polygon.size(); ++i) {
        const field_point &p = polygon[i];
        const field_point &q = polygon[(i + 1) % polygon.size()];
        area += p.u * q.v - q.u * p.v;
    }
    return area;
}

bool check_polygon(const field_polygon &polygon, const char *name, std::string *why) {
    for (const field_point &point : polygon) {
        if (!std::isfinite(point.u) || !std::isfinite(point.v)) {
            *why = std::string(name) + " takes finite numbers";
            return false;
        }
    }
    if (polygon.size() < 3 || doubled_area(polygon) == 0) {
        *why = std::string(name) + " takes a polygon of at least 3 points that encloses an area";
        return false;
    }
    return true;
}

// The rectangle u0,v0,u1,v1 as a polygon, counter-clockwise from its bottom-left corner.
field_polygon rectangle_polygon(const double r[4]) {
    const double u0 = std::min(r[0], r[2]), u1 = std::max(r[0], r[2]);
    const double v0 = std::min(r[1], r[3]), v1 = std::max(r[1], r[3]);
    return {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
}

// Reads "N,N,...": exactly `count` finite numbers separated by commas.
bool parse_number_list(const char *text, double *numbers, int count) {
    const char *p = text;
    for (int i = 0; i < count; ++i) {
        char *end = nullptr;
        numbers[i] = std::strtod(p, &end);
        if (end == p || !std::isfinite(numbers[i])) {
            return false;
        }
        p = end;
        if (i + 1 < count) {
            if (*p != ',') {
                return false;
            }
            ++p;
        }
    }
    return *p == '\0';
}

// ---- TOML ----

struct toml_failure {
    toml::source_position where;
    std::string what;
};

const char *type_name(const toml::node &node) {
    switch (node.type()) {
    case toml::node_type::table:
        return "a table";
    case toml::node_type::array:
        return "an array";
    case toml::node_type::string:
        return "a string";
    case toml::node_type::integer:
        return "an integer";
    case toml::node_type::floating_point:
        return "a float";
    case toml::node_type::boolean:
        return "a boolean";
    default:
        return "a date or time";
    }
}

bool fail_at(const toml::node &node, std::string what, toml_failure *failure) {
    failure->where = node.source().begin;
    failure->what = std::move(what);
    return false;
}

bool toml_number(const toml::node &node, const std::string &context, double *value,
                 toml_failure *failure) {
    if (auto integer = node.as_integer()) {
        *value = static_cast<double>(integer->get());
        return true;
    }
    if (auto real = node.as_floating_point()) {
        *value = real->get();
        return true;
    }
    return fail_at(node, context + " takes a number, not " + type_name(node), failure);
}

// A polygon: an array of at least 3 points [u, v].
bool toml_polygon(const toml::node &node, const std::string &context, field_polygon *polygon,
                  toml_failure *failure) {
    const toml::array *points = node.as_array();
    if (points == nullptr) {
        return fail_at(node, context + " takes an array of points [u, v], not " + type_name(node),
                       failure);
    }
    polygon->clear();
    for (const toml::node &point_node : *points) {
        const toml::array *point = point_node.as_array();
        if (point == nullptr || point->size() != 2) {
            return fail_at(point_node, context + " takes points of two numbers [u, v]", failure);
        }
        field_point p;
        if (!toml_number(*point->get(0), context, &p.u, failure) ||
            !toml_number(*point->get(1), context, &p.v, failure)) {
            return false;
        }
        polygon->push_back(p);
    }
    std::string why;
    if (!check_polygon(*polygon, context.c_str(), &why)) {
        return fail_at(node, why, failure);
    }
    return true;
}

bool apply_toml_key(const toml::key &name, const toml::node &node, const key_info &key,
                    filter_profile *profile, toml_failure *failure) {
    std::string why;
    const std::string key_name = key.name;
    switch (key.kind) {
    case key_kind::flag:
        if (auto flag = node.as_boolean()) {
            return store_flag(profile, key.name, flag->get());
        }
        return fail_at(node, key_name + " takes true or false, not " + type_name(node), failure);
    case key_kind::real:
    case key_kind::count: {
        if (key.kind == key_kind::count && !node.is_integer()) {
            return fail_at(node, key_name + " takes an integer, not " + type_name(node), failure);
        }
        double value;
        if (!toml_number(node, key_name, &value, failure)) {
            return false;
        }
        if (!store_number(profile, key, value, &why)) {
            return fail_at(node, why, failure);
        }
        return true;
    }
    case key_kind::corners: {
        const toml::array *list = node.as_array();
        if (list == nullptr || list->size() != 8) {
            return fail_at(node,
                           "corners takes an array of 8 numbers u0, v0, u1, v1, u2, v2, u3, v3",
                           failure);
        }
        double corners[8];
        for (size_t i = 0; i < 8; ++i) {
            if (!toml_number(*list->get(i), key_name, &corners[i], failure)) {
                return false;
            }
        }
        if (!store_corners(profile, corners, &why)) {
            return fail_at(node, why, failure);
        }
        return true;
    }
    case key_kind::window:
        if (!toml_polygon(node, key_name, &profile->window, failure)) {
            return false;
        }
        profile->has_window = true;
        return true;
    case key_kind::mute: {
        const toml::array *zones = node.as_array();
        if (zones == nullptr) {
            return fail_at(node,
                           "mute takes an array of polygons, not " + std::string(type_name(node)),
                           failure);
        }
        profile->mute.clear();
        for (const toml::node &zone : *zones) {
            field_polygon polygon;
            if (!toml_polygon(zone, key_name, &polygon, failure)) {
                return false;
            }
            profile->mute.push_back(std::move(polygon));
        }
        return true;
    }
    }
    (void)name;
    return true;
}

std::string located(const std::string &name, const toml::source_position &where,
                    const std::string &what) {
    return name + ":" + std::to_string(where.line) + ":" + std::to_string(where.column) + ": " +
           what;
}

void write_polygon(std::string *out, const field_polygon &polygon) {
    *out += "[";
    for (size_t i = 0; i < polygon.size(); ++i) {
        *out +=
            (i ? ", [" : "[") + number_text(polygon[i].u) + ", " + number_text(polygon[i].v) + "]";
    }
    *out += "]";
}
} // namespace

bool geometry_is_on(const filter_profile &p) {
    return p.swap_xy || p.invert_x || p.invert_y || p.scale_x != 1 || p.scale_y != 1 ||
           p.rotate != 0 || p.offset_x != 0 || p.offset_y != 0 ||
           !std::equal(p.corners, p.corners + 8, identity_corners);
}

bool colour_is_on(const filter_profile &p) {
    return p.gain_a != 1 || p.gain_b != 1 || p.brightness != 1 || p.min_a != 0 || p.min_b != 0 ||
           p.colour_delay != 0;
}

bool safety_is_on(const filter_profile &p) {
    return p.has_window || !p.mute.empty() || p.dwell_limit > 0;
}

bool any_stage_is_on(const filter_profile &p) {
    return geometry_is_on(p) || colour_is_on(p) || p.max_step != 0 || safety_is_on(p);
}

double effective_dwell_radius(const filter_profile &profile) {
    return profile.dwell_radius >= 0 ? profile.dwell_radius : profile.converter_max / 100.0;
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

bool profile_key_takes_value(const char *name, bool *takes_value) {
    const key_info *key = find_key(name);
    if (key == nullptr) {
        return false;
    }
    *takes_value = key->kind != key_kind::flag;
    return true;
}

bool set_profile_option(filter_profile *profile, const char *name, const char *text,
                        std::string *why) {
    const key_info *key = find_key(name);
    if (key == nullptr) {
        *why = std::string("unknown option --") + name;
        return false;
    }
    switch (key->kind) {
    case key_kind::flag:
        return store_flag(profile, name, true);
    case key_kind::real:
    case key_kind::count: {
        double value;
        if (!parse_number_list(text, &value, 1)) {
            *why = std::string(name) + " takes a number, not \"" + text + "\"";
            return false;
        }
        return store_number(profile, *key, value, why);
    }
    case key_kind::corners: {
        double corners[8];
        if (!parse_number_list(text, corners, 8)) {
            *why = std::string("corners takes 8 numbers u0,v0,u1,v1,u2,v2,u3,v3, not \"") + text +
                   "\"";
            return false;
        }
        return store_corners(profile, corners, why);
    }
    case key_kind::window:
    case key_kind::mute: {
        double rectangle[4];
        if (!parse_number_list(text, rectangle, 4)) {
            *why = std::string(name) + " takes a rectangle u0,v0,u1,v1, not \"" + text + "\"";
            return false;
        }
        field_polygon polygon = rectangle_polygon(rectangle);
        if (!check_polygon(polygon, name, why)) {
            return false;
        }
        if (key->kind == key_kind::window) {
            profile->window = std::move(polygon);
            profile->has_window = true;
        } else {
            profile->mute.push_back(std::move(polygon));
        }
        return true;
    }
    }
    return false;
}

bool read_profile_text(const std::string &text, const std::string &name, filter_profile *profile,
                       std::string *message) {
    toml::parse_result parsed = toml::parse(std::string_view(text), std::string_view(name));
    if (!parsed) {
        const toml::parse_error &error = parsed.error();
        *message = located(name, error.source().begin, std::string(error.description()));
        return false;
    }
    const toml::table &table = parsed.table();
    toml_failure failure;
    for (auto &&[key, node] : table) {
        const key_info *info = find_key(key.str());
        if (info == nullptr) {
            *message =
                located(name, key.source().begin, "unknown key \"" + std::string(key.str()) + "\"");
            return false;
        }
        if (!apply_toml_key(key, node, *info, profile, &failure)) {
            *message = located(name, failure.where, failure.what);
            return false;
        }
    }
    return true;
}

bool read_profile_file(const char *path, filter_profile *profile, std::string *message) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *message = std::string(path) + ": cannot open the profile";
        return false;
    }
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) {
        *message = std::string(path) + ": cannot read the profile";
        return false;
    }
    return read_profile_text(text, path, profile, message);
}

std::string profile_as_toml(const filter_profile &p) {
    std::string out = "# glintraven_filter profile\n";
    auto flag = [&](const char *name, bool value) {
        out += std::string(name) + " = " + (value ? "true" : "false") + "\n";
    };
    auto real = [&](const char *name, double value) {
        out += std::string(name) + " = " + number_text(value) + "\n";
    };
    auto count = [&](const char *name, uint32_t value) {
        out += std::string(name) + " = " + std::to_string(value) + "\n";
    };
    flag("swap-xy", p.swap_xy);
    flag("invert-x", p.invert_x);
    flag("invert-y", p.invert_y);
    real("scale-x", p.scale_x);
    real("scale-y", p.scale_y);
    real("rotate", p.rotate);
    real("offset-x", p.offset_x);
    real("offset-y", p.offset_y);
    out += "corners = [";
    for (int i = 0; i < 8; ++i) {
        out += (i ? ", " : "") + number_text(p.corners[i]);
    }
    out += "]\n";
    real("gain-a", p.gain_a);
    real("gain-b", p.gain_b);
    real("brightness", p.brightness);
    count("min-a", p.min_a);
    count("min-b", p.min_b);
    count("colour-delay", p.colour_delay);
    count("max-step", p.max_step);
    if (p.has_window) {
        out += "window = ";
        write_polygon(&out, p.window);
        out += "\n";
    }
    out += "mute = [";
    for (size_t i = 0; i < p.mute.size(); ++i) {
        out += i ? ",\n    " : "\n    ";
        write_polygon(&out, p.mute[i]);
    }
    out += p.mute.empty() ? "]\n" : ",\n]\n";
    real("dwell-limit", p.dwell_limit);
    real("dwell-radius", effective_dwell_radius(p));
    return out;
}
