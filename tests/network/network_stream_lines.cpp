#include "network_stream_lines.h"

#include <algorithm>

using glintraven_stream::stream_sample;

std::string sample_line_text(const glintraven_virtual::sample_event &sample) {
    return sample_line_text(
        stream_sample{sample.x, sample.y, sample.a, sample.b, sample.c, sample.d});
}

std::string expected_sample_line(int16_t x, int16_t y, uint32_t level16, uint32_t max) {
    uint64_t coordinate_top = std::min<uint32_t>(max, 65535);
    uint64_t a_top = std::min<uint32_t>(max, 4095);
    uint64_t sx = (static_cast<uint64_t>(x + 32768) * coordinate_top) / 65535;
    uint64_t sy = (static_cast<uint64_t>(y + 32768) * coordinate_top) / 65535;
    uint64_t a = (level16 * a_top + 32767) / 65535;
    uint64_t b = (level16 * coordinate_top + 32767) / 65535;
    uint32_t lit = a != 0 || b != 0 ? 1 : 0;
    return sample_line_text(stream_sample{static_cast<uint32_t>(sx), static_cast<uint32_t>(sy),
                                          static_cast<uint32_t>(a), static_cast<uint32_t>(b), lit,
                                          lit});
}
