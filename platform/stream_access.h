#pragma once
// Stream access: character reads without per-character locking (a reader takes the lock once
// with stream_lock, reads with stream_getc and checks stream_error, then unlocks), a view of
// the characters a stream has already read ahead, and output that reaches its reader line
// by line.
#include <cstddef>
#include <cstdio>
#include <string_view>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#ifdef _WIN32
inline void stream_lock(FILE *stream) {
    _lock_file(stream);
}
inline void stream_unlock(FILE *stream) {
    _unlock_file(stream);
}
inline int stream_getc(FILE *stream) {
    return _getc_nolock(stream);
}
inline bool stream_error(FILE *stream) {
    return ferror(stream) != 0;
}
#else
inline void stream_lock(FILE *stream) {
    flockfile(stream);
}
inline void stream_unlock(FILE *stream) {
    funlockfile(stream);
}
inline int stream_getc(FILE *stream) {
    return getc_unlocked(stream);
}
inline bool stream_error(FILE *stream) {
    return ferror_unlocked(stream) != 0;
}
#endif

// The characters `stream` has read ahead into its buffer and not yet handed out, for a
// reader that takes them in runs instead of one stream_getc at a time (under stream_lock).
// stream_take_buffered(stream, n) hands out the first n of them, as n stream_getc calls
// would. The view is valid until the next other operation on the stream. It is empty
// where the runtime keeps its buffer to itself, and when the buffer is used up: the
// reader then goes on with stream_getc, which refills it. glibc's own getc_unlocked works
// on these two fields of its public FILE structure.
#if defined(__GLIBC__)
inline std::string_view stream_buffered(FILE *stream) {
    return {stream->_IO_read_ptr, static_cast<size_t>(stream->_IO_read_end - stream->_IO_read_ptr)};
}
inline void stream_take_buffered(FILE *stream, size_t count) {
    stream->_IO_read_ptr += count;
}
#else
inline std::string_view stream_buffered(FILE *) {
    return {};
}
inline void stream_take_buffered(FILE *, size_t) {}
#endif

// Reads `stream` as bytes: Microsoft's runtime would otherwise turn \r\n into \n and end
// the input at a Ctrl+Z byte on standard input. Elsewhere every stream reads bytes.
inline void stream_read_binary(FILE *stream) {
#ifdef _WIN32
    _setmode(_fileno(stream), _O_BINARY);
#else
    static_cast<void>(stream);
#endif
}

// Makes every line written to `stream` reach its reader as soon as the line ends.
// Microsoft's runtime treats line buffering as full buffering, so there the stream
// is left unbuffered instead (each printf is then still one write).
inline void stream_write_by_line(FILE *stream) {
#ifdef _WIN32
    std::setvbuf(stream, nullptr, _IONBF, 0);
#else
    std::setvbuf(stream, nullptr, _IOLBF, BUFSIZ);
#endif
}
