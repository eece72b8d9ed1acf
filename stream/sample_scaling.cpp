#include "sample_scaling.h"

#include <algorithm>

namespace glintraven_stream {

namespace {
uint32_t scaled_rounded(uint64_t level, uint64_t level_max, uint64_t top) {
    return static_cast<uint32_t>((level * top + level_max / 2) / level_max);
}
} // namespace

uint32_t coordinate_from_signed16(int16_t coordinate, uint32_t dac_max) {
    uint64_t top = sample_bounds_for(dac_max).coordinate;
    uint64_t from_left = static_cast<uint64_t>(static_cast<int32_t>(coordinate) + 32768);
    return static_cast<uint32_t>(from_left * top / 65535);
}

output_values output_values_for_level(uint32_t level, uint32_t level_max, uint32_t dac_max) {
    if (level_max == 0) {
        return {0, 0};
    }
    uint64_t clamped = std::min(level, level_max);
    sample_bounds bounds = sample_bounds_for(dac_max);
    return {scaled_rounded(clamped, level_max, bounds.a),
            scaled_rounded(clamped, level_max, bounds.coordinate)};
}

stream_sample sample_at_level(uint32_t x, uint32_t y, uint32_t level, uint32_t level_max,
                              uint32_t dac_max) {
    stream_sample sample;
    sample.x = x;
    sample.y = y;
    output_values values = output_values_for_level(level, level_max, dac_max);
    sample.a = values.a;
    sample.b = values.b;
    bool lit = values.a != 0 || values.b != 0;
    sample.c = lit ? 1 : 0;
    sample.d = lit ? 1 : 0;
    return sample;
}

} // namespace glintraven_stream
