#pragma once
// The profile as a TOML file: every key at the top level, "name = value", named as in the
// key table (profile_keys.h).
//
// Before the text reaches the TOML parser, a scan that knows strings and comments refuses
// what no profile holds and what could take the parser deep: table headers, inline tables,
// dotted keys and arrays nested deeper than a profile's. A file is read up to
// profile_file_limit bytes; a longer one is refused.
#include "filter_profile.h"

#include <cstddef>
#include <string>

namespace glintraven_filter {

constexpr size_t profile_file_limit = 1024 * 1024;

// The deepest nesting of arrays a profile needs is 3 (mute: zones of points of numbers).
constexpr int profile_array_depth_limit = 8;

// Reads the TOML profile `path` into *profile (keys not in the file keep their values).
// On failure returns false, with *profile unchanged, and *message set to
// "FILE:LINE:COLUMN: what is wrong", or "FILE: what is wrong" where the file cannot be read
// (cannot be opened, is no file that can be read, is longer than the limit).
bool read_profile_file(const char *path, filter_profile *profile, std::string *message);

// The same for a profile held in `text`, named `name` in messages.
bool read_profile_text(const std::string &text, const std::string &name, filter_profile *profile,
                       std::string *message);

} // namespace glintraven_filter
