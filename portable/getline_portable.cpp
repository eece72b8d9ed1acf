#include "getline_portable.h"

#include "assertion_report.h"
#include "stream_access.h"

#include <cerrno>
#include <cstdlib>

namespace {
constexpr size_t initial_capacity = 64;

// Growth step: +64 up to 64 bytes, doubling above.
size_t grown_capacity(size_t capacity) {
    return capacity <= initial_capacity ? capacity + initial_capacity : capacity * 2;
}

int32_t read_until(char **lineptr, size_t *n, FILE *stream, char terminator, int offset) {
    char *read_pos = *lineptr + offset;
    size_t nchars_avail = *n - static_cast<size_t>(offset);
    size_t stored = 0;

    for (;;) {
        int c = stream_getc(stream);
        int read_errno = errno;
        CHECK_INVARIANT((*lineptr + *n) == (read_pos + nchars_avail), "getline_portable");

        if (nchars_avail < 2) {
            size_t used = static_cast<size_t>(read_pos - *lineptr);
            size_t new_capacity = grown_capacity(*n);
            char *grown = static_cast<char *>(std::realloc(*lineptr, new_capacity));
            if (grown == nullptr) {
                errno = ENOMEM;
                return -1;
            }
            *lineptr = grown;
            *n = new_capacity;
            nchars_avail = new_capacity - used;
            read_pos = grown + used;
            CHECK_INVARIANT((*lineptr + *n) == (read_pos + nchars_avail), "getline_portable");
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
        if (stored == static_cast<size_t>(INT32_MAX)) {
            errno = EOVERFLOW;
            return -1;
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
    int32_t result = read_until(lineptr, n, stream, terminator, offset);
    stream_unlock(stream);
    return result;
}

int32_t getline_portable(char **lineptr, size_t *n, FILE *stream) {
    return getstr_portable(lineptr, n, stream, '\n', 0);
}
