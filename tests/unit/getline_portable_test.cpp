/*
 * Checks the portable line readers against real streams: the count returned, the bytes stored, the
 * capacity left behind, errno on failure, and what stays unread in the stream. Each test opens its
 * stream and closes it itself, while the block belongs to a `line_buffer` that starts out null or
 * with a block from malloc. The block and its capacity pass from one call to the next, so a later
 * read sees what an earlier one left. The growth and limit rules are tables of cases run through
 * parameterized tests.
 */
#include "getline_portable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// A read stream over `text` (which may hold NUL bytes).
FILE *stream_over(const std::string &text) {
    // The size is passed explicitly so that NUL bytes reach the file, and the rewind is needed
    // because a stream may not go from writing to reading without repositioning.
    FILE *stream = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), stream);
    std::rewind(stream);
    return stream;
}

// Owns the block the reader allocates or reallocates, so a test that stops at a failed ASSERT
// still frees it. A copy would free the same block twice.
struct line_buffer {
    char *data = nullptr;
    size_t capacity = 0;
    ~line_buffer() { std::free(data); }
};

TEST(getline_portable, line_without_newline_then_end_of_input) {
    FILE *stream = stream_over("abc");
    line_buffer buffer;
    EXPECT_EQ(getline_portable(&buffer.data, &buffer.capacity, stream), 3);
    // Comparing four bytes includes the terminating NUL, which the returned 3 leaves out.
    EXPECT_EQ(std::string(buffer.data, 4), std::string("abc\0", 4));
    EXPECT_EQ(getline_portable(&buffer.data, &buffer.capacity, stream), -1);
    std::fclose(stream);
}

TEST(getline_portable, lines_keep_their_newline_and_end_of_input_at_once_fails) {
    FILE *stream = stream_over("\nr=1\n");
    line_buffer buffer;
    EXPECT_EQ(getline_portable(&buffer.data, &buffer.capacity, stream), 1);
    EXPECT_STREQ(buffer.data, "\n");
    EXPECT_EQ(getline_portable(&buffer.data, &buffer.capacity, stream), 4);
    EXPECT_STREQ(buffer.data, "r=1\n");
    EXPECT_EQ(getline_portable(&buffer.data, &buffer.capacity, stream), -1);
    std::fclose(stream);

    // The block from the first stream is reused here, so -1 must come from the empty input and not
    // from a missing buffer.
    FILE *empty = stream_over("");
    EXPECT_EQ(getline_portable(&buffer.data, &buffer.capacity, empty), -1);
    std::fclose(empty);
}

TEST(getline_portable, nul_byte_is_stored_and_counted) {
    // The length is given because a string built from the bare literal would end at the NUL and
    // hold only "a".
    FILE *stream = stream_over(std::string("a\0b\n", 4));
    line_buffer buffer;
    ASSERT_EQ(getline_portable(&buffer.data, &buffer.capacity, stream), 4);
    EXPECT_EQ(std::string(buffer.data, 5), std::string("a\0b\n\0", 5));
    std::fclose(stream);
}

// Capacity after reading a line of `length` characters (no newline) into a buffer
// that starts with `initial` bytes (0: the reader allocates it).
struct growth_case {
    size_t initial;
    size_t length;
    size_t capacity_after;
};

class getline_growth : public testing::TestWithParam<growth_case> {};

// Each read needs room for the character and a final NUL, so the block grows when a character
// arrives with fewer than two bytes free. A null block starts at 64, goes to 128, and doubles from
// there.
TEST_P(getline_growth, grows_by_64_up_to_64_then_doubles) {
    const growth_case &c = GetParam();
    std::string text(c.length, 'x');
    FILE *stream = stream_over(text + "\n");
    line_buffer buffer;
    if (c.initial != 0) {
        // The block must come from malloc, since `line_buffer` releases it with free.
        buffer.data = static_cast<char *>(std::malloc(c.initial + 1));
        buffer.capacity = c.initial;
    }
    ASSERT_EQ(getline_portable(&buffer.data, &buffer.capacity, stream),
              static_cast<int32_t>(c.length + 1));
    EXPECT_EQ(buffer.capacity, c.capacity_after);
    EXPECT_EQ(std::string(buffer.data), text + "\n");
    std::fclose(stream);
}

// The newline adds one to each length. With 127, the 128th character finds 127 bytes used and one
// free, so 128 becomes 256. With 299, a block of 256 doubles once to 512.
INSTANTIATE_TEST_SUITE_P(steps, getline_growth,
                         testing::Values(growth_case{0, 61, 64},   // 62 chars + NUL fit
                                         growth_case{0, 62, 64},   // 63 chars + NUL fill 64 exactly
                                         growth_case{0, 125, 128}, // fits in 128
                                         growth_case{0, 127, 256}, // 128 doubles
                                         growth_case{0, 199, 256}, growth_case{256, 253, 256},
                                         growth_case{256, 299, 512}));

TEST(getline_portable, grows_at_the_64th_character_from_a_null_buffer) {
    // 63 characters and a newline: the 64th read finds one byte free and grows.
    FILE *stream = stream_over(std::string(63, 'y') + "\n");
    line_buffer buffer;
    ASSERT_EQ(getline_portable(&buffer.data, &buffer.capacity, stream), 64);
    EXPECT_EQ(buffer.capacity, 128u);
    std::fclose(stream);
}

