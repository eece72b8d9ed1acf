#pragma once
// Turns path segments into strokes: polylines in the output field, every curve replaced
// by chords that stay within the flatness of it, clipped to a rectangle (the drawing's
// viewport), so that nothing outside it is drawn.
//
// The map takes user units to the field first and curves are flattened there, so that
// the flatness is in the field's units whatever the transforms did.
#include "path_data.h"
#include "planar_geometry.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace glintraven_draw {

// One stroke: the beam drawn from point to point, lit at `level` (1..255).
struct stroke {
    std::vector<point2> points; // at least two, no two neighbours equal
    bool closed = false;        // the last point is the first, and the outline was whole
    uint32_t level = 255;
};

// What is drawn: strokes in the field 0..1 (x to the right, y upwards). The other
// programs and the user give lengths in the normalised field, u = 2x - 1 and v = 2y - 1
// (-1..1), which is twice as wide: a length of L normalised units is L * normalised_to_field
// here.
constexpr double normalised_to_field = 0.5;

struct drawing {
    std::vector<stroke> strokes;
    size_t segments = 0; // chords made so far, before clipping
};

struct clip_box {
    point2 low{0, 0};
    point2 high{1, 1};
};

struct flatten_settings {
    affine_map map;              // user units to the field
    double flatness;             // the largest distance of a chord from its curve, 0..1 field
    clip_box clip;               // where strokes are kept
    size_t segment_limit;        // the most chords a drawing may have
    uint32_t level;              // the brightness the strokes carry
    bool close_subpaths = false; // outlines of a fill: every subpath ends where it began
};

enum class flatten_result {
    done,
    too_many_segments, // the drawing would have more than segment_limit chords
    not_finite,        // a coordinate overflowed on its way to the field
};

// Appends the strokes of one path to *out.
flatten_result flatten_path(const std::vector<path_segment> &segments,
                            const flatten_settings &settings, drawing *out);

// Clips a polyline to the box and appends the pieces inside it as strokes (whole and
// closed when nothing was cut away).
void append_clipped(const std::vector<point2> &polyline, bool closed, const clip_box &clip,
                    uint32_t level, drawing *out);

} // namespace glintraven_draw
