#include "network_stream_lines.h"

#include "stream_writer.h"

#include <algorithm>

std::string sample_line_text(const stream_sample &sample) {
    std::string line;
    append_sample_line(&line, sample);
    line.pop_back(); // the newline
    return line;
}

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

std::vector<std::string> lines_of_text(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> sample_lines(const std::string &text) {
    std::vector<std::string> samples;
    for (const std::string &line : lines_of_text(text)) {
        if (line.rfind("s=", 0) == 0) {
            samples.push_back(line);
        }
    }
    return samples;
}
