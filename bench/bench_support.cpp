#include "bench_support.h"

#include "circle_generator.h"
#include "stream_writer.h"

using namespace glintraven_stream;

std::string circle_sample_line(uint32_t counter) {
    uint16_t x;
    uint16_t y;
    circle_point(counter, &x, &y);
    std::string line;
    append_sample_line(&line, {x, y, 4095, 4095, 1, 1});
    return line;
}
