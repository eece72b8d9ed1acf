#pragma once
// The scan optimiser judged on the scanner model, in process: a frame looped as a projector
// shows it (each pass ended by a frame end), through the filter's stages with
// `optimise = rating` (0: as it comes), the beam simulated on scanners of that rating, and
// the shape figures taken against the frame as it came (timed by place in each pass, as
// the virtual tool matches a reference).
#include "stream_sample.h"

#include <cstdint>
#include <string>
#include <vector>

struct optimised_figures {
    double off = 0;        // off the path, %
    double drawn = 0;      // path drawn, %
    double corner_off = 0; // at the sharp corners, % (negative: no corner)
    double corners_drawn = 0;
    double ratio = 0; // samples played over the frame's
};

optimised_figures judge_optimised(const std::vector<glintraven_stream::stream_sample> &frame,
                                  uint32_t rate, uint32_t scanner_pps, uint32_t optimise,
                                  uint32_t passes = 12, uint32_t dac_max = 4095);

// A show's frames each judged without and with the optimiser (rating = the scanners'): the
// worst frame's figures before and after, and the points ratio over the show.
struct show_judgement {
    double off_before = 0, drawn_before = 100; // %, the worst frame as it comes
    double off = 0, drawn = 100;               // %, the worst frame optimised
    double ratio = 0;                          // samples played over the show's
};
show_judgement judge_show(const std::vector<std::vector<glintraven_stream::stream_sample>> &frames,
                          uint32_t rate, uint32_t scanner_pps);

// The frames of an ILDA file as samples (empty when it cannot be read).
std::vector<std::vector<glintraven_stream::stream_sample>>
ilda_file_frames(const std::string &path, uint32_t dac_max = 4095);
