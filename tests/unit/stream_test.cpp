// The command-stream module: the writer's bytes against printf's, the reader's typed
// commands and rejections for several converter maxima, and the two against each other.
#include "sample_scaling.h"
#include "stream_reader.h"
#include "stream_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

using namespace glintraven_stream;

namespace {
std::string printf_sample_line(const stream_sample &s) {
    char line[96];
    int length = std::snprintf(line, sizeof line, "s=%u,%u,%u,%u,%u,%u\n", s.x, s.y, s.a, s.b,
                               s.c != 0 ? 1u : 0u, s.d != 0 ? 1u : 0u);
    return std::string(line, static_cast<size_t>(length));
}

TEST(stream_writer, sample_lines_match_printf_and_fit_the_line_maximum) {
    constexpr uint32_t top = std::numeric_limits<uint32_t>::max();
    const std::vector<stream_sample> samples = {
        {0, 0, 0, 0, 0, 0},         {2047, 4095, 4095, 4095, 1, 1},
        {9, 10, 99, 100, 0, 1},     {65535, 65535, 4095, 65535, 1, 0},
        {top, top, top, top, 1, 1}, {1, 12, 123, 1234567, 7, 9},
    };
    for (const stream_sample &sample : samples) {
        std::string appended;
        append_sample_line(&appended, sample);
        EXPECT_EQ(appended, printf_sample_line(sample));
        char buffer[stream_line_max];
        char *end = format_sample_line(buffer, sample);
        EXPECT_EQ(std::string(buffer, end), appended);
    }
    // Every decimal width from 1 to 10 digits, as the field lengths change.
    for (uint64_t value = 1; value <= top; value = value * 10 + 7) {
        stream_sample sample{static_cast<uint32_t>(value), 0, 0,
                             static_cast<uint32_t>(value), 1, 1};
        std::string appended;
        append_sample_line(&appended, sample);
        EXPECT_EQ(appended, printf_sample_line(sample)) << value;
    }
}

TEST(stream_writer, other_lines) {
    std::string text;
    append_rate_line(&text, 30000);
    append_enable_line(&text, 1);
    append_enable_line(&text, 0);
    append_print_line(&text, "frame 3");
    append_comment_line(&text, " next frame");
    append_flush_line(&text);
    append_rate_line(&text, std::numeric_limits<uint32_t>::max());
    EXPECT_EQ(text, "r=30000\ne=1\ne=0\np=frame 3\n# next frame\nf\nr=4294967295\n");
}

struct line_case {
    const char *name;
    std::string line;
    uint32_t dac_max;
    stream_command_kind kind;
    stream_rejection rejection;
    stream_sample sample = {};
    uint32_t value = 0;
};

TEST(stream_reader, lines_become_commands_or_the_reason_they_are_refused) {
    using k = stream_command_kind;
    using why = stream_rejection;
    const line_case cases[] = {
        {"sample",
         "s=2047,4095,4095,4095,1,1\n",
         4095,
         k::sample,
         why::none,
         {2047, 4095, 4095, 4095, 1, 1}},
        {"sample_shortest", "s=0,0,0,0,0,0\n", 4095, k::sample, why::none},
        {"sample_13_characters", "s=0,0,0,0,0,0", 4095, k::rejected, why::bad_sample},
        {"sample_trailing_text",
         "s=1,2,3,4,1,1xyz\n",
         4095,
         k::sample,
         why::none,
         {1, 2, 3, 4, 1, 1}},
        {"sample_leading_zeros",
         "s=0004095,0,0,0,0,1\n",
         4095,
         k::sample,
         why::none,
         {4095, 0, 0, 0, 0, 1}},
        {"sample_flag_2", "s=1,2,3,4,2,1\n", 4095, k::rejected, why::bad_sample},
        {"sample_flag_10", "s=1,2,3,4,10,1\n", 4095, k::rejected, why::bad_sample},
        {"sample_x_above_max", "s=4096,0,0,0,0,0\n", 4095, k::rejected, why::bad_sample},
        {"sample_b_above_max", "s=0,0,0,4096,0,0\n", 4095, k::rejected, why::bad_sample},
        {"sample_space", "s= 1,2,3,4,1,1\n", 4095, k::rejected, why::bad_sample},
        {"sample_sign", "s=+1,2,3,4,1,1\n", 4095, k::rejected, why::bad_sample},
        {"sample_five_fields", "s=1,2,3,4,1\n", 4095, k::rejected, why::bad_sample},
        {"sample_seven_fields",
         "s=1,2,3,4,1,1,9,9\n",
         4095,
         k::sample,
         why::none,
         {1, 2, 3, 4, 1, 1}},
        {"sample_trailing_text_without_newline",
         "s=1,2,3,4,1,1xyz",
         4095,
         k::sample,
         why::none,
         {1, 2, 3, 4, 1, 1}},
        {"sample_crlf", "s=1,2,3,4,1,1\r\n", 4095, k::sample, why::none, {1, 2, 3, 4, 1, 1}},
        {"sample_missing_flag", "s=1,2,3,4,1,\n", 4095, k::rejected, why::bad_sample},
        {"sample_into_the_newline", "s=1,2,3,4,1\n\n\n", 4095, k::rejected, why::bad_sample},
        {"sample_negative", "s=-1,2,3,4,1,1\n", 4095, k::rejected, why::bad_sample},
        {"sample_empty_first_field", "s=,1,2,3,4,1,1\n", 4095, k::rejected, why::bad_sample},
        {"sample_empty_field_inside", "s=12,,34,56,1,1\n", 4095, k::rejected, why::bad_sample},
        {"sample_space_before_comma", "s=1,2,3,4 ,1,1\n", 4095, k::rejected, why::bad_sample},
        {"sample_semicolons", "s=1;2;3;4;1;1\n", 4095, k::rejected, why::bad_sample},
        {"sample_no_equals", "s 1,2,3,4,1,1\n", 4095, k::rejected, why::bad_sample},
        {"sample_letter_alone", "s\n", 4095, k::rejected, why::bad_sample},
        {"sample_40_nines", "s=" + std::string(40, '9') + ",0,0,0,0,0\n", 4095, k::rejected,
         why::bad_sample},
        {"sample_40_digits", "s=1234567890123456789012345678901234567890,0,0,0,0,0\n", 4095,
         k::rejected, why::bad_sample},
        // The third value has 12 bits in the record, the others 16, whatever the maximum.
        {"a_4095_of_65535",
         "s=65535,65535,4095,65535,1,1\n",
         65535,
         k::sample,
         why::none,
         {65535, 65535, 4095, 65535, 1, 1}},
        {"a_4096_of_65535", "s=0,0,4096,0,1,1\n", 65535, k::rejected, why::bad_sample},
        {"a_65535_of_65535", "s=0,0,65535,0,1,1\n", 65535, k::rejected, why::bad_sample},
        {"x_65536_of_65535", "s=65536,0,0,0,0,0\n", 65535, k::rejected, why::bad_sample},
        {"every_top_of_70000",
         "s=65535,65535,4095,65535,0,1\n",
         70000,
         k::sample,
         why::none,
         {65535, 65535, 4095, 65535, 0, 1}},
        {"a_4096_of_70000", "s=0,0,4096,0,1,1\n", 70000, k::rejected, why::bad_sample},
        {"x_65536_of_70000", "s=65536,0,0,0,0,0\n", 70000, k::rejected, why::bad_sample},
        {"y_65536_of_70000", "s=0,65536,0,0,0,0\n", 70000, k::rejected, why::bad_sample},
        {"b_65536_of_70000", "s=0,0,0,65536,1,1\n", 70000, k::rejected, why::bad_sample},
        {"b_70000_of_70000", "s=0,0,0,70000,1,1\n", 70000, k::rejected, why::bad_sample},
        {"x_65536_of_100000", "s=65536,0,0,0,1,1\n", 100000, k::rejected, why::bad_sample},
        {"b_65536_of_100000", "s=0,0,0,65536,1,1\n", 100000, k::rejected, why::bad_sample},
        // Below the field widths the converter maximum is the bound of every field.
        {"every_top_of_1000",
         "s=1000,1000,1000,1000,1,1\n",
         1000,
         k::sample,
         why::none,
         {1000, 1000, 1000, 1000, 1, 1}},
        {"b_1001_of_1000", "s=0,0,0,1001,1,1\n", 1000, k::rejected, why::bad_sample},
        {"a_above_small_max", "s=0,0,10,0,1,1\n", 9, k::rejected, why::bad_sample},
        {"rate", "r=30000\n", 4095, k::rate, why::none, {}, 30000},
        {"rate_scanf_style", "r= +20000 pps\n", 4095, k::rate, why::none, {}, 20000},
        {"rate_zero", "r=0\n", 4095, k::rejected, why::rate_out_of_range},
        {"rate_above_limit", "r=100001\n", 4095, k::rejected, why::rate_out_of_range, {}, 100001},
        {"rate_negative", "r=-5\n", 4095, k::rejected, why::rate_out_of_range, {}, 0xFFFFFFFF},
        {"rate_no_number", "r=fast\n", 4095, k::rejected, why::malformed_rate},
        {"rate_no_equals", "rate\n", 4095, k::rejected, why::malformed_rate},
        {"enable", "e=5\n", 4095, k::enable, why::none, {}, 5},
        {"disable", "e=0\n", 4095, k::enable, why::none, {}, 0},
        {"enable_no_number", "e=\n", 4095, k::rejected, why::malformed_enable},
        {"flush", "f\n", 4095, k::flush, why::none},
        {"flush_with_text", "flush now\n", 4095, k::flush, why::none},
        {"print", "p=hello\n", 4095, k::print, why::none},
        {"print_empty_text", "p=\n", 4095, k::print, why::none},
        {"print_without_text", "p\n", 4095, k::rejected, why::bad_print},
        {"print_without_equals", "px\n", 4095, k::rejected, why::bad_print},
        {"comment", "# hello\n", 4095, k::comment, why::none},
        {"empty", "\n", 4095, k::rejected, why::empty_line},
        {"nothing", "", 4095, k::rejected, why::empty_line},
        {"unknown", "x=1\n", 4095, k::rejected, why::unknown_command},
    };
    for (const line_case &c : cases) {
        stream_command command = read_stream_line(c.line, {c.dac_max, 100000});
        EXPECT_EQ(command.kind, c.kind) << c.name;
        EXPECT_EQ(command.rejection, c.rejection) << c.name;
        if (c.kind == k::sample) {
            EXPECT_EQ(command.sample, c.sample) << c.name;
        }
        if (c.kind == k::rate || c.kind == k::enable || c.rejection == why::rate_out_of_range) {
            EXPECT_EQ(command.value, c.value) << c.name;
        }
    }
    EXPECT_EQ(read_stream_line(std::string("p=hello\n"), {}).text, "hello\n");
}

TEST(stream_reader, a_line_longer_than_64_kib_is_refused_whatever_it_holds) {
    const std::string longest = "#" + std::string(65534, 'c') + "\n";
    EXPECT_EQ(read_stream_line(longest, {}).kind, stream_command_kind::comment);
    for (const std::string &line : {"#" + longest, "p=" + longest, "s=1,2,3,4,1,1" + longest}) {
        const stream_command command = read_stream_line(line, {});
        EXPECT_EQ(command.kind, stream_command_kind::rejected);
        EXPECT_EQ(command.rejection, stream_rejection::line_too_long);
        EXPECT_EQ(read_stream_line(line.data(), static_cast<uint32_t>(line.size()), {}).rejection,
                  stream_rejection::line_too_long);
    }
}

TEST(stream_reader, reads_nothing_past_the_length) {
    // "s=1,2,3,4,1,1" followed, past the length, by what would complete it.
    const char text[] = "s=1,2,3,4,1,1\n";
    for (uint32_t length = 0; length < sizeof text - 1; ++length) {
        EXPECT_EQ(read_stream_line(text, length, {}).kind, stream_command_kind::rejected) << length;
    }
    EXPECT_EQ(read_stream_line(text, sizeof text - 1, {}).kind, stream_command_kind::sample);
}

TEST(stream_module, what_the_writer_writes_the_reader_reads_back) {
    for (uint32_t dac_max : {1u, 4095u, 65535u, 1000000u}) {
        sample_bounds bounds = sample_bounds_for(dac_max);
        for (uint32_t step = 0; step <= 64; ++step) {
            stream_sample sample{bounds.coordinate * step / 64,
                                 bounds.coordinate - bounds.coordinate * step / 64,
                                 bounds.a * step / 64,
                                 bounds.coordinate * (step % 7) / 6,
                                 step % 2,
                                 step % 3 == 0};
            std::string line;
            append_sample_line(&line, sample);
            stream_command command = read_stream_line(line, {dac_max, 100000});
            ASSERT_EQ(command.kind, stream_command_kind::sample) << line;
            EXPECT_EQ(command.sample, sample) << line;
        }
    }
}

TEST(stream_sample, lit_when_any_output_value_or_flag_is_nonzero) {
    EXPECT_FALSE(sample_is_lit({100, 200, 0, 0, 0, 0}));
    EXPECT_TRUE(sample_is_lit({0, 0, 1, 0, 0, 0}));
    EXPECT_TRUE(sample_is_lit({0, 0, 0, 1, 0, 0}));
    EXPECT_TRUE(sample_is_lit({0, 0, 0, 0, 1, 0}));
    EXPECT_TRUE(sample_is_lit({0, 0, 0, 0, 0, 1}));
}

TEST(sample_scaling, signed_coordinates_and_levels) {
    EXPECT_EQ(coordinate_from_signed16(-32768, 4095), 0u);
    EXPECT_EQ(coordinate_from_signed16(0, 4095), 2047u);
    EXPECT_EQ(coordinate_from_signed16(32767, 4095), 4095u);
    EXPECT_EQ(coordinate_from_signed16(32767, 65535), 65535u);
    EXPECT_EQ(coordinate_from_signed16(32767, 1000000), 65535u); // the field's width bounds it

    struct level_case {
        uint32_t level, level_max, dac_max, a, b;
    };
    const level_case cases[] = {
        {255, 255, 4095, 4095, 4095},     {0, 255, 4095, 0, 0},     {128, 255, 4095, 2056, 2056},
        {255, 255, 65535, 4095, 65535},   {1, 255, 65535, 16, 257}, {300, 255, 4095, 4095, 4095},
        {255, 255, 1000000, 4095, 65535}, {7, 0, 4095, 0, 0},
    };
    for (const level_case &c : cases) {
        output_values values = output_values_for_level(c.level, c.level_max, c.dac_max);
        EXPECT_EQ(values.a, c.a) << c.level << "/" << c.level_max << " of " << c.dac_max;
        EXPECT_EQ(values.b, c.b) << c.level << "/" << c.level_max << " of " << c.dac_max;
    }
    EXPECT_EQ(sample_at_level(5, 6, 255, 255, 4095), (stream_sample{5, 6, 4095, 4095, 1, 1}));
    EXPECT_EQ(sample_at_level(5, 6, 0, 255, 4095), (stream_sample{5, 6, 0, 0, 0, 0}));
}
} // namespace
