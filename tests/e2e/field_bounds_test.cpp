// Sample fields on devices whose converter maximum is wider than the record: each value
// is bounded by the smaller of the maximum and its field's width (12 bits for the third
// value, 16 for the others), so nothing reaches the device cut to fewer bits. A value
// above its bound is a bad sample line.
#include "e2e_support.h"

namespace e2e {
namespace {

struct bound_case {
    const char *name;
    uint32_t dac_max;
    std::string line;
    bool accepted;
    sample_event expected = {}; // x, y, a, b, c, d as the device holds them, when accepted
};

void PrintTo(const bound_case &c, std::ostream *os) {
    *os << c.name;
}

class FieldBound : public testing::TestWithParam<bound_case> {};

TEST_P(FieldBound, IsTheSmallerOfTheMaximumAndTheFieldWidth) {
    const bound_case &c = GetParam();
    device_config config;
    config.dac_max = c.dac_max;
    config.playback = playback_mode::instant;
    virtual_bus bus({config});
    run_result run = run_front_end(bus, "r=20000\n" + c.line + "\nf\n");

    device_record record = bus.device(0).snapshot();
    if (c.accepted) {
        EXPECT_EQ(run.status.shell_status(), 0);
        EXPECT_EQ(without_libusb_log(run.err), "");
        ASSERT_EQ(record.samples.size(), 1u);
        const sample_event &got = record.samples[0];
        EXPECT_EQ(got.x, c.expected.x);
        EXPECT_EQ(got.y, c.expected.y);
        EXPECT_EQ(got.a, c.expected.a);
        EXPECT_EQ(got.b, c.expected.b);
        EXPECT_EQ(got.c, c.expected.c);
        EXPECT_EQ(got.d, c.expected.d);
    } else {
        EXPECT_EQ(run.status.shell_status(), 1);
        EXPECT_EQ(without_libusb_log(run.err),
                  "Received bad sample command\nError on line 1: " + c.line + "\n");
        EXPECT_EQ(record.samples_received, 0u);
    }
}

sample_event values(uint16_t x, uint16_t y, uint16_t a, uint16_t b, uint8_t c, uint8_t d) {
    sample_event sample = {};
    sample.x = x;
    sample.y = y;
    sample.a = a;
    sample.b = b;
    sample.c = c;
    sample.d = d;
    return sample;
}

INSTANTIATE_TEST_SUITE_P(
    WideConverters, FieldBound,
    testing::Values(
        // A converter maximum of 65535: the third value stops at 4095.
        bound_case{"max_65535_every_top", 65535, "s=65535,65535,4095,65535,1,1", true,
                   values(65535, 65535, 4095, 65535, 1, 1)},
        bound_case{"max_65535_a_4096", 65535, "s=0,0,4096,0,1,1", false},
        bound_case{"max_65535_a_65535", 65535, "s=0,0,65535,0,1,1", false},
        bound_case{"max_65535_x_65536", 65535, "s=65536,0,0,0,0,0", false},
        // Above 65535: the 16-bit fields stop at 65535 too.
        bound_case{"max_70000_every_top", 70000, "s=65535,65535,4095,65535,0,1", true,
                   values(65535, 65535, 4095, 65535, 0, 1)},
        bound_case{"max_70000_a_4096", 70000, "s=0,0,4096,0,1,1", false},
        bound_case{"max_70000_x_65536", 70000, "s=65536,0,0,0,0,0", false},
        bound_case{"max_70000_y_65536", 70000, "s=0,65536,0,0,0,0", false},
        bound_case{"max_70000_b_65536", 70000, "s=0,0,0,65536,1,1", false},
        bound_case{"max_70000_b_70000", 70000, "s=0,0,0,70000,1,1", false},
        // Below the field widths the converter maximum stays the bound.
        bound_case{"max_1000_a_1000", 1000, "s=1000,1000,1000,1000,1,1", true,
                   values(1000, 1000, 1000, 1000, 1, 1)},
        bound_case{"max_1000_b_1001", 1000, "s=0,0,0,1001,1,1", false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
