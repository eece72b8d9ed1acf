// The library's float points onto device values, against a reference in long double, and the
// bounds a converter maximum sets.
#include "point_mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {
using namespace glintraven_library;

// Nearest device value, halves up, computed apart from the code under test.
long coordinate_reference(double u, uint32_t max) {
    return static_cast<long>(std::floor((static_cast<long double>(u) + 1) * max / 2 + 0.5L));
}
long unit_reference(double v, uint32_t max) {
    return static_cast<long>(std::floor(static_cast<long double>(v) * max + 0.5L));
}

TEST(PointBounds, EachFieldIsBoundedByTheMaximumAndItsWidth) {
    struct row {
        uint32_t max, xy, a, b;
    };
    for (const row r : {row{1, 1, 1, 1}, row{1023, 1023, 1023, 1023}, row{4095, 4095, 4095, 4095},
                        row{4096, 4096, 4095, 4096}, row{65535, 65535, 4095, 65535},
                        row{70000, 65535, 4095, 65535}}) {
        SCOPED_TRACE("max " + std::to_string(r.max));
        const point_bounds bounds = bounds_for_dac_max(r.max);
        EXPECT_EQ(bounds.xy, r.xy);
        EXPECT_EQ(bounds.a, r.a);
        EXPECT_EQ(bounds.b, r.b);
        EXPECT_TRUE(point_in_bounds({static_cast<uint16_t>(r.xy), static_cast<uint16_t>(r.xy),
                                     static_cast<uint16_t>(r.a), static_cast<uint16_t>(r.b), 1, 1},
                                    bounds));
        if (r.xy < 65535) {
            EXPECT_FALSE(point_in_bounds({static_cast<uint16_t>(r.xy + 1), 0, 0, 0, 0, 0}, bounds));
            EXPECT_FALSE(point_in_bounds({0, 0, 0, static_cast<uint16_t>(r.b + 1), 0, 0}, bounds));
        }
        EXPECT_FALSE(point_in_bounds({0, 0, static_cast<uint16_t>(r.a + 1), 0, 0, 0}, bounds));
    }
    const point_bounds bounds = bounds_for_dac_max(4095);
    EXPECT_FALSE(point_in_bounds({0, 0, 0, 0, 2, 0}, bounds));
    EXPECT_FALSE(point_in_bounds({0, 0, 0, 0, 0, 2}, bounds));
}

TEST(FloatPoints, MapToTheNearestDeviceValueWithHalvesUpForEveryMaximum) {
    const float values[][4] = {{-1, -1, 0, 0},
                               {1, 1, 1, 1},
                               {0, 0, 0.5f, 0.5f},
                               {0.5f, -0.5f, 0.25f, 0.75f},
                               {-0.999f, 0.123f, 0.001f, 0.9999f},
                               {0.3333f, -0.7777f, 0.6f, 0.1f},
                               {std::nextafter(1.0f, 0.0f), -std::nextafter(1.0f, 0.0f),
                                std::numeric_limits<float>::denorm_min(), 0.99999994f}};
    for (uint32_t max : {1u, 255u, 1023u, 4095u, 4096u, 65535u}) {
        const point_bounds bounds = bounds_for_dac_max(max);
        for (const auto &v : values) {
            SCOPED_TRACE("max " + std::to_string(max) + ", point " + std::to_string(v[0]) + ", " +
                         std::to_string(v[1]) + ", " + std::to_string(v[2]) + ", " +
                         std::to_string(v[3]));
            glintraven_point point{};
            ASSERT_TRUE(map_float_point({v[0], v[1], v[2], v[3], 1, 0}, bounds, &point));
            EXPECT_EQ(point.x, coordinate_reference(v[0], bounds.xy));
            EXPECT_EQ(point.y, coordinate_reference(v[1], bounds.xy));
            EXPECT_EQ(point.a, unit_reference(v[2], bounds.a));
            EXPECT_EQ(point.b, unit_reference(v[3], bounds.b));
            EXPECT_EQ(point.c, 1);
            EXPECT_EQ(point.d, 0);
            EXPECT_TRUE(point_in_bounds(point, bounds));
        }
    }
    // The exact half of the centre goes up; the ends are the ends.
    glintraven_point point{};
    ASSERT_TRUE(map_float_point({0, -1, 1, 0, 0, 1}, bounds_for_dac_max(4095), &point));
    EXPECT_EQ(point.x, 2048);
    EXPECT_EQ(point.y, 0);
    EXPECT_EQ(point.a, 4095);
    EXPECT_EQ(point.d, 1);
}

TEST(FloatPoints, DoubleValuesAreMappedWithoutARoundTripThroughFloat) {
    // Python's float64 frames: just below a half stays below it (as a float it is the half).
    const point_bounds bounds = bounds_for_dac_max(65535);
    EXPECT_EQ(float_point_values(0, 0, 0, 0.5 - 1e-10, true, true, bounds).b, 32767);
    EXPECT_EQ(float_point_values(0, 0, 0, 0.5, true, true, bounds).b, 32768);
    EXPECT_EQ(float_point_values(-1e-10, 0, 0, 0, true, true, bounds).x, 32767);
    EXPECT_EQ(float_point_values(0, 0, 0, 0, true, true, bounds).x, 32768);
}

TEST(FloatPoints, ValuesOutsideTheirRangesAndNotANumberAreRefusedAndLeaveTheOutputAlone) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const glintraven_point_f refused[] = {
        {std::nextafter(1.0f, 2.0f), 0, 0, 0, 0, 0},
        {0, -std::nextafter(1.0f, 2.0f), 0, 0, 0, 0},
        {0, 0, -std::numeric_limits<float>::denorm_min(), 0, 0, 0},
        {0, 0, 0, std::nextafter(1.0f, 2.0f), 0, 0},
        {nan, 0, 0, 0, 0, 0},
        {0, nan, 0, 0, 0, 0},
        {0, 0, nan, 0, 0, 0},
        {0, 0, 0, nan, 0, 0},
        {-inf, 0, 0, 0, 0, 0},
        {0, 0, inf, 0, 0, 0},
        {0, 0, 0, 0, 2, 0},
        {0, 0, 0, 0, 0, 255},
    };
    const point_bounds bounds = bounds_for_dac_max(4095);
    for (size_t i = 0; i < std::size(refused); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        glintraven_point point{1, 2, 3, 4, 1, 0};
        EXPECT_FALSE(map_float_point(refused[i], bounds, &point));
        EXPECT_EQ(point.x, 1);
        EXPECT_EQ(point.a, 3);
    }
}

} // namespace
