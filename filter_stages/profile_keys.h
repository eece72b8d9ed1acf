#pragma once
// The profile's keys: one table, each key once, with the field it sets and the kind of value
// it takes. The table drives every way a key is set or shown: the TOML profile, the long
// options of the command line (the key's name after two dashes), --print-profile, and
// setting keys by name while a show runs.
//
// A key is set whole or not at all: every setter checks the value completely before it
// changes the profile, and on failure leaves the profile as it was and says why.
#include "filter_profile.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace glintraven_filter {

// What a key holds.
enum class key_kind {
    flag,    // bool: true or false
    real,    // double within [lowest, highest]
    count,   // uint32_t, a whole number within [lowest, highest]
    corners, // the 8 numbers u0, v0, ..., u3, v3 of a convex quadrilateral
    window,  // one polygon, the window (the whole field when none is set)
    mute,    // a list of polygons, the mute zones
};

// Upper bounds that depend on the converter maximum.
enum class key_bound {
    fixed,   // `highest` as given
    a_top,   // min(dac_max, 4095): the width of the first output value
    dac_max, // the converter maximum
};

// The stage a key belongs to, in the order the stages run.
enum class key_stage { geometry, optimise, colour, scan_protection, safety };

// "Geometry", "Scan optimiser", "Colour", "Scan protection", "Safety".
const char *key_stage_name(key_stage stage);

struct profile_key {
    const char *name; // "scale-x": the TOML key, and the long option without its dashes
    key_stage stage;
    key_kind kind;
    // Set remotely only with --remote-safety: the keys that keep light where it may be
    // (window, mute, dwell, zones) and those that rewrite the path (the optimiser).
    bool safety;
    double lowest;  // real and count: the range, inclusive
    double highest; // (see `bound`)
    key_bound bound;
    // The field: the one for the key's kind (corners, window and mute each have their own).
    bool filter_profile::*flag;
    double filter_profile::*real;
    uint32_t filter_profile::*count;
    const char *value_name; // for the help: "F", "N", "u0,v0,u1,v1"; null for a flag
    const char *help;       // what it does, for the help (one sentence, wrapped there)
};

// Every key, in the order of the stages and of the written profile.
std::span<const profile_key> profile_keys();

// The key called `name`, or null.
const profile_key *find_profile_key(std::string_view name);

// Whether `name` is a safety key (false for a name that is no key).
bool is_safety_key(std::string_view name);

// The highest value a real or count key takes for the profile's converter maximum.
double key_highest(const profile_key &key, const filter_profile &profile);

// How a value meets what the profile holds. Only mute tells them apart: `add` puts one more
// zone to the zones held, `replace` puts the value's zones in place of them. Every other key
// is replaced either way.
enum class key_change { replace, add };

// Sets the key `name` from the text of its value, as the command line writes it:
//   flag      "true" or "false"
//   real      a decimal number ("0.5", "-12", "1e-3")
//   count     a whole number ("300")
//   corners   "u0,v0,u1,v1,u2,v2,u3,v3"
//   window    a rectangle "u0,v0,u1,v1" (any two opposite corners), or a polygon
//             "u0,v0,u1,v1,u2,v2,..." of 3 or more points
//   mute      add: one zone written as a window is; replace: zones as that, separated by
//             ';', or "" for none
// Returns false, the profile unchanged, with *why set ("gain-a takes a number from 0.0 to
// 1.0") when the key is unknown or the value is not good.
bool set_profile_key(filter_profile *profile, std::string_view name, std::string_view text,
                     std::string *why, key_change change = key_change::replace);

// The same from numbers, as a control message carries them:
//   flag      one number, 0 or 1
//   real      one number; count: one whole number
//   corners   8 numbers
//   window    4 numbers, a rectangle, or 2n numbers (n >= 3), a polygon
//   mute      add: one zone as the window takes it; replace: 4k numbers, k rectangles (none
//             for no numbers)
bool set_profile_key_numbers(filter_profile *profile, std::string_view name,
                             std::span<const double> numbers, std::string *why,
                             key_change change = key_change::replace);

// The value of one key as TOML ("0.5", "true", "[[-1.0, -1.0], ...]").
std::string profile_key_toml(const filter_profile &profile, const profile_key &key);

// The whole profile as TOML, every key in the table's order, "name = value" a line: the
// window too when none is set (the whole field), and the dwell radius in force. The TOML
// reader reads it back to the same profile.
std::string profile_as_toml(const filter_profile &profile);

// ---- for the readers of the keys (the TOML reader, the setters above) ----

// A key's value once read, whatever it was read from.
struct key_value {
    bool flag = false;
    double number = 0;
    double corners[8] = {};
    std::vector<field_polygon> polygons; // window: one; mute: the zones
};

// Checks `value` for `key` and puts it into the profile; the profile is unchanged when it
// returns false with *why set.
bool apply_key_value(filter_profile *profile, const profile_key &key, const key_value &value,
                     key_change change, std::string *why);

// A window that is the whole field is no window: how an unset window reads back.
bool is_whole_field(const field_polygon &polygon);

} // namespace glintraven_filter
