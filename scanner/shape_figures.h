#pragma once
// How well a simulated beam draws the path its content meant: the drawn path is the
// polyline through consecutive lit points of the content (a blanked point breaks it), and
// the beam is judged against the part of it drawn within `window_s` either side:
//
// - off the path: the share of the lit beam's playing time during which it is farther
//   than `near` (field widths) from that part of the path;
// - path drawn: the share of the path's length that the lit beam passes within `near` of,
//   within the same window;
// - the same for sharp corners: vertices where the path turns by more than
//   `corner_turn_degrees` between legs of at least `corner_leg` (points closer than that
//   to the last vertex are one vertex, as a dwell is): the lit beam's time within
//   `corner_span_s` of a corner's points, off the path, and the corners whose vertex the
//   beam passes within `near` of.
//
// Points and beam steps come in time order, each stream on its own; either may run ahead
// of the other (a reference whose times are known only at its frame's end): each is
// judged once the other has passed its window, so memory holds the window, not the run.
// A spatial grid over the field finds what lies near, so the cost per point is about
// constant. Standard library only.
#include "beam_trace.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace glintraven_scanner {

struct shape_options {
    double near = 0.01;              // field widths
    double window_s = 0.025;         // either side
    double corner_turn_degrees = 60; // a sharp corner turns by more
    double corner_leg = 2.0 / 4095;  // field widths: 2 units of a 4095 converter
    double corner_span_s = 0.001;    // a corner's time, either side of its points
};

// The figures of a run, in seconds and field widths; the shares are percentages, negative
// when there is nothing to share out (no lit beam time, no path, no corner).
struct shape_figures {
    double lit_seconds = 0;  // the lit beam's playing time
    double off_seconds = 0;  // of it, off the path
    double path_length = 0;  // the drawn path's length
    double drawn_length = 0; // of it, passed by the lit beam
    double corner_lit_seconds = 0;
    double corner_off_seconds = 0;
    uint64_t corners = 0;
    uint64_t corners_drawn = 0;

    double off_share() const { return share(off_seconds, lit_seconds); }
    double drawn_share() const { return share(drawn_length, path_length); }
    double corner_off_share() const { return share(corner_off_seconds, corner_lit_seconds); }
    double corners_drawn_share() const {
        return share(static_cast<double>(corners_drawn), static_cast<double>(corners));
    }

  private:
    static double share(double part, double whole) { return whole > 0 ? 100 * part / whole : -1; }
};

// Segments with times, found by place: a grid of cells a segment is listed in when it
// passes within `reach` of them.
class segment_grid {
  public:
    struct item {
        double x0, y0, x1, y1;
        double t0, t1;
    };
    explicit segment_grid(double reach);

    void add(const item &segment);
    // Drops what ended before `time_s`.
    void expire(double time_s);
    // Calls `visit(item)` for the segments listed in the cells that the points of the
    // segment (x0, y0)-(x1, y1) lie in, whose times meet [t0, t1]; `visit` returns false
    // to stop. Segments may come more than once.
    template <typename Visit>
    void near(double x0, double y0, double x1, double y1, double t0, double t1,
              Visit &&visit) const;

  private:
    static constexpr int side = 64; // cells across the field
    template <typename Cell>
    void walk(double x0, double y0, double x1, double y1, Cell &&cell) const;
    static int cell_of(double v);

    double reach_;
    std::deque<item> items_;
    uint64_t first_id_ = 0; // the id of items_.front()
    std::vector<std::vector<uint64_t>> cells_;
    uint64_t expired_since_sweep_ = 0;
};

class shape_meter {
  public:
    explicit shape_meter(const shape_options &options = {});

    // The content's next point at `time_s` (the device's time), field units.
    void path_point(double time_s, double x, double y, bool lit);
    // A step of the beam (from beam_trace's segments); only lit playing steps count.
    void beam_step(const beam_segment &segment);
    // Judges what waits for the rest of its window: the run has ended.
    void finish();

    // What has been judged so far.
    const shape_figures &figures() const { return figures_; }
    const shape_options &options() const { return options_; }

  private:
    struct pending_step {
        double t0, t1, x0, y0, x1, y1;
    };
    struct pending_corner {
        double x, y, t0, t1;
    };
    struct vertex {
        double x, y, t0, t1;
    };
    void judge(bool all);
    void close_run();
    bool off_path(double x, double y, double time_s) const;
    double drawn_length(const segment_grid::item &leg) const;
    bool in_corner_span(double t0, double t1);
    void corner_point(double time_s, double x, double y, bool lit);

    shape_options options_;
    double cos_turn_;
    shape_figures figures_;
    segment_grid path_;
    segment_grid beam_;
    double path_until_ = -1e300; // the content is known up to this time
    double beam_until_ = -1e300; // and the beam
    bool last_lit_ = false;
    double last_x_ = 0, last_y_ = 0, last_t_ = 0;
    std::deque<pending_step> steps_; // lit steps waiting for the path
    bool run_open_ = false;          // lit steps being joined into one
    pending_step run_{};
    double run_length_ = 0;
    std::deque<segment_grid::item> legs_; // legs waiting for the beam
    std::deque<pending_corner> corners_;  // corners waiting for the beam
    std::deque<pending_corner> spans_;    // corners' times, for the steps
    // The lit run's vertices for the corners: the one before the last, the last.
    bool have_before_ = false, have_last_ = false;
    vertex before_{}, last_{};
    // The parts of a leg that the beam passes (s from..to along it), kept for its capacity.
    mutable std::vector<std::pair<double, double>> covered_;
};

// A sample's place, field units, and the time it played (or is judged at).
struct timed_place {
    double x = 0, y = 0, t = 0;
    bool lit = false;
};

// Times the frame as meant (`meant`, in the order of its path) by the frame as it played
// (`played`, in time order, `rate` samples a second, over [start_s, end_s)), which a
// profile may have lengthened unevenly (an optimiser's dwell, settling and steps, points
// dropped): each meant sample takes the time of the first played sample after the last
// match, at most 256 samples and 5 ms on, on its place (lit, for a lit sample), else of
// the first move among them (from the move last matched on: one move may pass several
// samples thinned out of it) passing within 0.5 % of the field of it. One that none
// matches (a geometry moved the picture) takes its time from an even spread of `meant`
// over the frame's time, and the search goes on from the last match.
void time_by_place(const std::vector<timed_place> &played, double start_s, double end_s,
                   double rate, double dac_max, std::vector<timed_place> *meant);

} // namespace glintraven_scanner
