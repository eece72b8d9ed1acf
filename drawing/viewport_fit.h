#pragma once
// SVG's coordinate systems: transform lists, the viewBox with preserveAspectRatio, and
// the fit of the drawing's viewport into the output field.
#include "planar_geometry.h"

#include <string>
#include <string_view>

namespace glintraven_draw {

// Reads a transform list (matrix, translate, scale, rotate with an optional centre,
// skewX, skewY; separated by space or commas) into *map, the list applied right to left.
// Fails with *message set on bad grammar or absurd numbers.
bool parse_transform_list(std::string_view text, affine_map *map, std::string *message);

struct view_box {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// Reads "min-x min-y width height"; width and height must be positive.
bool parse_view_box(std::string_view text, view_box *box, std::string *message);

// preserveAspectRatio: alignment per axis (0 min, 1 mid, 2 max), meet or slice, or none.
struct aspect_ratio {
    bool none = false;
    int align_x = 1;
    int align_y = 1;
    bool slice = false;
};

bool parse_aspect_ratio(std::string_view text, aspect_ratio *ratio, std::string *message);

// The map from viewBox units into a viewport of width x height (origin at 0, 0).
affine_map view_box_map(const view_box &box, const aspect_ratio &ratio, double width,
                        double height);

// The map from a viewport of width x height (y downwards) into the field 0..1 (y
// upwards) less `margin` on every side: aspect kept, centred. *placed receives the
// viewport's rectangle in the field.
affine_map field_map(double width, double height, double margin, point2 *low, point2 *high);

} // namespace glintraven_draw
