// The live view's feed, byte for byte: the hello's text and a frame's layout, against
// bytes written out by hand from the format's description (IEEE doubles and 16-bit
// fractions, little-endian). That the page reads them so is the browser test's part.
#include "live_view_wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {
using namespace glintraven_live_view;

std::vector<uint8_t> bytes_of(const std::string &text) {
    return {text.begin(), text.end()};
}

TEST(live_view_wire, the_hello_names_the_settings_and_the_devices_in_order) {
    EXPECT_EQ(hello_message(60, 60, {"VGR000001", "VGR000002"}),
              "{\"type\":\"hello\",\"afterglow_ms\":60.000000,\"frames_per_second\":60.000000,"
              "\"devices\":[\"VGR000001\",\"VGR000002\"]}");
    EXPECT_EQ(hello_message(12.5, 30, {}),
              "{\"type\":\"hello\",\"afterglow_ms\":12.500000,\"frames_per_second\":30.000000,"
              "\"devices\":[]}");
    // What JSON would need escaped, escaped.
    EXPECT_EQ(hello_message(1, 1, {"a\"b\\c\nd"}),
              "{\"type\":\"hello\",\"afterglow_ms\":1.000000,\"frames_per_second\":1.000000,"
              "\"devices\":[\"a\\u0022b\\u005cc\\u000ad\"]}");
}

TEST(live_view_wire, fractions_are_rounded_and_clamped) {
    struct fraction_case {
        float value;
        uint16_t expected;
    };
    for (fraction_case c : std::vector<fraction_case>{
             {0.0f, 0},
             {1.0f, 65535},
             {0.5f, 32768}, // 32767.5 rounds up
             {1.0f / 65535, 1},
             {0.4f / 65535, 0},
             {-0.25f, 0},
             {1.5f, 65535},
             {std::numeric_limits<float>::infinity(), 65535},
             {-std::numeric_limits<float>::infinity(), 0},
             {std::numeric_limits<float>::quiet_NaN(), 0},
         }) {
        EXPECT_EQ(wire_fraction(c.value), c.expected) << c.value;
    }
}

TEST(live_view_wire, a_frame_is_eight_little_endian_doubles_then_the_points) {
    live_figures figures;
    figures.rate = 30000;
    figures.ring_fill = 1024;
    figures.ring_capacity = 4096;
    figures.underruns = 3;
    figures.samples_played = 1ull << 40;
    const live_point points[2] = {{0.0f, 1.0f, 0.5f}, {0.25f, -1.0f, 0.0f}};
    std::vector<uint8_t> bytes = bytes_of(frame_message(1, 42, figures, points, 2));
    // 1.0, 42.0, 2.0, 30000.0, 1024.0, 4096.0, 3.0 and 2^40 as IEEE doubles.
    const std::vector<uint8_t> expected = {
        0,    0,    0,    0,    0,    0,    0xF0, 0x3F, // 1
        0,    0,    0,    0,    0,    0,    0x45, 0x40, // 42
        0,    0,    0,    0,    0,    0,    0x00, 0x40, // 2
        0,    0,    0,    0,    0,    0x4C, 0xDD, 0x40, // 30000
        0,    0,    0,    0,    0,    0,    0x90, 0x40, // 1024
        0,    0,    0,    0,    0,    0,    0xB0, 0x40, // 4096
        0,    0,    0,    0,    0,    0,    0x08, 0x40, // 3
        0,    0,    0,    0,    0,    0,    0x70, 0x42, // 2^40
        0x00, 0x00, 0xFF, 0xFF, 0x00, 0x80,             // x 0, y 65535, brightness 32768
        0x00, 0x40, 0x00, 0x00, 0x00, 0x00,             // x 16384, y clamped to 0, blanked
    };
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(frame_message(0, 1, {}, nullptr, 0).size(), frame_header_size);
}
} // namespace
