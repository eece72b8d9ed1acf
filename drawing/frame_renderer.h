#pragma once
// Turns a drawing into the points of one frame for the scanners: lit points no further
// apart than the lit step along each stroke, repeated points where the beam must wait
// (a stroke's ends, sharp corners), blanked points around and along each jump, and a
// drawing order that keeps the blanked travel short.
//
// One frame, in order, for strokes s0, s1, ... as ordered:
//   blank_wait blanked points at the start of s0,
//   s0's start lit 1 + start_dwell times, its lit points (a corner vertex 1 + corner_dwell
//   times), its end lit 1 + end_dwell times,
//   blank_wait blanked points at its end, blanked points along the jump to s1 no further
//   apart than the blanked step (the last on s1's start), then s1 likewise, ...
//   and after the last stroke the blanked jump back to s0's start, so that the frame
//   loops without a tail and ends blanked at its first point.
#include "curve_flattening.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace glintraven_draw {

// Lengths in the 0..1 field; the defaults are 0.02 and 0.1 normalised units.
struct render_settings {
    double on_step = 0.02 * normalised_to_field; // longest step between lit points
    double off_step = 0.1 * normalised_to_field; // longest step of blanked travel
    double corner_angle = 30;                    // degrees of turn above which a vertex dwells
    uint32_t corner_dwell = 6;                   // repeats of a corner vertex
    uint32_t start_dwell = 3;                    // repeats of a stroke's first point
    uint32_t end_dwell = 3;                      // repeats of its last point
    uint32_t blank_wait = 8;                     // blanked points before and after a jump
    bool reorder = true;                         // nearest first, reversed where shorter
};

// A point of the frame: level 0 is blanked, 1..255 lit.
struct frame_point {
    double x;
    double y;
    uint32_t level;
};

// A stroke in the order of drawing, and whether it is drawn from its end.
struct stroke_visit {
    size_t index;
    bool reversed;
};

struct rendered_frame {
    std::vector<frame_point> points;
    std::vector<stroke_visit> order;
    double lit_length = 0;        // 0..1 field units along lit moves
    double blanked_length = 0;    // 0..1 field units of blanked travel, the move back included
    double file_order_travel = 0; // what the file's order would have travelled blanked
    bool reordered = false;       // the nearest-first order was kept
};

constexpr size_t frame_point_limit = 2000000;

// The blanked travel of drawing the strokes in `order`, the move back included.
double blanked_travel(const drawing &picture, const std::vector<stroke_visit> &order);

// The nearest-first order: from the first stroke on, always the stroke whose nearer end
// is closest to where the beam is, drawn from that end.
std::vector<stroke_visit> nearest_first_order(const drawing &picture);

// At least as many points as the drawing's frame has, counted without the drawing order,
// and more than frame_point_limit exactly when the points that do not depend on the
// order are: every lit point and dwell, the blanked waits and one blanked point a jump.
// Exactly those when the corners' dwell could decide; else those without the corners.
double frame_points_at_least(const drawing &picture, const render_settings &settings);

// Renders the drawing. Fails with *message when the frame would have more than
// frame_point_limit points. An empty drawing gives an empty frame.
bool render_frame(const drawing &picture, const render_settings &settings, rendered_frame *frame,
                  std::string *message);

} // namespace glintraven_draw
