#pragma once
// Dashed strokes: a stroke's centre line cut into the dashes of a dash pattern, as SVG's
// stroke-dasharray and stroke-dashoffset say. The pattern starts afresh on every stroke
// (a subpath), and around a closed one a dash lit across the start is one dash; the gaps
// are left out, so that the renderer blanks them and gives each dash its own end dwell.
#include "curve_flattening.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace glintraven_draw {

// Reads a stroke-dasharray value into *pattern: lengths apart by commas or space, an odd
// count repeated once. "none", a negative length or one that is not a plain number (a
// percentage), or lengths adding up to 0 give an empty pattern: a solid stroke.
void parse_dash_array(std::string_view text, std::vector<double> *pattern);

// Appends the dashes of `line` (the lengths of pattern and offset in its own units) to
// *out, at most `piece_limit` of them. False when there would be more; *out then holds
// those before. A dash of no length is left out.
bool append_dashes(const stroke &line, const std::vector<double> &pattern, double offset,
                   size_t piece_limit, std::vector<stroke> *out);

} // namespace glintraven_draw
