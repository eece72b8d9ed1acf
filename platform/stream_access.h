#pragma once
// Character reads without per-character locking. A reader takes the stream's lock once
// with stream_lock, reads with stream_getc and checks stream_error, then unlocks.
#include <cstdio>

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
