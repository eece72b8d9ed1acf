#pragma once
// The filter's stages joined in their fixed order (geometry, scan optimiser, colour, scan
// protection, safety), fed one line of the command stream at a time. Sample lines go through the
// stages and come out as the stream writer writes them, with the samples the stages add; every
// other line comes out byte for byte, in order.
#include "beam_guard.h"
#include "colour.h"
#include "filter_profile.h"
#include "geometry.h"
#include "optimiser.h"
#include "safety.h"
#include "stream_reader.h"
#include "stream_sample.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace glintraven_filter {

using glintraven_stream::sample_bounds;
using glintraven_stream::stream_limits;
using glintraven_stream::stream_line_length_limit;
using glintraven_stream::stream_sample;

// The output waiting to be written: lines are formatted straight into it.
struct filter_output {
    std::vector<char> bytes; // the room; grows by doubling
    size_t size = 0;         // how much of it is in use
    // Where the output goes as it is made: before more than `hold` bytes would wait, `send`
    // writes what waits and empties the output (setting `failed` when it cannot write). Without
    // it the output grows until its owner takes it.
    void (*send)(filter_output *) = nullptr;
    void *owner = nullptr;
    size_t hold = 0;
    bool failed = false;
};

// Room for `more` bytes at the end of the output.
inline char *output_room(filter_output *out, size_t more) {
    if (out->send != nullptr && out->size != 0 && out->size + more > out->hold) {
        out->send(out);
    }
    if (out->bytes.size() - out->size < more) {
        out->bytes.resize(std::max(out->bytes.size() * 2, out->size + more));
    }
    return out->bytes.data() + out->size;
}

inline void output_append(filter_output *out, const char *bytes, size_t count) {
    std::memcpy(output_room(out, count), bytes, count);
    out->size += count;
}

// The point rate the dwell limit assumes before the stream's first r= line: lower than any
// real scanner's, so that the limit can only cut a static beam sooner.
constexpr uint32_t dwell_rate_before_any_rate_line = 1000;

struct filter_pipeline {
    filter_profile profile;
    stream_limits limits;
    bool stages_on = false;
    bool geometry_on = false;
    bool safety_on = false;

    projective_map map{};
    bool collapsed = false; // the geometry squeezes the field onto a point or a line: dark
    unit_map units{};
    sample_bounds bounds{};
    scan_optimiser optimiser;
    colour_tables tables;
    colour_delay delay;
    delay_stand stand;

    // The last sample out of the colour stage: where a drain of the delay stands.
    bool have_position = false;
    uint32_t position_x = 0;
    uint32_t position_y = 0;
    bool position_dark = false; // geometry put it off the field

    // Scan protection: the sample before.
    bool step_have = false;
    stream_sample step_before;

    // Safety: the zones, where the cutting stands, the dwell run, the last sample written.
    safety_zones zones;
    std::vector<move_part> parts;
    bool cut_have = false;
    uint32_t cut_x = 0;
    uint32_t cut_y = 0;
    bool cut_lit = false;
    // Where the moves are cut from: the last sample before the window moved it onto its edge
    // (the cut's position when it did not), so that a move from outside keeps its inside part.
    uint32_t origin_x = 0;
    uint32_t origin_y = 0;
    dwell_run dwell;
    double dwell_radius = 0;
    double rate = dwell_rate_before_any_rate_line; // what the dwell limit counts time by
    bool out_have = false;
    stream_sample out_last; // as written, its light as the beam guard left it
    beam_guard beam;

    bool dark = false; // every sample blanked from the colour stage on (live control)

    uint64_t line_number = 0;   // of the input, the line being handled counted
    bool line_too_long = false; // why filter_line returned false, if not a bad sample
    bool line_open = false;     // the last line passed through had no newline (the input's end)
};

// Sets the pipeline up for `profile` (already checked).
void filter_start(filter_pipeline *pipeline, const filter_profile &profile);

// ---- points ----
// Where the pipeline's samples go, in the order they are to play. The stages call it from
// inside the calls below, which it may not call back into; the stages allocate nothing per
// sample.
class sample_sink {
  public:
    virtual void sample(const stream_sample &sample) = 0;
    // The content's frame ends here, after every sample of it (those the stages held too).
    virtual void frame_end() {}

  protected:
    ~sample_sink() = default;
};

// The point rate the samples from now on play at (what the dwell limit and the colour
// delay's standing runs count time by). What the stages hold stays held. Returns false,
// changing nothing, for 0, as the stream refuses r=0: no sample lasts forever.
bool filter_set_rate(filter_pipeline *pipeline, uint32_t rate);

// One sample through the stages, what it becomes to *out. Returns false, sending nothing,
// for a sample outside the converter's bounds while a stage is on (such a sample cannot be
// made safe); with every stage off the sample goes out as it came.
bool filter_sample(filter_pipeline *pipeline, const stream_sample &sample, sample_sink *out);

// Flushes what the stages hold (the optimiser's sample, then the colour delay's values at the
// last position) to *out,
// each stage's into the stages after it, in their order. The next sample starts afresh.
void filter_drain(filter_pipeline *pipeline, sample_sink *out);

// The content's frame ends: the stages' drain, then out->frame_end().
void filter_frame_end(filter_pipeline *pipeline, sample_sink *out);

// ---- text ----
// The lines of the command stream over the calls above: sample lines parsed and the
// samples that come out formatted, the rate read, and what ends content drained.

// Handles one line of `length` bytes (its newline included when it has one) and appends what
// it becomes to *out. Returns false for an s= line that the stream reader rejects while a
// stage is on (such a sample cannot be made safe), and for a line longer than
// stream_line_length_limit (line_too_long then set), with or without stages: nothing is
// written for either.
bool filter_line(filter_pipeline *pipeline, const char *line, uint32_t length, filter_output *out);

// Changes the profile of a running pipeline, from the next line on; the converter maximum
// stays what it is. What the stream has built up is kept where it still holds: where the
// beam and the cuts stand, the dwell run, the rate and the mirrors the beam guard predicts,
// and the values the colour delay holds (as many as the new delay holds; nothing is played
// out, so that a change never stands light on the last position). Changed zones keep the
// light off for the lag as though the path had just been in one. Returns false, changing
// nothing, when the converter maximum differs.
bool filter_change_profile(filter_pipeline *pipeline, const filter_profile &profile);

// At the end of input: what the stages still hold (filter_drain), as lines.
void filter_finish(filter_pipeline *pipeline, filter_output *out);

// The whole of `input` through a pipeline for `profile`, as the program does it; stops at a
// rejected sample line (then returns false). For tests and the fuzz target.
bool filter_text(const filter_profile &profile, std::string_view input, std::string *out,
                 uint64_t *failed_line = nullptr);

} // namespace glintraven_filter
