#pragma once
// The outlines of SVG's shape elements as path segments: path, rect (with its corner
// radii), circle, ellipse, line, polyline and polygon, from their attributes, and SVG's
// lengths with their absolute units.
#include "path_data.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glintraven_draw {

// " (a reference to an entity the document does not declare)" when the attribute text
// holds one (the XML parser leaves such references as written), else nothing: for
// messages about the text.
std::string entity_hint(std::string_view text);

// A length in user units: a number with px, mm, cm, in, pt, pc or no unit.
bool parse_length(std::string_view text, double *value);

// The value of the element's attribute, or nullopt when it has none.
using attribute_lookup = std::function<std::optional<std::string_view>(std::string_view)>;

struct shape_problem {
    std::string message; // empty when the outline was read
    bool too_many_segments = false;
    bool partial = false; // path data with an error: *segments holds what came before it
};

bool is_shape_element(std::string_view name);

// Appends the outline of the shape element `name` to *segments, at most `segment_room`
// segments. A shape SVG does not render (zero size) adds nothing. Fails with *problem
// set for a bad attribute or too many segments. Path data with an error adds the
// segments before its bad command and sets problem->partial with the message naming the
// character; it fails only when the error is in its first command.
bool shape_outline(std::string_view name, const attribute_lookup &attribute, size_t segment_room,
                   std::vector<path_segment> *segments, shape_problem *problem);

} // namespace glintraven_draw
