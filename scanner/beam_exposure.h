#pragma once
// The picture a simulated beam leaves, as on a wall or a long camera exposure: light
// adds up where the beam spends time, so slow parts, corners and dwell points glow
// brighter than fast lines. Blanked moves show as a faint trace of their own.
//
// Memory is the picture's, whatever the length of the run. Standard library only.
#include "beam_trace.h"

#include <cstdint>
#include <vector>

namespace glintraven_scanner {

class beam_exposure {
  public:
    // A `size` x `size` picture of the field (0..1, y up), with the same margin as the
    // ideal drawing.
    explicit beam_exposure(int size);

    void add(const beam_segment &segment);

    // 8-bit RGB, row by row from the top. Brightness is 1 - exp(-E / E_ref) of the
    // exposure E (brightness times seconds), E_ref set from the run itself (from the
    // median exposure of the lit pixels, which shows at half brightness) so that a
    // typical line shows mid-bright and longer dwells brighter.
    std::vector<uint8_t> render_rgb() const;
    int size() const { return size_; }

  private:
    void splat(double px, double py, double weight, std::vector<float> &into);

    int size_;
    double margin_;
    std::vector<float> lit_;     // exposure per pixel
    std::vector<float> blanked_; // blanked path coverage per pixel
};

} // namespace glintraven_scanner
