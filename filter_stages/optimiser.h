#pragma once
// The scan optimiser: rewrites the samples it gets so that scanners rated `rating` points/s
// can follow them at the stream's rate. Its rules, each judged on the scanner model (a
// damped second-order system, damping 0.7, natural frequency rating/20):
//
// - lit moves longer than the longest lit step for the rating are interpolated, each step
//   lit with the values of the move's end (as a device shows a move);
// - a corner dwells lit on its vertex until the beam, followed on the model as the samples
//   go out, is within the tolerance of it, widened for a gentle turn (it cuts the corner
//   less), so that the dwell grows with the turn and the speed into it; a sharp turn
//   (over 60°) waits until the beam's speed is spent too, or it overshoots the vertex;
// - the end of a stroke (a lit sample before a dark one, or the frame's end) dwells lit
//   likewise, so that the beam reaches it while lit;
// - a stroke starts dark on its first place until the beam has settled there (counting how
//   far its speed still carries it), and a jump is dark a while before it leaves, growing
//   with its length, so that light starts only once the beam is where the stroke begins;
// - a run of lit samples near the straight line that replaces them, with their values and
//   that line at most half a step long, is dropped (the mirrors cannot resolve it).
//
// It never lights what was dark: added samples are dark, or lit with the values of a lit
// sample of the content at its place; a colour change keeps its sample. The content's own
// dwell (repeated samples) counts towards the dwell it needs. It holds one sample of the
// content at a time and at most a few milliseconds of the output that sample becomes (the
// dwell is capped at `dwell_cap_ms`, and below half the dwell limit when one is set, so that
// a corner never trips it and never holds the beam).
#include "scanner_model.h"
#include "stream_sample.h"

#include <array>
#include <cstdint>

namespace glintraven_filter {

using glintraven_stream::stream_sample;

// The rules' settings: the defaults are the tuned ones, one setting for every rating.
struct optimise_rules {
    double tolerance = 0.005;      // field widths: how near the beam must come to a vertex
    double speed = 0.1;            // the fastest lit move: field widths per 1/ω of the scanner
    double corner_gain = 1.0;      // scales the corner dwell
    double end_gain = 1.0;         // scales the stroke end dwell
    double settle_gain = 1.0;      // scales the tolerance a stroke start settles to
    double before_share = 0.25;    // the settle before a jump, as a share of the one after
    double thin_deviation = 0.003; // field widths a dropped sample may lie off the line
    double dwell_cap_ms = 1.0;     // the longest dwell or settle added at one place
};

// Where the optimiser's samples go. `dark`: the sample may not be lit whatever its values
// (the geometry put it off the field); the stages after blank it.
class optimise_sink {
  public:
    virtual void point(const stream_sample &sample, bool dark) = 0;

  protected:
    ~optimise_sink() = default;
};

struct scan_optimiser {
    uint32_t rating = 0; // 0: off, samples go through as they come
    optimise_rules rules;
    uint32_t dac_max = 4095;
    double rate = 1000;     // the stream's point rate
    double dwell_limit = 0; // ms, the safety stage's; 0: none

    // The derived settings, for the rating and the rate.
    double decay = 0;         // ζω: 1/s
    double lag_per_speed = 0; // 2ζ/ω: the lag of the beam behind a ramp, s
    double max_step = 0;      // field widths
    uint32_t dwell_cap = 0;   // samples

    // The beam on the scanner model, following what was sent.
    glintraven_scanner::axis_transition model_step;
    glintraven_scanner::axis_state beam_x, beam_y;
    double omega = 0; // the scanners' natural frequency, rad/s

    // The last sample sent on, where the beam is headed.
    bool have_out = false;
    stream_sample out_last{};
    bool out_lit = false;
    double out_speed = 0;      // field widths per second of the commanded path into out_last
    double in_x = 0, in_y = 0; // the direction of the lit move into out_last (0: none)
    double settle_left = 0;    // s of dark settling still owed after the dark moves sent

    // The sample held for its successor.
    bool have_held = false;
    stream_sample held{};
    bool held_dark = false;
    uint32_t held_repeats = 0; // the content's samples at its place with its values
    bool held_sent = false;    // already sent: only its dwell waits
    uint32_t thinned = 0;      // samples dropped since out_last
    struct place {
        uint32_t x, y;
    };
    std::array<place, 64> dropped{}; // their places: each stays near the line that replaces it
};

// Sets the optimiser up (held samples are lost: call after a drain).
void optimiser_start(scan_optimiser *optimiser, uint32_t rating, uint32_t dac_max,
                     double dwell_limit_ms, const optimise_rules &rules = {});
// The stream's rate from now on, and the safety stage's dwell limit.
void optimiser_set_rate(scan_optimiser *optimiser, double rate);
// Changes the rating and dwell limit of a running optimiser; what it holds stays held.
void optimiser_change(scan_optimiser *optimiser, uint32_t rating, double dwell_limit_ms);

void optimiser_sample(scan_optimiser *optimiser, const stream_sample &sample, bool dark,
                      optimise_sink *out);
// Sends what it holds, as the end of a stroke.
void optimiser_drain(scan_optimiser *optimiser, optimise_sink *out);

inline bool optimiser_holds(const scan_optimiser &optimiser) {
    return optimiser.have_held;
}

} // namespace glintraven_filter
