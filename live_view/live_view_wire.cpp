#include "live_view_wire.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

namespace glintraven_live_view {
namespace {
void put_double(std::string *out, double value) {
    auto bits = std::bit_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) {
        out->push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    }
}

void put16(std::string *out, uint16_t value) {
    out->push_back(static_cast<char>(value & 0xFF));
    out->push_back(static_cast<char>(value >> 8));
}

std::string number_text(double value) {
    return std::to_string(value);
}
} // namespace

std::string hello_message(double afterglow_ms, double frames_per_second,
                          const std::vector<std::string> &serials) {
    std::string text = "{\"type\":\"hello\",\"afterglow_ms\":" + number_text(afterglow_ms) +
                       ",\"frames_per_second\":" + number_text(frames_per_second) +
                       ",\"devices\":[";
    for (size_t i = 0; i < serials.size(); ++i) {
        text += i > 0 ? ",\"" : "\"";
        for (char c : serials[i]) {
            if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
                text += escaped;
            } else {
                text += c;
            }
        }
        text += "\"";
    }
    return text + "]}";
}

uint16_t wire_fraction(float value) {
    if (!(value > 0.0f)) {
        return 0; // below zero, zero, or not a number
    }
    return static_cast<uint16_t>(std::lround(std::min(value, 1.0f) * 65535.0f));
}

std::string frame_message(size_t device, uint64_t frame, const live_figures &figures,
                          const live_point *points, size_t count) {
    std::string bytes;
    bytes.reserve(frame_header_size + count * frame_point_size);
    for (double value :
         {static_cast<double>(device), static_cast<double>(frame), static_cast<double>(count),
          static_cast<double>(figures.rate), static_cast<double>(figures.ring_fill),
          static_cast<double>(figures.ring_capacity), static_cast<double>(figures.underruns),
          static_cast<double>(figures.samples_played)}) {
        put_double(&bytes, value);
    }
    for (size_t i = 0; i < count; ++i) {
        put16(&bytes, wire_fraction(points[i].x));
        put16(&bytes, wire_fraction(points[i].y));
        put16(&bytes, wire_fraction(points[i].brightness));
    }
    return bytes;
}

} // namespace glintraven_live_view
