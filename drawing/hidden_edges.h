#pragma once
// What the eye sees of a drawing painted in order, as outlines: each painted area is cut
// by the opaque areas painted after it (SVG's painter's model), the visible parts of one
// colour are merged, and the boundary of each colour's visible region is drawn, along
// the viewport's edge where it cuts a shape (and along the edges of the regions a shape
// is cut to, as the symbols around it cut it). Centre lines of strokes are drawn where no
// later opaque area hides them.
//
// The boolean operations are Clipper's (polygons with even-odd and nonzero fill on an
// integer grid); coordinates are rounded to a grid of `snap`, and each colour's region
// is closed by it (grown and shrunk by half of it), so that shapes that abut to within
// the snap merge without slivers between them.
#include "curve_flattening.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace glintraven_draw {

struct painted_shape {
    // An area: closed rings filled by the fill rule. Lines: polylines, drawn as centre
    // lines, or, with a width, widened into the area they paint (butt ends, mitred
    // corners; a polyline whose ends meet is a closed loop).
    std::vector<std::vector<point2>> paths;
    bool area = true;
    bool even_odd = false;
    double width = 0;   // lines: 0 for a centre line, else the width of the area painted
    uint32_t level = 0; // the colour's output value; 0 paints dark: it covers, gives no light
    bool covers = true; // opaque enough to hide what lies under it
    // Regions it is cut to besides the viewport (the viewports of the symbols that place
    // it), each a closed ring in the field: only what lies inside all of them is painted.
    std::vector<std::vector<point2>> clips;
};

struct hidden_edge_settings {
    clip_box clip;               // the viewport in the field
    double snap = 0.5e-4;        // field units
    size_t work_limit = 3000000; // vertices through the boolean operations, over the drawing
};

// The pieces of the polylines `lines` that lie inside every ring of `clips` (closed
// rings in the field), on the grid of `snap`: lines cut at the rings' edges as the
// hidden edges cut them, a closed polyline left whole when nothing of it is cut.
std::vector<std::vector<point2>> cut_to_regions(const std::vector<std::vector<point2>> &lines,
                                                const std::vector<std::vector<point2>> &clips,
                                                double snap);

// Appends the visible outlines and centre lines of `shapes` (in paint order) to
// out->strokes. Fails with *message when the operations would pass the work limit.
bool remove_hidden_edges(const std::vector<painted_shape> &shapes,
                         const hidden_edge_settings &settings, drawing *out, std::string *message);

} // namespace glintraven_draw
