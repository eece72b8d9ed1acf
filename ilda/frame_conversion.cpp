#include "frame_conversion.h"

#include "stream_writer.h"

#include <algorithm>

namespace {
constexpr uint64_t coordinate_span = 65535; // -32768 .. 32767
constexpr uint64_t channel_max = 255;
} // namespace

uint32_t ilda_coordinate_to_output(int16_t coordinate, uint32_t max) {
    uint64_t from_left = static_cast<uint64_t>(static_cast<int32_t>(coordinate) + 32768);
    return static_cast<uint32_t>(from_left * max / coordinate_span);
}

uint32_t ilda_brightness_to_output(const ilda_point &point, uint32_t max) {
    if (point.blanked) {
        return 0;
    }
    uint64_t brightest = std::max({point.red, point.green, point.blue});
    return static_cast<uint32_t>((brightest * max + channel_max / 2) / channel_max);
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
        bool lit = !point.blanked && (point.red | point.green | point.blue) != 0;
        uint32_t brightness = lit ? ilda_brightness_to_output(point, max) : 0;
        stream_sample sample;
        sample.x = ilda_coordinate_to_output(point.x, max);
        sample.y = ilda_coordinate_to_output(point.y, max);
        sample.a = brightness;
        sample.b = brightness;
        sample.c = lit ? 1 : 0;
        sample.d = lit ? 1 : 0;
        append_sample_line(text, sample);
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

bool write_stream_end(FILE *out) {
    std::string text;
    append_flush_line(&text);
    return write_stream_text(out, text) && std::fflush(out) == 0;
}
