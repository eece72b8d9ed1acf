#pragma once
// Standard input and output as raw byte streams for a filter in a pipe: binary mode where the
// platform has a text mode, reads that return what has arrived instead of waiting for a full
// buffer, and a check whether more input can be read at once.
#include <atomic>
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

// Waits until a read of standard input would return at once (more input, or its end), or
// until `stop` is set by the console control handler (console_control.h); false for the
// stop. The console signals are held from before `stop` is looked at and let in only inside
// the wait itself, so a signal that comes just before the wait ends it at once instead of
// leaving the program waiting for the writer. On Windows, where the handler runs on a thread
// of its own and a read of a pipe cannot be broken into, it only looks at `stop`.
bool wait_for_standard_input(const std::atomic<bool> &stop);
