/*
 * Formats a frame's points as sample lines once, then sends that text repeatedly between a head
 * and a tail, so that repeating a frame scales nothing again.
 */
#include "frame_output.h"

#include "sample_scaling.h"
#include "stream_writer.h"

#include <algorithm>
#include <cmath>

using namespace glintraven_stream;

namespace glintraven_draw {

namespace {
uint32_t field_to_value(double v, uint32_t bound) {
    // Clamped first, so a point outside the field lands on its edge. With a bound of 4095, 0.5
    // gives 2047.5, rounded to 2048.
    double scaled = std::round(std::clamp(v, 0.0, 1.0) * bound);
    return static_cast<uint32_t>(scaled);
}
} // namespace

void format_frame_samples(const rendered_frame &frame, uint32_t dac_max, std::string *text) {
    text->clear();
    const uint32_t bound = sample_bounds_for(dac_max).coordinate;
    for (const frame_point &point : frame.points) {
        append_sample_line(text, sample_at_level(field_to_value(point.x, bound),
                                                 field_to_value(point.y, bound), point.level, 255,
                                                 dac_max));
    }
}

bool write_frame_stream(FILE *out, uint32_t point_rate, const std::string &frame_text,
                        uint64_t repetitions) {
    std::string head;
    append_rate_line(&head, point_rate);
    append_enable_line(&head, 1);
    if (!write_stream_text(out, head)) {
        return false;
    }
    for (uint64_t i = 0; repetitions == 0 || i < repetitions; ++i) {
        if (!write_stream_text(out, frame_text)) {
            return false;
        }
    }
    std::string tail;
    append_flush_line(&tail);
    // The flush is part of the result: a write that only filled the buffer may fail here.
    return write_stream_text(out, tail) && std::fflush(out) == 0;
}

} // namespace glintraven_draw
