#include "command_stream_writer.h"

#include <algorithm>
#include <charconv>

namespace {
constexpr uint64_t coordinate_span = 65535; // -32768 .. 32767
constexpr uint64_t channel_max = 255;

void append_number(std::string *text, uint32_t value) {
    char digits[10];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    text->append(digits, result.ptr);
}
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
        text->append("s=");
        append_number(text, ilda_coordinate_to_output(point.x, max));
        text->push_back(',');
        append_number(text, ilda_coordinate_to_output(point.y, max));
        text->push_back(',');
        append_number(text, brightness);
        text->push_back(',');
        append_number(text, brightness);
        text->append(lit ? ",1,1\n" : ",0,0\n");
    }
}

bool write_stream_start(FILE *out, uint32_t point_rate) {
    return std::fprintf(out, "r=%u\ne=1\n", point_rate) > 0;
}

bool write_frame_lines(FILE *out, const std::string &text, uint32_t repetitions) {
    for (uint32_t i = 0; i < repetitions; ++i) {
        if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
            return false;
        }
    }
    return true;
}

bool write_stream_end(FILE *out) {
    return std::fputs("f\n", out) >= 0 && std::fflush(out) == 0;
}
