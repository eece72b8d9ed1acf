#pragma once
// Standard input and output as raw byte streams for a filter in a pipe: binary mode where the
// platform has a text mode, reads that return what has arrived instead of waiting for a full
// buffer, and a check whether more input can be read at once.
#include <cstddef>

// Puts standard input and output into binary mode (Windows; nothing elsewhere), so that every
// byte passes as it is.
void standard_streams_binary();

// Reads up to `size` bytes of standard input into `buffer`, waiting only until some have
// arrived. Returns how many were read, 0 at the end of input and -1 on a read error.
long read_standard_input(char *buffer, size_t size);

// Whether a read of standard input would return at once: more input is there, or its end.
// False when the next read would wait for the writer.
bool standard_input_waiting();
