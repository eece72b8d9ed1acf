#pragma once
// Growable line reader in the manner of POSIX getline, for platforms without it.
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Reads characters from `stream` into *lineptr starting at byte `offset`, up to and
// including the first `terminator` or the end of input, and stores a NUL after them.
// *lineptr is a heap block of *n bytes owned by the caller (null: one of 64 bytes is
// allocated); it is grown with realloc as needed and *lineptr and *n are updated.
// Returns the number of characters stored from `offset` on (the NUL not counted), or
// -1 with errno set: EINVAL for a null argument or an offset outside the block, ENOMEM
// when the block cannot grow (the caller's block then stays valid and unchanged in
// size), EOVERFLOW for a line longer than INT32_MAX characters, the read's own errno
// for a stream error (a partial line is discarded). End of input with nothing read
// also returns -1.
int32_t getstr_portable(char **lineptr, size_t *n, FILE *stream, char terminator, int offset);

// getstr_portable with terminator '\n' and offset 0.
int32_t getline_portable(char **lineptr, size_t *n, FILE *stream);

// What getline_limited_portable returns for a line longer than its limit.
constexpr int32_t getline_too_long_portable = -2;

// getline_portable for a line of at most `limit` characters (the newline counted), in a
// block that never grows beyond limit + 1 bytes (a larger block stays as it is). A line
// that goes on past `limit` characters returns getline_too_long_portable with errno
// EOVERFLOW: the block then holds its first `limit` characters and a NUL, and the rest of
// the line is left unread in the stream. Other results as getline_portable's.
int32_t getline_limited_portable(char **lineptr, size_t *n, FILE *stream, size_t limit);
