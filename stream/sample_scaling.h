#pragma once
// Scaling from the units of other formats (ILDA files, network protocols, drawings) onto
// the values of a sample line for a converter maximum, the same for every generator.
#include "stream_sample.h"

#include <cstdint>

namespace glintraven_stream {

// A signed 16-bit coordinate mapped linearly onto 0..max, rounding down: -32768 gives 0,
// 32767 gives max (bounded by the field width), and 0 lands on the middle (2047 for 4095).
uint32_t coordinate_from_signed16(int16_t coordinate, uint32_t dac_max);

// A brightness `level` of 0..level_max as the two output values: a scaled onto
// 0..min(max, 4095), b onto 0..min(max, 65535), each rounded to nearest. Levels above
// level_max count as level_max; a level_max of 0 gives 0.
struct output_values {
    uint32_t a;
    uint32_t b;
};
output_values output_values_for_level(uint32_t level, uint32_t level_max, uint32_t dac_max);

// A sample at (x, y) lit at `level` (c and d 1 while lit), or blanked when the level is 0.
stream_sample sample_at_level(uint32_t x, uint32_t y, uint32_t level, uint32_t level_max,
                              uint32_t dac_max);

} // namespace glintraven_stream
