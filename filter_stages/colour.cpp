/*
 * Maps a and b through gain and threshold, and runs the ring that hands values on N samples late.
 * The tables are built when a profile takes force, so colour_stage needs only lookups per sample,
 * then a ring exchange, then the check for light standing on one point. Callers skip the ring when
 * its line is empty, since an exchange indexes it.
 */
#include "colour.h"

#include <algorithm>
#include <cmath>

using namespace glintraven_stream;

namespace glintraven_filter {

uint32_t colour_value(uint32_t value, double gain, uint32_t minimum, uint32_t top) {
    double scaled = std::floor(value * gain + 0.5);
    // Compared before the cast, as a double too large for uint32_t has no defined conversion.
    uint32_t v = scaled >= top ? top : static_cast<uint32_t>(scaled);
    if (v == 0 || minimum == 0) {
        return v;
    }
    // Keeps steps from being 0 and span from wrapping; any v that gets here becomes top.
    if (top <= 1 || minimum >= top) {
        return std::min(std::max(minimum, v), top);
    }
    // Round half up, in whole numbers: exact for every field width.
    const uint64_t span = top - minimum;
    const uint64_t steps = top - 1;
    // With top 255, minimum 55 and v 128: (127 * 200 + 127) / 254 = 100, giving 155.
    return minimum + static_cast<uint32_t>(((v - 1) * span + steps / 2) / steps);
}

colour_tables make_colour_tables(const filter_profile &profile) {
    const sample_bounds bounds = sample_bounds_for(profile.dac_max);
    colour_tables tables;
    tables.a.resize(bounds.a + 1);
    tables.b.resize(bounds.coordinate + 1);
    for (uint32_t v = 0; v <= bounds.a; ++v) {
        tables.a[v] = colour_value(v, profile.gain_a * profile.brightness, profile.min_a, bounds.a);
    }
    for (uint32_t v = 0; v <= bounds.coordinate; ++v) {
        tables.b[v] =
            colour_value(v, profile.gain_b * profile.brightness, profile.min_b, bounds.coordinate);
    }
    return tables;
}

void colour_delay_start(colour_delay *delay, uint32_t samples) {
    delay->line.assign(samples, colour_values{});
    delay->next = 0;
    delay->held = 0;
}

// Clears held on the first call, so drain_delay tests it once beforehand and then loops over the
// whole line.
colour_values colour_delay_drain_one(colour_delay *delay) {
    colour_values out = colour_delay_exchange(delay, colour_values{});
    delay->held = 0; // a drain runs N exchanges: what is left after it is blanked
    return out;
}

void colour_delay_resize(colour_delay *delay, uint32_t samples) {
    const size_t before = delay->line.size();
    const size_t kept = std::min<size_t>(before, samples);
    std::vector<colour_values> line(samples);
    // The newest `kept` values, oldest first, at the end of the new line.
    for (size_t i = 0; i < kept; ++i) {
        // With before 4, next 1 and kept 2, this reads slots 3 and 0; an empty old line never
        // reaches the modulo.
        line[samples - kept + i] = delay->line[(delay->next + before - kept + i) % before];
    }
    delay->line = std::move(line);
    delay->next = 0;
    delay->held = std::min<uint32_t>(delay->held, static_cast<uint32_t>(kept));
}

bool delay_stand_blanks(delay_stand *stand, uint32_t x, uint32_t y, bool content_lit,
                        bool delayed_lit, uint32_t limit) {
    if (!stand->have || x != stand->x || y != stand->y) {
        *stand = delay_stand{};
        stand->have = true;
        stand->x = x;
        stand->y = y;
    }
    stand->content_run = content_lit ? stand->content_run + 1 : 0;
    stand->content_longest = std::max(stand->content_longest, stand->content_run);
    stand->delayed_run = delayed_lit ? stand->delayed_run + 1 : 0;
    // Blanked samples still count in the run: with limit 30 and a content run of 10, light stays
    // off from the 31st until a dark value or a new point.
    return stand->delayed_run > std::max(stand->content_longest, limit);
}

} // namespace glintraven_filter
