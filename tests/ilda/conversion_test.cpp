// The number conversions of glintraven_ilda: coordinates, brightness (each output value
// within its field) and the frame repetitions, at their ends and where rounding decides.
#include "frame_conversion.h"

#include <gtest/gtest.h>

using glintraven_stream::stream_sample;

namespace {
struct coordinate_case {
    int16_t coordinate;
    uint32_t max;
    uint32_t output;
};

TEST(ilda_conversion, coordinates_map_linearly_onto_zero_to_max) {
    const coordinate_case cases[] = {
        {-32768, 4095, 0},   {32767, 4095, 4095},  {0, 4095, 2047},   {-1, 4095, 2047},
        {16384, 4095, 3071}, {-16384, 4095, 1023}, {-32768, 1, 0},    {32767, 1, 1},
        {0, 1, 0},           {-32768, 65535, 0},   {0, 65535, 32768}, {32767, 65535, 65535},
        {-32767, 65535, 1},
    };
    for (const coordinate_case &c : cases) {
        stream_sample sample =
            ilda_point_sample({c.coordinate, c.coordinate, 255, 0, 0, false}, c.max);
        EXPECT_EQ(sample.x, c.output) << c.coordinate << " onto 0.." << c.max;
        EXPECT_EQ(sample.y, c.output) << c.coordinate << " onto 0.." << c.max;
    }
}

struct brightness_case {
    uint8_t red, green, blue;
    bool blanked;
    uint32_t max;
    uint32_t a;   // 12 bits on the device: at most 4095
    uint32_t b;   // 16 bits: up to the maximum
    uint32_t lit; // c and d
};

TEST(ilda_conversion, brightness_is_the_brightest_channel_scaled_and_rounded) {
    const brightness_case cases[] = {
        {255, 0, 0, false, 4095, 4095, 4095, 1},
        {0, 255, 0, false, 4095, 4095, 4095, 1},
        {0, 0, 255, false, 4095, 4095, 4095, 1},
        {10, 200, 30, false, 4095, 3212, 3212, 1}, // 3211.76
        {1, 0, 0, false, 4095, 16, 16, 1},         // 16.06
        {128, 0, 0, false, 4095, 2056, 2056, 1},   // 2055.5 rounds up
        {0, 0, 0, false, 4095, 0, 0, 0},
        {255, 255, 255, true, 4095, 0, 0, 0},
        {127, 0, 0, false, 1, 0, 0, 1}, // coloured: lit, though its brightness rounds to 0
        {128, 0, 0, false, 1, 1, 1, 1},
        // Above 4095 the first output value stays within its 12 bits.
        {255, 0, 0, false, 65535, 4095, 65535, 1},
        {128, 0, 0, false, 65535, 2056, 32896, 1}, // 2055.5 and exactly 128 * 257
        {1, 0, 0, false, 8191, 16, 32, 1},         // 16.06 and 32.12
        {0, 0, 0, false, 65535, 0, 0, 0},
    };
    for (const brightness_case &c : cases) {
        ilda_point point{0, 0, c.red, c.green, c.blue, c.blanked};
        stream_sample sample = ilda_point_sample(point, c.max);
        EXPECT_EQ(sample.a, c.a) << int{c.red} << "," << int{c.green} << "," << int{c.blue}
                                 << " blanked " << c.blanked << " onto 0.." << c.max;
        EXPECT_EQ(sample.b, c.b) << int{c.red} << "," << int{c.green} << "," << int{c.blue}
                                 << " blanked " << c.blanked << " onto 0.." << c.max;
        EXPECT_EQ(sample.c, c.lit);
        EXPECT_EQ(sample.d, c.lit);
    }
}

struct repetition_case {
    uint32_t points, point_rate, frame_rate;
    uint32_t repetitions;
};

TEST(ilda_conversion, a_frame_is_repeated_to_the_nearest_fill_of_its_frame_time) {
    const repetition_case cases[] = {
        {1000, 30000, 30, 1},             // exactly one frame time
        {500, 30000, 30, 2},              // exactly two
        {600, 30000, 30, 2},              // 1.67
        {800, 30000, 30, 1},              // 1.25
        {400, 30000, 30, 3},              // 2.5 rounds up
        {1191, 30000, 30, 1},             // longer than a frame time: still once
        {65535, 1, 30, 1},                // far longer
        {1, 30000, 30, 1000},             //
        {1, 4294967295u, 1, 4294967295u}, // no overflow at the ends of the ranges
        {65535, 4294967295u, 4294967295u, 1},
        {3, 30000, 0, 1}, // frame rate 0: every frame once
    };
    for (const repetition_case &c : cases) {
        EXPECT_EQ(frame_repetitions(c.points, c.point_rate, c.frame_rate), c.repetitions)
            << c.points << " points at " << c.point_rate << " pps, " << c.frame_rate << " fps";
    }
}
} // namespace
