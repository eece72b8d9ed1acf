// The line reader takes the characters a stream has read ahead in runs. It must give what
// the reader of one character at a time gives: the same results, contents, growth steps,
// errno and stream position, call after call, wherever the stream's buffer happens to end.
// The reference here is that reader, written from its description with one fgetc per
// character, reading a twin stream of the same bytes.
#include "getline_portable.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {
size_t grown(size_t capacity) {
    return capacity <= 64 ? capacity + 64 : capacity * 2;
}

int32_t reference_getstr(char **lineptr, size_t *n, FILE *stream, char terminator, int offset) {
    if (*lineptr == nullptr) {
        *n = 64;
        *lineptr = static_cast<char *>(std::malloc(64));
    }
    if (offset < 0 || static_cast<size_t>(offset) > *n) {
        errno = EINVAL;
        return -1;
    }
    size_t avail = *n - static_cast<size_t>(offset);
    size_t pos = static_cast<size_t>(offset);
    for (;;) {
        int c = std::fgetc(stream);
        int read_errno = errno;
        if (avail < 2) {
            size_t capacity = grown(*n);
            *lineptr = static_cast<char *>(std::realloc(*lineptr, capacity));
            avail = capacity - pos;
            *n = capacity;
        }
        if (std::ferror(stream)) {
            errno = read_errno;
            return -1;
        }
        if (c == EOF) {
            if (pos == static_cast<size_t>(offset)) {
                return -1;
            }
            break;
        }
        (*lineptr)[pos++] = static_cast<char>(c);
        --avail;
        if (static_cast<char>(c) == terminator) {
            break;
        }
    }
    (*lineptr)[pos] = '\0';
    return static_cast<int32_t>(pos - static_cast<size_t>(offset));
}

// A read stream over `text` whose buffer holds `buffer_size` bytes (0: unbuffered).
FILE *stream_over(const std::string &text, size_t buffer_size) {
    FILE *stream = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), stream);
    std::rewind(stream);
    if (buffer_size == 0) {
        std::setvbuf(stream, nullptr, _IONBF, 0);
    } else {
        std::setvbuf(stream, nullptr, _IOFBF, buffer_size);
    }
    return stream;
}

struct reader_state {
    char *block = nullptr;
    size_t capacity = 0;
    ~reader_state() { std::free(block); }
};

// Lines of random lengths up to `longest`, with NUL bytes and the terminator here and
// there, and no terminator at the very end half of the time.
std::string random_text(std::mt19937 &random, char terminator, size_t longest) {
    std::string text;
    int lines = std::uniform_int_distribution<int>(0, 40)(random);
    for (int i = 0; i < lines; ++i) {
        size_t length = std::uniform_int_distribution<size_t>(0, longest)(random);
        for (size_t j = 0; j < length; ++j) {
            int pick = std::uniform_int_distribution<int>(0, 60)(random);
            text += pick == 0 ? '\0' : static_cast<char>('a' + pick % 26);
        }
        text += terminator;
    }
    if (random() % 2 == 0) {
        text += std::string(random() % 70, 'z');
    }
    return text;
}

TEST(line_reader_runs, match_the_reader_of_one_character_at_a_time) {
    std::mt19937 random(20261222);
    const size_t buffer_sizes[] = {0, 1, 2, 7, 64, 100, 4096};
    const size_t initial_capacities[] = {0, 1, 2, 3, 63, 64, 65, 127, 128, 256};
    for (size_t round = 0; round < 400; ++round) {
        char terminator = round % 3 == 0 ? ';' : '\n';
        std::string text = random_text(random, terminator, round % 2 == 0 ? 80 : 700);
        size_t buffer_size = buffer_sizes[round % std::size(buffer_sizes)];
        size_t initial = initial_capacities[(round / 7) % std::size(initial_capacities)];
        SCOPED_TRACE("round " + std::to_string(round) + ", stream buffer " +
                     std::to_string(buffer_size) + ", first capacity " + std::to_string(initial));

        FILE *tested_stream = stream_over(text, buffer_size);
        FILE *reference_stream = stream_over(text, buffer_size);
        reader_state tested, reference;
        if (initial != 0) {
            tested.block = static_cast<char *>(std::malloc(initial));
            reference.block = static_cast<char *>(std::malloc(initial));
            tested.capacity = reference.capacity = initial;
        }
        for (int call = 0;; ++call) {
            // An offset into the block now and then, as getstr_portable allows.
            int offset = 0;
            if (call % 5 == 4 && reference.capacity > 2) {
                offset = static_cast<int>(random() % reference.capacity);
            }
            errno = 0;
            int32_t expected = reference_getstr(&reference.block, &reference.capacity,
                                                reference_stream, terminator, offset);
            int expected_errno = errno;
            errno = 0;
            int32_t got =
                getstr_portable(&tested.block, &tested.capacity, tested_stream, terminator, offset);
            ASSERT_EQ(got, expected) << "call " << call;
            ASSERT_EQ(errno, expected_errno) << "call " << call;
            ASSERT_EQ(tested.capacity, reference.capacity) << "call " << call;
            ASSERT_EQ(std::ftell(tested_stream), std::ftell(reference_stream)) << "call " << call;
            if (got < 0) {
                break;
            }
            ASSERT_EQ(std::memcmp(tested.block + offset, reference.block + offset,
                                  static_cast<size_t>(got) + 1),
                      0)
                << "call " << call;
        }
        std::fclose(tested_stream);
        std::fclose(reference_stream);
    }
}

// A character pushed back with ungetc comes first, from wherever the stream keeps it.
TEST(line_reader_runs, a_pushed_back_character_is_read_first) {
    FILE *stream = stream_over("bc\nd\n", 4096);
    reader_state state;
    ASSERT_EQ(std::fgetc(stream), 'b');
    ASSERT_EQ(std::ungetc('a', stream), 'a');
    EXPECT_EQ(getline_portable(&state.block, &state.capacity, stream), 3);
    EXPECT_STREQ(state.block, "ac\n");
    EXPECT_EQ(getline_portable(&state.block, &state.capacity, stream), 2);
    EXPECT_STREQ(state.block, "d\n");
    std::fclose(stream);
}
} // namespace
