#include "bench_support.h"

#include "circle_generator.h"

#include <cstdio>

std::string circle_sample_line(uint32_t counter) {
    uint16_t x;
    uint16_t y;
    circle_point(counter, &x, &y);
    char line[64];
    int length = std::snprintf(line, sizeof line, "s=%u,%u,4095,4095,1,1\n", x, y);
    return std::string(line, static_cast<size_t>(length));
}
