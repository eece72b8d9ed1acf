#include "circle_generator.h"
#include "stream_reader.h"
#include "stream_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace glintraven_stream;

namespace {
// A write stream that keeps the first `limit` bytes and then fails every write, as a
// pipe does once its reader has gone.
struct capture {
    std::string text;
    size_t limit;
};

ssize_t capture_write(void *cookie, const char *data, size_t size) {
    auto *sink = static_cast<capture *>(cookie);
    if (sink->text.size() >= sink->limit) {
        return -1;
    }
    sink->text.append(data, size);
    return static_cast<ssize_t>(size);
}

std::string first_output(size_t limit) {
    capture sink{{}, limit};
    cookie_io_functions_t functions = {nullptr, capture_write, nullptr, nullptr};
    FILE *stream = fopencookie(&sink, "w", functions);
    write_circle_stream(stream); // returns once the writes fail
    std::fclose(stream);
    return sink.text;
}

TEST(circle_generator, stream_starts_with_rate_enable_and_the_top_of_the_circle) {
    std::string text = first_output(1);
    EXPECT_EQ(text.rfind("r=20000\ne=1\ns=2047,4095,4095,4095,1,1\n", 0), 0u);
}

TEST(circle_generator, ends_when_its_reader_has_gone) {
    std::string text = first_output(100000);
    EXPECT_GE(text.size(), 100000u); // and write_circle_stream returned
}

TEST(circle_generator, every_line_is_a_valid_sample_in_range_in_order) {
    std::string text = first_output(2000000);
    size_t position = text.find("s=");
    uint32_t counter = 0;
    while (true) {
        size_t end = text.find('\n', position);
        if (end == std::string::npos) {
            break;
        }
        const stream_command command = read_stream_line(
            text.c_str() + position, static_cast<uint32_t>(end + 1 - position), stream_limits{});
        ASSERT_EQ(command.kind, stream_command_kind::sample) << counter;
        const auto [x, y, a, b, c, d] = command.sample;
        ASSERT_LE(x, 4095u);
        ASSERT_LE(y, 4095u);
        uint16_t want_x, want_y;
        circle_point(counter, &want_x, &want_y);
        ASSERT_EQ(x, want_x) << counter;
        ASSERT_EQ(y, want_y) << counter;
        ASSERT_EQ(a, 4095u);
        ASSERT_EQ(b, 4095u);
        ASSERT_EQ(c, 1u);
        ASSERT_EQ(d, 1u);
        ++counter;
        position = end + 1;
    }
    EXPECT_GT(counter, 50000u);
}

// The generator formats its own lines (it links nothing but the standard library); they
// must be the stream writer's bytes exactly, over many turns.
TEST(circle_generator, writes_the_bytes_of_the_stream_writer) {
    std::string text = first_output(4000000);
    std::string expected;
    append_rate_line(&expected, 20000);
    append_enable_line(&expected, 1);
    for (uint32_t counter = 0; expected.size() < text.size(); ++counter) {
        uint16_t x, y;
        circle_point(counter, &x, &y);
        append_sample_line(&expected, {x, y, 4095, 4095, 1, 1});
    }
    size_t whole_lines = text.rfind('\n') + 1;
    ASSERT_GT(whole_lines, 3900000u);
    EXPECT_TRUE(text.compare(0, whole_lines, expected, 0, whole_lines) == 0);
}

TEST(circle_generator, quarter_turn_and_coordinate_mapping) {
    uint16_t x, y;
    circle_point(250, &x, &y);
    EXPECT_GE(x, 4094);
    EXPECT_NEAR(y, 2047, 2);
    circle_point(500, &x, &y);
    EXPECT_NEAR(x, 2047, 2);
    EXPECT_LE(y, 1);

    EXPECT_EQ(float_to_glintraven_xy(-1.0f), 0);
    EXPECT_EQ(float_to_glintraven_xy(0.0f), 2047);
    EXPECT_EQ(float_to_glintraven_xy(1.0f), 4095);
    EXPECT_EQ(float_to_glintraven_xy(0.5f), 3071);
    EXPECT_EQ(float_to_glintraven_xy(-0.5f), 1023);
}

TEST(circle_generator, stays_in_range_for_any_counter) {
    // Far along, single precision skips counter values but never leaves 0..4095.
    for (uint64_t counter = 0; counter <= 0xFFFFFFFFull; counter += 104729) {
        uint16_t x, y;
        circle_point(static_cast<uint32_t>(counter), &x, &y);
        ASSERT_LE(x, 4095) << counter;
        ASSERT_LE(y, 4095) << counter;
    }
    uint16_t x_before, y_before, x_after, y_after;
    circle_point((1u << 24) + 1, &x_before, &y_before);
    circle_point(1u << 24, &x_after, &y_after);
    EXPECT_EQ(x_before, x_after); // 2^24 + 1 rounds to 2^24 in single precision
    EXPECT_EQ(y_before, y_after);
}
} // namespace
