#pragma once
// One sample of the command stream, s=X,Y,A,B,C,D, and what it means for light.
#include <algorithm>
#include <cstdint>

namespace glintraven_stream {

struct stream_sample {
    uint32_t x = 0; // horizontal coordinate, 0 .. converter maximum (left to right)
    uint32_t y = 0; // vertical coordinate, 0 .. converter maximum (bottom to top)
    uint32_t a = 0; // first output value: 12 bits on the device, 0 .. 4095 at most
    uint32_t b = 0; // second output value: 16 bits on the device, 0 .. 65535 at most
    uint32_t c = 0; // first on/off flag, 0 or 1
    uint32_t d = 0; // second on/off flag, 0 or 1

    friend bool operator==(const stream_sample &, const stream_sample &) = default;
};

// Light, the same for every program and report: a sample is lit when any of a, b, c, d is
// nonzero, and blanked when all four are 0.
inline bool sample_is_lit(const stream_sample &sample) {
    return (sample.a | sample.b | sample.c | sample.d) != 0;
}

// The widths of the device's sample record: a has 12 bits, every other value 16.
constexpr uint32_t sample_a_field_max = 4095;
constexpr uint32_t sample_field_max = 65535;

// The bounds a stream line is checked against for a converter maximum: each field is
// bounded by the smaller of the maximum and its field's width.
struct sample_bounds {
    uint32_t coordinate; // x, y and b
    uint32_t a;
};

constexpr sample_bounds sample_bounds_for(uint32_t dac_max) {
    return {std::min(dac_max, sample_field_max), std::min(dac_max, sample_a_field_max)};
}

// What a sample line that parses within `bounds` holds: the fields within them, the flags 0
// or 1.
constexpr bool sample_within(const stream_sample &sample, const sample_bounds &bounds) {
    return sample.x <= bounds.coordinate && sample.y <= bounds.coordinate && sample.a <= bounds.a &&
           sample.b <= bounds.coordinate && sample.c <= 1 && sample.d <= 1;
}

} // namespace glintraven_stream
