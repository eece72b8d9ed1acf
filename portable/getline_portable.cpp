#include "getline_portable.h"

#include "assertion_report.h"
#include "stream_access.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {
constexpr size_t initial_capacity = 64;

// Growth step: +64 up to 64 bytes, doubling above.
size_t grown_capacity(size_t capacity) {
    return capacity <= initial_capacity ? capacity + initial_capacity : capacity * 2;
}

// The growth step's invariant on the caller's block, held in `block` and `capacity`
// while reading (they always equal *lineptr and *n); reported in the caller's terms.
#define CHECK_BLOCK_INVARIANT()                                                                    \
    ((block + capacity) == (read_pos + nchars_avail)                                               \
         ? static_cast<void>(0)                                                                    \
         : assertion_report("(*lineptr + *n) == (read_pos + nchars_avail)", "getline_portable",    \
                            __LINE__))

// Stores up to `count` characters of `run` at *read_pos and takes them from the stream,
// stopping after the first `terminator`. Returns how many it stored; *found tells whether
// the last of them was the terminator.
size_t store_run(std::string_view run, size_t count, char terminator, FILE *stream, char *read_pos,
                 bool *found) {
    count = std::min(count, run.size());
    const void *at = std::memchr(run.data(), static_cast<unsigned char>(terminator), count);
    *found = at != nullptr;
    if (*found) {
        count = static_cast<size_t>(static_cast<const char *>(at) - run.data()) + 1;
    }
    std::memcpy(read_pos, run.data(), count);
    stream_take_buffered(stream, count);
    return count;
}

// Reads like a loop of one stream_getc per character, and gives the same results, errno,
// growth steps and stream position. Characters the stream has already read ahead are
// taken in runs: a run ends where that loop would grow the block (fewer than 2 bytes
// free before a character), at the terminator, at the end of the read-ahead and at the
// length limit. Everything else (refilling the stream's buffer, the end of input, a
// read error, a growth) goes through the loop itself, one character at a time. A run
// reads nothing from the file, so it cannot set the stream's error flag: the flag is
// looked at before each run, as the loop would after each character.
//
// The block and its capacity are kept in locals, written back whenever they change: the
// stores of characters could otherwise alias them and force a reload of both for every
// character.
//
// At most `limit` characters are stored, and the block never grows beyond what they and
// the NUL need. A line that goes on past them (the next character is not the end of the
// input) returns `too_long`, with errno EOVERFLOW; the characters stored so far stay in
// the block, NUL-terminated, and the rest of the line stays in the stream.
int32_t read_until(char **lineptr, size_t *n, FILE *stream, char terminator, int offset,
                   size_t limit, int32_t too_long) {
    char *block = *lineptr;
    size_t capacity = *n;
    char *read_pos = block + offset;
    size_t nchars_avail = capacity - static_cast<size_t>(offset);
    size_t stored = 0;
    // errno names a thread-local variable behind a function call; its address is the
    // same for the whole call, so it is taken once instead of once per character.
    const int *const errno_location = &errno;
    const size_t stored_max = std::min(limit, static_cast<size_t>(INT32_MAX));

    for (;;) {
        if (nchars_avail >= 2 && stored < stored_max && !stream_error(stream)) {
            std::string_view buffered = stream_buffered(stream);
            if (!buffered.empty()) {
                bool found = false;
                size_t count = std::min(nchars_avail - 1, stored_max - stored);
                size_t run = store_run(buffered, count, terminator, stream, read_pos, &found);
                read_pos += run;
                nchars_avail -= run;
                stored += run;
                CHECK_BLOCK_INVARIANT();
                if (found) {
                    break;
                }
                continue;
            }
        }

        int c = stream_getc(stream);
        int read_errno = *errno_location;
        CHECK_BLOCK_INVARIANT();

        if (nchars_avail < 2 && stored < stored_max) {
            size_t used = static_cast<size_t>(read_pos - block);
            // Room for every character still allowed and the NUL, no more.
            size_t new_capacity =
                std::min(grown_capacity(capacity), used + (stored_max - stored) + 1);
            char *grown = static_cast<char *>(std::realloc(block, new_capacity));
            if (grown == nullptr) {
                errno = ENOMEM;
                return -1;
            }
            *lineptr = block = grown;
            *n = capacity = new_capacity;
            nchars_avail = new_capacity - used;
            read_pos = grown + used;
            CHECK_BLOCK_INVARIANT();
        }

        if (stream_error(stream)) {
            errno = read_errno;
            return -1;
        }
        if (c == EOF) {
            if (stored == 0) {
                return -1;
            }
            break;
        }
        if (stored == stored_max) {
            std::ungetc(c, stream);
            *read_pos = '\0';
            errno = EOVERFLOW;
            return too_long;
        }
        *read_pos++ = static_cast<char>(c);
        --nchars_avail;
        ++stored;
        if (static_cast<char>(c) == terminator) {
            break;
        }
    }
    *read_pos = '\0';
    return static_cast<int32_t>(stored);
}
#undef CHECK_BLOCK_INVARIANT
} // namespace

int32_t getstr_portable(char **lineptr, size_t *n, FILE *stream, char terminator, int offset) {
    if (lineptr == nullptr || n == nullptr || stream == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (*lineptr == nullptr) {
        *lineptr = static_cast<char *>(std::malloc(initial_capacity));
        if (*lineptr == nullptr) {
            errno = ENOMEM;
            return -1;
        }
        *n = initial_capacity;
    }
    if (offset < 0 || static_cast<size_t>(offset) > *n) {
        errno = EINVAL;
        return -1;
    }
    stream_lock(stream);
    int32_t result =
        read_until(lineptr, n, stream, terminator, offset, static_cast<size_t>(INT32_MAX), -1);
    stream_unlock(stream);
    return result;
}

int32_t getline_limited_portable(char **lineptr, size_t *n, FILE *stream, size_t limit) {
    if (lineptr == nullptr || n == nullptr || stream == nullptr || limit == 0) {
        errno = EINVAL;
        return -1;
    }
    if (*lineptr == nullptr) {
        size_t capacity = std::min(initial_capacity, limit + 1);
        *lineptr = static_cast<char *>(std::malloc(capacity));
        if (*lineptr == nullptr) {
            errno = ENOMEM;
            return -1;
        }
        *n = capacity;
    }
    stream_lock(stream);
    int32_t result = read_until(lineptr, n, stream, '\n', 0, limit, getline_too_long_portable);
    stream_unlock(stream);
    return result;
}

int32_t getline_portable(char **lineptr, size_t *n, FILE *stream) {
    return getstr_portable(lineptr, n, stream, '\n', 0);
}
