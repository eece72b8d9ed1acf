#pragma once
// Lines of text in a Hershey font as a drawing, centred in the field.
//
// The documented scaling: the font's capital height is the height of its 'H' glyph
// (its lowest to its highest vertex), and a font unit is text_height divided by it;
// the bottom of the 'H' is the baseline. A glyph's vertex (vx, vy) on a line whose pen
// starts at pen_x with baseline y0 lands at
//   x = pen_x + (vx - left) * unit,   y = y0 - (vy - baseline) * unit
// and the pen then moves on by (right - left) * unit. Lines are text_height * 1.5 apart,
// each centred across the field, the block of capital heights centred up and down.
// When the widest line or the block would not fit into the field less the margin, all
// of it shrinks by one factor until it fits.
#include "curve_flattening.h"
#include "hershey_font.h"

#include <string>
#include <vector>

namespace glintraven_draw {

// Lengths in the 0..1 field; the defaults are 0.2 and 0.05 normalised units.
struct text_settings {
    double text_height = 0.2 * normalised_to_field; // capital height
    double margin = 0.05 * normalised_to_field;     // left free on every side
    uint32_t level = 255;
};

constexpr double text_line_pitch = 1.5; // line spacing in capital heights

// The unit and baseline of the documented scaling, in font units.
struct font_metrics {
    double capital_height; // font units; 21 for the Roman fonts
    int baseline;          // the largest y of the 'H'
};
font_metrics measure_font(const hershey_font &font);

// Lays out `lines` (UTF-8) into *out, each without the spaces and tabs at its ends. Characters the
// font lacks are skipped, each named once in *missing (as UTF-8). *unit receives the font unit
// used, after any shrinking.
void layout_text(const hershey_font &font, const std::vector<std::string> &lines,
                 const text_settings &settings, drawing *out, std::vector<std::string> *missing,
                 double *unit);

} // namespace glintraven_draw
