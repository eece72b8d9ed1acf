// Scan protection on the largest jumps the field allows: every step within the limit, the
// steps equal, the added samples lit only when both ends are.
#include "filter_pipeline.h"
#include "filter_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace glintraven_filter;

namespace {
TEST(filter_scan_protection, the_largest_jumps_go_in_equal_steps_within_the_limit) {
    struct jump_case {
        const char *name;
        uint32_t max_step, dac_max;
        long from_x, from_y, to_x, to_y;
        bool from_lit, to_lit;
    };
    const jump_case cases[] = {
        {"diagonal, lit", 100, 4095, 0, 0, 4095, 4095, true, true},
        {"across, dark end", 100, 4095, 4095, 2000, 0, 2000, true, false},
        {"from dark", 7, 4095, 0, 4095, 4095, 0, false, true},
        {"unit steps", 1, 4095, 0, 0, 4095, 10, true, true},
        {"wide field", 1000, 65535, 0, 65535, 65535, 0, true, true},
        {"exactly the limit", 4095, 4095, 0, 0, 4095, 0, true, true},
    };
    for (const jump_case &c : cases) {
        SCOPED_TRACE(c.name);
        filter_profile profile;
        profile.dac_max = c.dac_max;
        profile.max_step = c.max_step;
        auto line = [](long x, long y, bool lit, long a) {
            return sample_line(x, y, lit ? a : 0, lit ? 60 : 0, 0, 0);
        };
        std::string out;
        ASSERT_TRUE(filter_text(
            profile, line(c.from_x, c.from_y, c.from_lit, 11) + line(c.to_x, c.to_y, c.to_lit, 22),
            &out));
        std::vector<read_sample> samples = samples_of(out);
        const long longest = std::max(std::labs(c.to_x - c.from_x), std::labs(c.to_y - c.from_y));
        const long steps = (longest + c.max_step - 1) / c.max_step;
        ASSERT_EQ(samples.size(), static_cast<size_t>(steps + 1));
        for (size_t i = 1; i < samples.size(); ++i) {
            ASSERT_LE(std::labs(samples[i].x - samples[i - 1].x), c.max_step) << i;
            ASSERT_LE(std::labs(samples[i].y - samples[i - 1].y), c.max_step) << i;
            // Equal steps: each point within half a unit of its place on the straight way.
            const double t = static_cast<double>(i) / static_cast<double>(steps);
            const auto along = [t](long from, long to) {
                return static_cast<double>(from) + static_cast<double>(to - from) * t;
            };
            ASSERT_LE(std::fabs(static_cast<double>(samples[i].x) - along(c.from_x, c.to_x)), 0.5);
            ASSERT_LE(std::fabs(static_cast<double>(samples[i].y) - along(c.from_y, c.to_y)), 0.5);
            if (i + 1 < samples.size()) {
                const bool lit = c.from_lit && c.to_lit;
                ASSERT_EQ(samples[i].a, lit ? 22 : 0) << i;
                ASSERT_EQ(samples[i].b, lit ? 60 : 0) << i;
            }
        }
        EXPECT_EQ(samples.back().x, c.to_x);
        EXPECT_EQ(samples.back().a, c.to_lit ? 22 : 0);
    }
}

TEST(filter_scan_protection, short_moves_and_flushes_pass_unchanged) {
    filter_profile profile;
    profile.max_step = 50;
    const std::string input = "s=100,100,1,0,0,0\ns=150,60,1,0,0,0\nf\ns=110,110,1,0,0,0\n";
    std::string out;
    ASSERT_TRUE(filter_text(profile, input, &out));
    EXPECT_EQ(out, input);
}
} // namespace
