#pragma once
// The zones held for the beam: the last word on the light of every sample the filter writes.
//
// The mirrors trail their command. Cutting the light at a zone's commanded edge leaves the
// beam lit inside the zone on every lit move that leaves it (the mirrors are still inside
// when the light comes back on), after a long blanked jump out of it (the mirrors need
// longer to get out), and where a lit move stops beside it (the mirrors overshoot). So a
// lit sample is blanked here when
//   - the commanded path (the straight moves between the samples written, lit or dark) has
//     come within the margin of a zone (or of the window's edge) less than the lag ago, or
//   - the mirrors, predicted by the scanner model for scanners of the given rating driven by
//     the samples written, would be within the margin of a zone (or of the window's edge) at
//     any time of the sample's period, or
//   - the prediction cannot be trusted yet: before the stream's first r= line (the timing
//     is not known) and, after it, until mirrors that stood anywhere at the start would have
//     settled onto the prediction.
// The prediction takes the samples as played back to back at the stream's rate, as the
// device plays a stream that keeps its buffer filled; where the device runs dry and the
// mirrors settle meanwhile, the lag and the margin are what is left to keep the zones.
#include "safety.h"
#include "scanner_model.h"

#include <cstdint>

namespace glintraven_filter {

struct beam_guard {
    bool on = false;    // a zone or a window to keep, with a margin, a lag or a prediction
    bool timed = false; // a lag or a prediction: the stream's timing is needed
    double max = 4095;  // the converter maximum: field units 0..1 are 0..dac_max
    double margin = 0;  // in converter units
    double lag = 0;     // seconds
    bool predict = false;
    glintraven_scanner::scanner_parameters scanner;
    double settle = 0; // seconds from the first known rate before the prediction holds

    uint32_t rate = 0; // points per second; 0 before the stream's first r= line
    double period = 0; // seconds of one sample; 0 before the stream's first r= line
    glintraven_scanner::axis_transition half_step;
    glintraven_scanner::axis_state x, y; // the predicted mirrors, in field units
    bool started = false;                // the prediction has begun
    double predicted_for = 0;            // seconds the prediction has run
    double since_near = 0;               // seconds since the path was last near a zone
    bool have_last = false;              // the last sample written, where the path stands
    double last_x = 0, last_y = 0;
};

// Sets the guard up for the profile and its zones (in converter units).
void beam_guard_start(beam_guard *guard, const filter_profile &profile);

// New settings for a running guard: the path and the predicted mirrors are kept. Zones
// that change (or a guard that comes on) count as a path just in a zone, and a prediction
// for another rating starts again as at the stream's start.
void beam_guard_change(beam_guard *guard, const filter_profile &before,
                       const filter_profile &profile);

// The stream's point rate from now on.
void beam_guard_rate(beam_guard *guard, uint32_t rate);

// The next sample written stands at (x, y), lit or not: returns whether its light must be
// off, and moves the path and the predicted mirrors over its period.
bool beam_guard_blanks(beam_guard *guard, const safety_zones &zones, uint32_t x, uint32_t y,
                       bool lit);

} // namespace glintraven_filter
