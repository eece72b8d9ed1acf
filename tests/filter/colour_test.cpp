// The colour stage: gain and threshold against the mapping computed here in floating point,
// and the colour delay on a stream whose every sample carries values of its own.
#include "colour.h"
#include "filter_pipeline.h"
#include "filter_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace glintraven_filter;

namespace {
TEST(filter_colour, threshold_maps_one_to_the_minimum_and_keeps_the_top) {
    struct threshold_case {
        double gain;
        uint32_t minimum, top;
    };
    const threshold_case cases[] = {{1, 1000, 4095},   {1, 4095, 4095}, {0.5, 300, 4095},
                                    {1, 20000, 65535}, {0.25, 0, 4095}, {1, 1, 2}};
    for (const threshold_case &c : cases) {
        for (uint32_t v = 0; v <= c.top; ++v) {
            const double scaled = std::min<double>(std::floor(v * c.gain + 0.5), c.top);
            double expected = scaled;
            if (scaled > 0 && c.minimum > 0) {
                expected =
                    c.minimum + std::floor((scaled - 1) * (c.top - c.minimum) / (c.top - 1) + 0.5);
            }
            ASSERT_EQ(colour_value(v, c.gain, c.minimum, c.top), expected)
                << "v " << v << " gain " << c.gain << " min " << c.minimum << " top " << c.top;
        }
    }
    EXPECT_EQ(colour_value(0, 1, 1000, 4095), 0u);
    EXPECT_EQ(colour_value(1, 1, 1000, 4095), 1000u);
    EXPECT_EQ(colour_value(4095, 1, 1000, 4095), 4095u);
}

TEST(filter_colour, gains_brightness_and_minimums_reach_the_stream) {
    filter_profile profile;
    profile.dac_max = 65535;
    profile.gain_a = 0.5;
    profile.gain_b = 0.8;
    profile.brightness = 0.5;
    profile.min_b = 100;
    std::string out;
    ASSERT_TRUE(filter_text(profile, "s=1,2,4000,40000,1,0\ns=1,2,0,1,0,1\n", &out));
    // a: 4000 * 0.25 = 1000; b: 40000 * 0.4 = 16000 -> 100 + round(15999 * 65435 / 65534).
    const long b = 100 + std::lround(15999.0 * 65435 / 65534);
    EXPECT_EQ(out, sample_line(1, 2, 1000, b, 1, 0) + "s=1,2,0,0,0,1\n");
}

// Sample i has a = i + 1 and alternating flags, at x = i.
std::string numbered_samples(int from, int count) {
    std::string text;
    for (int i = from; i < from + count; ++i) {
        text += sample_line(i, 7, i + 1, 0, i % 2, 0);
    }
    return text;
}

TEST(filter_colour, the_delay_moves_values_later_and_drains_before_flushes_and_the_end) {
    filter_profile profile;
    profile.colour_delay = 3;
    const std::string input = "r=20000\n" + numbered_samples(0, 5) + "# note\np=hello\n" +
                              numbered_samples(5, 2) + "f\n" + numbered_samples(10, 2);
    std::string out;
    ASSERT_TRUE(filter_text(profile, input, &out));
    const std::string expected =
        "r=20000\n"
        "s=0,7,0,0,0,0\ns=1,7,0,0,0,0\ns=2,7,0,0,0,0\n" // the first N blanked
        "s=3,7,1,0,0,0\ns=4,7,2,0,1,0\n"
        "# note\np=hello\n" // neither interrupts the delay
        "s=5,7,3,0,0,0\ns=6,7,4,0,1,0\n"
        "s=6,7,5,0,0,0\ns=6,7,6,0,1,0\ns=6,7,7,0,0,0\n" // drained at the last position
        "f\n"
        "s=10,7,0,0,0,0\ns=11,7,0,0,0,0\n"                    // starts again after the flush
        "s=11,7,0,0,0,0\ns=11,7,11,0,0,0\ns=11,7,12,0,1,0\n"; // and drains at the end
    EXPECT_EQ(out, expected);
}

TEST(filter_colour, rate_and_enable_lines_drain_but_nothing_is_added_without_samples) {
    filter_profile profile;
    profile.colour_delay = 2;
    std::string out;
    ASSERT_TRUE(filter_text(profile, "r=100\ne=1\ns=1,1,9,0,0,0\ne=0\nf\n", &out));
    EXPECT_EQ(out, "r=100\ne=1\ns=1,1,0,0,0,0\ns=1,1,0,0,0,0\ns=1,1,9,0,0,0\ne=0\nf\n");
}
} // namespace
