#pragma once
// SVG path data ("d" attributes): every command of the grammar, absolute and relative
// (M L H V C S Q T A Z), with implicit repeats, read into absolute segments.
//
// H and V become lines, S and T become cubic and quadratic curves with their reflected
// control points; arcs keep their endpoint parameters (see elliptical_arc.h). A path
// that breaks the grammar is refused as a whole, with the position of the fault.
#include "planar_geometry.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace glintraven_draw {

enum class path_op { move, line, cubic, quadratic, arc, close };

struct path_segment {
    path_op op;
    point2 end;      // where the segment ends (for close: the subpath's start)
    point2 control1; // cubic and quadratic
    point2 control2; // cubic
    double rx = 0;   // arc radii, as written (absolute values are taken later)
    double ry = 0;
    double rotation = 0; // arc x-axis rotation in degrees
    bool large_arc = false;
    bool sweep = false;
};

struct path_parse_error {
    size_t position = 0; // byte offset into the path text
    std::string message;
};

// Appends the segments of `text` to *segments. Fails with *error set on bad grammar,
// absurd numbers, or when the path would hold more than `segment_limit` segments (in
// which case *segments holds what was read). An empty path is valid and adds nothing.
bool parse_path_data(std::string_view text, size_t segment_limit,
                     std::vector<path_segment> *segments, path_parse_error *error);

} // namespace glintraven_draw
