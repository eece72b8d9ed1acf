#pragma once
// The colour stage: gains and brightness, the lasing threshold mapping, and the colour delay
// that makes the output values and flags come a number of samples after their coordinates.
#include "filter_profile.h"
#include "stream_sample.h"

#include <cstdint>
#include <vector>

namespace glintraven_filter {

using glintraven_stream::stream_sample;

// One output value through gain and threshold: round(value * gain) (at most `top`), then,
// when it is above 0 and `minimum` is set, minimum + round((v - 1) * (top - minimum) /
// (top - 1)), so that 1 becomes the minimum and `top` stays `top`; 0 stays 0.
uint32_t colour_value(uint32_t value, double gain, uint32_t minimum, uint32_t top);

// The values of a and b after the stage, precomputed for every input value.
struct colour_tables {
    std::vector<uint32_t> a; // index: a, 0 .. min(dac_max, 4095)
    std::vector<uint32_t> b; // index: b, 0 .. dac_max
};

colour_tables make_colour_tables(const filter_profile &profile);

// What the delay carries from one sample to a later one.
struct colour_values {
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t c = 0;
    uint32_t d = 0;
};

inline colour_values values_of(const stream_sample &sample) {
    return {sample.a, sample.b, sample.c, sample.d};
}

inline void put_values(stream_sample *sample, const colour_values &values) {
    sample->a = values.a;
    sample->b = values.b;
    sample->c = values.c;
    sample->d = values.d;
}

// The delay line of N samples: each sample takes the values that came N samples before it
// and leaves its own. Starts (and restarts after a drain) filled with blanked values.
struct colour_delay {
    std::vector<colour_values> line; // N entries, a ring
    uint32_t next = 0;               // where the oldest values wait
    uint32_t held = 0;               // how many of the entries came from samples since the start
};

void colour_delay_start(colour_delay *delay, uint32_t samples);

// Exchanges `values` for the ones that came N samples before.
inline colour_values colour_delay_exchange(colour_delay *delay, const colour_values &values) {
    colour_values out = delay->line[delay->next];
    delay->line[delay->next] = values;
    delay->next = delay->next + 1 == delay->line.size() ? 0 : delay->next + 1;
    if (delay->held < delay->line.size()) {
        ++delay->held;
    }
    return out;
}

// Whether the line holds values of a sample since the start or the last drain.
inline bool colour_delay_holds_values(const colour_delay &delay) {
    return delay.held > 0;
}

// Gives the delay N samples without playing anything out: the newest values held stay, as
// many as fit; a longer delay puts blanked values before them, a shorter one drops the oldest.
void colour_delay_resize(colour_delay *delay, uint32_t samples);

// Keeps the delay from standing light on a point longer than the content lit it there: where
// the samples stay on one point, the values the delay brings there are blanked while their
// lit run is longer than both the content's own longest lit run on the point and `limit`
// samples. A delay brings the light of moving samples onto a point where the content stood
// dark, and a drain plays what it holds on the last point; neither may make a standing beam.
struct delay_stand {
    bool have = false;
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t content_run = 0;     // the content's own lit samples in a row on the point
    uint32_t content_longest = 0; // the longest of them since the samples came to it
    uint32_t delayed_run = 0;     // samples in a row whose delayed values are lit
};

// Whether the delayed values of the sample at (x, y) are to be blanked. `content_lit`: the
// sample's own values were lit (false for a drain's samples); `delayed_lit`: the values the
// delay gives it are.
bool delay_stand_blanks(delay_stand *stand, uint32_t x, uint32_t y, bool content_lit,
                        bool delayed_lit, uint32_t limit);

// Takes the oldest values out for a drain, leaving blanked values; after N of them the line
// is as at the start.
colour_values colour_delay_drain_one(colour_delay *delay);

} // namespace glintraven_filter
