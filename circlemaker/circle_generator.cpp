#include "circle_generator.h"

#include <bit>
#include <cmath>

namespace {
// 2pi/1000 rounded to single precision.
constexpr float angle_step = std::bit_cast<float>(uint32_t{0x3BCDE32E});
constexpr unsigned int circle_rate_pps = 20000;
constexpr unsigned int full_value = 4095;
} // namespace

uint16_t float_to_glintraven_xy(float value) {
    double widened = value;
    return static_cast<uint16_t>(static_cast<int32_t>((widened + 1.0) * 4095.0 / 2.0));
}

void circle_point(uint32_t counter, uint16_t *x, uint16_t *y) {
    float angle = static_cast<float>(counter) * angle_step;
    *x = float_to_glintraven_xy(std::sin(angle));
    *y = float_to_glintraven_xy(std::cos(angle));
}

void write_circle_stream(FILE *stream) {
    if (std::fprintf(stream, "r=%u\n", circle_rate_pps) < 0 || std::fprintf(stream, "e=1\n") < 0) {
        return;
    }
    for (uint32_t counter = 0;; ++counter) {
        uint16_t x;
        uint16_t y;
        circle_point(counter, &x, &y);
        if (std::fprintf(stream, "s=%u,%u,%u,%u,%u,%u\n", x, y, full_value, full_value, 1u, 1u) <
            0) {
            return;
        }
    }
}
