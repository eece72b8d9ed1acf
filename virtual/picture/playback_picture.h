#pragma once
// The picture of what a virtual GlintRaven played, drawn as it plays: memory stays the
// size of the picture however long the run.
#include "device_model.h"

#include <cairo.h>
#include <cstdio>
#include <string>

namespace glintraven_virtual {

// Writes `surface` as a PNG to `file` (open for writing) and flushes it; false when that
// failed. The file stays open.
bool write_png_file(cairo_surface_t *surface, FILE *file);

// Draws the beam path of the played samples into `size` x `size` pixels: the
// 0..`dac_max` plane (y up) on black, each move from one played sample to the next lit
// where the sample is lit (any of a, b, c, d set) and the output was enabled, bright by
// the larger of a and b against their bounds (full when a flag alone lights it); blanked
// moves faint and beneath the lit ones. Antialiased.
class beam_picture : public play_observer {
  public:
    beam_picture(uint32_t dac_max, int size);
    ~beam_picture();
    beam_picture(const beam_picture &) = delete;
    beam_picture &operator=(const beam_picture &) = delete;

    void sample_played(const sample_event &sample) override;
    // Writes the picture as a PNG to `file`; false when it could not be written.
    bool write_png(FILE *file);

  private:
    void stroke_run();

    uint32_t dac_max_;
    int size_;
    double margin_, scale_;
    // The blanked moves only darken or lighten one grey: their coverage is enough.
    cairo_surface_t *blanked_layer_; // A8
    cairo_surface_t *lit_layer_;     // ARGB32, transparent where nothing lit passed
    cairo_t *blanked_;
    cairo_t *lit_;
    bool have_previous_ = false;
    double previous_x_ = 0, previous_y_ = 0;
    int run_level_ = -1; // brightness of the run of moves in the current path, -1 none
    int run_moves_ = 0;
};

} // namespace glintraven_virtual