TEST(getstr_portable, custom_terminator_and_offset) {
    FILE *stream = stream_over("ab;cd");
    line_buffer buffer;
    buffer.data = static_cast<char *>(std::malloc(8));
    buffer.capacity = 8;
    std::memcpy(buffer.data, "XY", 2);
    // Offset 2 keeps "XY" and stores "ab;" behind it; the result counts the three characters read,
    // not the two skipped. The next call, at offset 0, overwrites the block from its start.
    EXPECT_EQ(getstr_portable(&buffer.data, &buffer.capacity, stream, ';', 2), 3);
    EXPECT_STREQ(buffer.data, "XYab;");
    EXPECT_EQ(getstr_portable(&buffer.data, &buffer.capacity, stream, ';', 0), 2);
    EXPECT_STREQ(buffer.data, "cd");
    std::fclose(stream);
}

TEST(getstr_portable, invalid_arguments_fail_with_einval) {
    FILE *stream = stream_over("x\n");
    line_buffer buffer;
    // errno is cleared before each call, or the EINVAL of one call would satisfy the check on the
    // next.
    errno = 0;
    EXPECT_EQ(getline_portable(nullptr, &buffer.capacity, stream), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(getline_portable(&buffer.data, nullptr, stream), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(getline_portable(&buffer.data, &buffer.capacity, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(getstr_portable(&buffer.data, &buffer.capacity, stream, '\n', 65), -1);
    EXPECT_EQ(errno, EINVAL); // the offset lies past the 64 bytes just allocated
    std::fclose(stream);
}

TEST(getline_portable, stream_error_fails_with_the_reads_errno) {
    FILE *stream = std::fopen("/dev/null", "w"); // reading a write-only stream fails
    ASSERT_NE(stream, nullptr);
    line_buffer buffer;
    errno = 0;
    // End of input gives -1 as well, so only errno tells the two apart.
    EXPECT_EQ(getline_portable(&buffer.data, &buffer.capacity, stream), -1);
    EXPECT_EQ(errno, EBADF);
    std::fclose(stream);
}
// getline_limited_portable with a limit of 8 characters (the newline counted).
struct limit_case {
    const char *name;
    std::string input;
    size_t initial;        // the caller's block (0: the reader allocates it)
    int32_t result;        // of the first read
    std::string held;      // the block's text after it
    std::string next_line; // what a plain read then finds ("" for the end of input)
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `limit_case`.
void PrintTo(const limit_case &c, std::ostream *os) {
    *os << c.name;
}

class getline_limited : public testing::TestWithParam<limit_case> {};

TEST_P(getline_limited, refuses_a_line_past_the_limit_and_keeps_its_rest) {
    const limit_case &c = GetParam();
    FILE *stream = stream_over(c.input);
    line_buffer buffer;
    if (c.initial != 0) {
        buffer.data = static_cast<char *>(std::malloc(c.initial + 1));
        buffer.capacity = c.initial;
    }
    errno = 0;
    EXPECT_EQ(getline_limited_portable(&buffer.data, &buffer.capacity, stream, 8), c.result);
    if (c.result == getline_too_long_portable) {
        EXPECT_EQ(errno, EOVERFLOW);
    }
    // After -1 the block's text is not compared, so `held` has no effect in that case.
    if (c.result != -1) {
        EXPECT_EQ(std::string(buffer.data), c.held);
    }
    // Nine bytes are the limit of 8 plus the NUL. A caller's block that is already larger, such as
    // 64, may keep its size.
    EXPECT_LE(buffer.capacity, std::max<size_t>(c.initial, 9));
    // A separate block for the second read shows that the rest of a refused line is still in the
    // stream: "123456789\n" leaves "9\n".
    line_buffer rest;
    int32_t next = getline_portable(&rest.data, &rest.capacity, stream);
    EXPECT_EQ(next < 0 ? std::string() : std::string(rest.data), c.next_line);
    std::fclose(stream);
}

// The newline counts towards the 8: "1234567\n" fits, while "12345678\n" is refused with its
// newline left unread. Eight characters that run into the end of input still fit.
INSTANTIATE_TEST_SUITE_P(
    eight, getline_limited,
    testing::Values(limit_case{"fits_with_newline", "1234567\nx", 0, 8, "1234567\n", "x"},
                    limit_case{"fits_at_end_of_input", "12345678", 0, 8, "12345678", ""},
                    limit_case{"newline_one_past", "12345678\nx", 0, -2, "12345678", "\n"},
                    limit_case{"longer_at_end_of_input", "123456789", 0, -2, "12345678", "9"},
                    limit_case{"small_block", "123456789\n", 2, -2, "12345678", "9\n"},
                    limit_case{"large_block_kept", "abcdefghij\n", 64, -2, "abcdefgh", "ij\n"},
                    limit_case{"end_of_input", "", 0, -1, "", ""}),
    [](const auto &case_info) { return std::string(case_info.param.name); });

TEST(getline_limited_portable, a_long_line_never_grows_the_block_past_the_limit) {
    // The front end's case: a 256-byte block, 64 KiB lines, a megabyte without a newline.
    constexpr size_t limit = size_t{1} << 16;
    FILE *stream = stream_over(std::string(limit - 1, 's') + "\n" + std::string(1 << 20, 's'));
    line_buffer buffer;
    buffer.data = static_cast<char *>(std::malloc(257));
    buffer.capacity = 256;
    // The first line is 65535 characters and a newline, exactly the limit, so it is accepted
    // whole.
    EXPECT_EQ(getline_limited_portable(&buffer.data, &buffer.capacity, stream, limit),
              static_cast<int32_t>(limit));
    EXPECT_EQ(getline_limited_portable(&buffer.data, &buffer.capacity, stream, limit),
              getline_too_long_portable);
    EXPECT_EQ(std::strlen(buffer.data), limit);
    // Doubling from 256 reaches 65536, one byte short of a full line with its NUL. The next step
    // stops at 65537 instead of going on to 131072.
    EXPECT_EQ(buffer.capacity, limit + 1);
    std::fclose(stream);
}
} // namespace
