#include "command_stream.h"
#include "sample_transmission.h"
#include "test_frontend_state.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {
using record_bytes = std::array<uint8_t, 8>;

record_bytes record_at(uint32_t index) {
    record_bytes bytes;
    std::copy(std::begin(samples[index].bytes), std::end(samples[index].bytes), bytes.begin());
    return bytes;
}

bool sample(const std::string &line) {
    return handle_sample(line.c_str(), static_cast<uint32_t>(line.size()));
}

class sample_line : public testing::Test {
  protected:
    void SetUp() override { reset_frontend_state(); }
};

struct packing_case {
    const char *line;
    record_bytes bytes;
};

// Word 0: a in bits 0-11, c bit 14, d bit 15; word 1 b; word 2 x; word 3 y; all LE.
const packing_case packing_cases[] = {
    {"s=1,2,3,4,1,0\n", {0x03, 0x40, 0x04, 0x00, 0x01, 0x00, 0x02, 0x00}},
    {"s=1,2,3,4,0,1\n", {0x03, 0x80, 0x04, 0x00, 0x01, 0x00, 0x02, 0x00}},
    {"s=0,0,4095,0,0,0\n", {0xFF, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {"s=4095,2047,4095,4095,1,1\n", {0xFF, 0xCF, 0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x07}},
    {"s=258,772,0,513,1,1\n", {0x00, 0xC0, 0x01, 0x02, 0x02, 0x01, 0x04, 0x03}},
};

TEST_F(sample_line, packs_records_little_endian_with_bits_12_and_13_clear) {
    for (const packing_case &c : packing_cases) {
        uint32_t index = current_sample_entry;
        ASSERT_TRUE(sample(c.line)) << c.line;
        EXPECT_EQ(record_at(index), c.bytes) << c.line;
        EXPECT_EQ(current_sample_entry, index + 1);
    }
}

TEST_F(sample_line, flags_are_overwritten_when_a_record_is_reused) {
    ASSERT_TRUE(sample("s=0,0,4095,0,1,1\n"));
    current_sample_entry = 0;
    ASSERT_TRUE(sample("s=0,0,1,0,0,0\n"));
    EXPECT_EQ(record_at(0), (record_bytes{0x01, 0x00, 0, 0, 0, 0, 0, 0}));
}

// The handler's own part: the bounds it reads lines with come from the device's converter
// maximum, and it reads only the length it is given. What lines the reader accepts is the
// reader's table (stream_test.cpp).
TEST_F(sample_line, a_wide_converter_takes_sixteen_bit_fields) {
    glintraven_dac_max_val = 65535;
    ASSERT_TRUE(sample("s=65535,0,0,0,0,0\n"));
    EXPECT_EQ(record_at(current_sample_entry - 1)[4], 0xFF);
    EXPECT_EQ(record_at(current_sample_entry - 1)[5], 0xFF);
}

TEST_F(sample_line, a_refused_line_prints_one_message_and_writes_no_record) {
    struct {
        uint32_t dac_max;
        std::string text;
        uint32_t cut = 0; // characters at the end left out of the length passed
    } refused[] = {
        {4095, "s=4096,0,0,0,0,0\n"},
        // Each field stops at its width: the third value at its 12 bits, the others at 16.
        {65535, "s=0,0,4096,0,1,1\n"},
        {70000, "s=65536,0,0,0,0,0\n"},
        // The newline past the length would complete a valid sample; it must not count.
        {4095, "s=1,2,3,4,1,1\n", 1},
    };
    for (const auto &c : refused) {
        glintraven_dac_max_val = c.dac_max;
        testing::internal::CaptureStderr();
        uint32_t before = current_sample_entry;
        const uint32_t length = static_cast<uint32_t>(c.text.size()) - c.cut;
        EXPECT_FALSE(handle_sample(c.text.c_str(), length)) << c.text << " of " << c.dac_max;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Received bad sample command\n")
            << c.text;
        EXPECT_EQ(current_sample_entry, before) << c.text;
    }
}

TEST(parse_sample_integer, stops_at_non_digits_and_fails_on_the_first_excess_digit) {
    reset_frontend_state();
    struct {
        const char *text;
        bool ok;
        uint32_t value;
        uint32_t position;
    } cases[] = {
        {"123,", true, 123, 3},  {"0", true, 0, 1},       {"007x", true, 7, 3},
        {",5", false, 0, 0},     {"4095", true, 4095, 4}, {"40950", false, 4095, 5},
        {"5000", false, 500, 4},
    };
    for (const auto &c : cases) {
        uint32_t position = 0;
        uint32_t value = 12345;
        std::string text = c.text;
        EXPECT_EQ(parse_sample_integer(text.c_str(), static_cast<uint32_t>(text.size()), &position,
                                       &value),
                  c.ok)
            << c.text;
        EXPECT_EQ(position, c.position) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(parse_sample_integer, bound_near_two_to_the_32_does_not_wrap) {
    reset_frontend_state();
    glintraven_dac_max_val = 0xFFFFFFFF;
    uint32_t position = 0;
    uint32_t value = 0;
    std::string text = "42949672960"; // 10 * (2^32 - 1) + 10 would wrap in 32 bits
    EXPECT_FALSE(
        parse_sample_integer(text.c_str(), static_cast<uint32_t>(text.size()), &position, &value));
}
} // namespace
