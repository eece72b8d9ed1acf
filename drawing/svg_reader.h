#pragma once
// Reads an SVG 1.1 document as vector editors write it into a drawing: its shapes
// (path, rect, circle, ellipse, line, polyline, polygon) inside svg, g and use elements,
// with their transforms, fitted into the output field by the viewport's viewBox or size;
// symbols fitted into the box of their use and cut to it unless their overflow is visible.
//
// What SVG would paint is drawn as its outline: a shape whose fill or stroke is painted,
// not hidden by display or visibility. The XML is read by pugixml, which expands no
// entities of its own: internal entities of plain text are expanded before (see
// xml_entities.h), and a document whose other entities would be left unexpanded is
// refused, since it would not render as written. Bounds keep hostile input small: nesting, elements
// visited (through use too), chords of the whole drawing.
#include "curve_flattening.h"
#include "hidden_edges.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace glintraven_draw {

// Lengths in the 0..1 field; the defaults are 0.05 and 0.002 normalised units.
struct svg_settings {
    double margin = 0.05 * normalised_to_field;    // left free on every side
    double flatness = 0.002 * normalised_to_field; // a chord's largest distance from its curve
    bool colour_brightness = false;                // brightness from the colour instead of full
    bool all_outlines = false;                     // every shape's own outline, hidden or not
    double cover_opacity = 0.5; // a fill at least this opaque hides what lies under it
    double snap = 1e-4 * normalised_to_field; // shapes this close touch
    bool stroke_outline = false;              // wide strokes drawn as the area they paint
    double stroke_outline_width = 0.05 * normalised_to_field; // wider than this
};

constexpr size_t svg_segment_limit = 1000000;
constexpr size_t svg_depth_limit = 100;
constexpr size_t svg_element_limit = 1000000;
// Attribute text read over all elements visited: use references re-read what they
// refer to, and a reference bomb of long attributes would otherwise take hours.
constexpr size_t svg_attribute_text_limit = 256 * 1024 * 1024;

struct svg_message {
    size_t line = 0; // 1-based line of the element, 0 when the document has none
    std::string text;
};

struct svg_result {
    drawing picture;
    // The painted shapes in paint order, from which the hidden edges were removed into
    // the picture (none with all_outlines).
    std::vector<painted_shape> shapes;
    clip_box clip;                     // the viewport's place in the field
    std::vector<svg_message> warnings; // features read but not applied (clip paths, text...)
    svg_message failure;               // when read_svg_drawing returned false
};

// Reads the document `text`. Returns false with result->failure set when it is not a
// well-formed SVG document or breaks a bound. A document with nothing to draw is read
// fine and gives no strokes.
bool read_svg_drawing(std::string_view text, const svg_settings &settings, svg_result *result);

} // namespace glintraven_draw
