#pragma once
// Stream access: character reads without per-character locking (a reader takes the lock once
// with stream_lock, reads with stream_getc and checks stream_error, then unlocks), and
// output that reaches its reader line by line.
#include <cstdio>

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
