#include "frame_conversion.h"

#include "sample_scaling.h"
#include "stream_writer.h"

#include <algorithm>

using namespace glintraven_stream;

namespace {
constexpr uint32_t channel_max = 255;
} // namespace

stream_sample ilda_point_sample(const ilda_point &point, uint32_t max) {
    bool lit = !point.blanked && (point.red | point.green | point.blue) != 0;
    uint32_t brightest = lit ? std::max({point.red, point.green, point.blue}) : 0;
    stream_sample sample =
        sample_at_level(coordinate_from_signed16(point.x, max),
                        coordinate_from_signed16(point.y, max), brightest, channel_max, max);
    // A coloured point gives light even where its brightness rounds to 0 on a small range.
    sample.c = lit ? 1 : 0;
    sample.d = lit ? 1 : 0;
    return sample;
}

uint32_t frame_repetitions(uint32_t points, uint32_t point_rate, uint32_t frame_rate) {
    if (frame_rate == 0 || points == 0) {
        return 1;
    }
    uint64_t frame_points = static_cast<uint64_t>(frame_rate) * points;
    uint64_t repetitions =
        (2 * static_cast<uint64_t>(point_rate) + frame_points) / (2 * frame_points);
    return static_cast<uint32_t>(std::max<uint64_t>(repetitions, 1));
}

void format_frame_lines(const std::vector<ilda_point> &frame, uint32_t max, std::string *text) {
    text->clear();
    for (const ilda_point &point : frame) {
        append_sample_line(text, ilda_point_sample(point, max));
    }
}

bool write_stream_start(FILE *out, uint32_t point_rate) {
    std::string text;
    append_rate_line(&text, point_rate);
    append_enable_line(&text, 1);
    return write_stream_text(out, text);
}

bool write_frame_lines(FILE *out, const std::string &text, uint32_t repetitions) {
    for (uint32_t i = 0; i < repetitions; ++i) {
        if (!write_stream_text(out, text)) {
            return false;
        }
    }
    return true;
}

bool write_stream_end(FILE *out, const stream_sample &last) {
    std::string text;
    if (sample_is_lit(last)) {
        stream_sample blanked;
        blanked.x = last.x;
        blanked.y = last.y;
        append_sample_line(&text, blanked);
    }
    append_flush_line(&text);
    return write_stream_text(out, text) && std::fflush(out) == 0;
}
