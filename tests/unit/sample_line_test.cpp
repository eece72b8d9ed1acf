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

TEST_F(sample_line, fields_are_bounded_by_the_converter_maximum) {
    EXPECT_TRUE(sample("s=4095,0,0,0,0,0\n"));
    EXPECT_TRUE(sample("s=0,4095,4095,4095,0,0\n"));
    EXPECT_TRUE(sample("s=0004095,0,0,0,0,0\n")); // leading zeros
    glintraven_dac_max_val = 65535;
    EXPECT_TRUE(sample("s=65535,0,0,0,0,0\n"));
    EXPECT_EQ(record_at(current_sample_entry - 1)[4], 0xFF);
    EXPECT_EQ(record_at(current_sample_entry - 1)[5], 0xFF);
    // A converter wider than the record: each field stops at its width, the third value at
    // its 12 bits, rather than going out cut (the reader's table holds every field).
    struct {
        uint32_t dac_max;
        const char *line;
    } beyond_the_field[] = {
        {65535, "s=0,0,4096,0,1,1\n"},
        {70000, "s=65536,0,0,0,0,0\n"},
        {70000, "s=0,0,0,70000,1,1\n"},
        {1000, "s=0,0,0,1001,1,1\n"},
    };
    for (const auto &c : beyond_the_field) {
        glintraven_dac_max_val = c.dac_max;
        testing::internal::CaptureStderr();
        uint32_t before = current_sample_entry;
        EXPECT_FALSE(sample(c.line)) << c.line << " of " << c.dac_max;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Received bad sample command\n");
        EXPECT_EQ(current_sample_entry, before) << c.line;
    }
}

TEST_F(sample_line, accepts_exactly_fourteen_characters_and_ignores_what_follows) {
    EXPECT_TRUE(sample("s=0,0,0,0,0,0\n"));  // 14 with its newline
    EXPECT_TRUE(sample("s=1,2,3,4,1,1xyz")); // trailing characters ignored
    EXPECT_TRUE(sample("s=1,2,3,4,1,1,9,9\n"));
    EXPECT_TRUE(sample("s=1,2,3,4,1,1\r\n"));
}

TEST_F(sample_line, rejects_malformed_lines_with_one_message) {
    const char *bad_lines[] = {
        "s=0,0,0,0,0,0",      // 13 characters: the last line without a newline
        "s=4096,0,0,0,0,0\n", // above the maximum
        "s=0,0,0,4096,0,0\n",
        "s=99999999999999999999999999999999999999,0,0,0,0,0\n", // 40 digits
        "s=1,2,3,4,2,1\n",                                      // flag not 0 or 1
        "s=1,2,3,4,10,1\n",                                     // flag of two characters
        "s=1,2,3,4,1,\n",                                       // missing flag
        "s=1,2,3,4,1\n\n\n",                                    // runs into the newline
        "s=-1,2,3,4,1,1\n",                                     // negative
        "s=,1,2,3,4,1,1\n",                                     // empty field
        "s=1,2,3,4 ,1,1\n",                                     // space instead of comma
        "s 1,2,3,4,1,1\n",                                      // no '='
        "s=1;2;3;4;1;1\n",
        "s\n",                                                    // the letter alone
        "s=1,2,3,4,1\n",                                          // five fields
        "s=1,,3,4,1,1\n",                                         // an empty field inside
        "s= 1,2,3,4,1,1\n",                                       // a space before a number
        "s=1234567890123456789012345678901234567890,0,0,0,0,0\n", // 40 digits
        "s=-1,0,0,0,0,0\n",                                       // negative first field
    };
    for (const char *line : bad_lines) {
        testing::internal::CaptureStderr();
        uint32_t before = current_sample_entry;
        EXPECT_FALSE(sample(line)) << line;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Received bad sample command\n") << line;
        EXPECT_EQ(current_sample_entry, before) << line;
    }
}

TEST_F(sample_line, nothing_past_the_length_is_read) {
    // The characters after `length` would complete a valid sample; they must not count.
    const std::string text = "s=1,2,3,4,1,1\n";
    for (uint32_t length = 0; length < 14; ++length) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(handle_sample(text.c_str(), length)) << length;
        testing::internal::GetCapturedStderr();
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
