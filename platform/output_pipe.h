#pragma once
// A pipe on a program's output made short and non-blocking, so that what the program writes
// waits in the program, where it can still be darkened or dropped, rather than in the pipe.

// When `fd` is a pipe that holds more than `bytes`: shrinks it to about that (a pipe holds at
// least a page; a system without the call keeps its size). Writes to it still wait for room.
// Returns whether `fd` is a pipe.
bool output_pipe_shrink(int fd, int bytes);

// When `fd` is a pipe: shrinks it as output_pipe_shrink does and makes writes to it return at
// once instead of waiting for room. Returns the descriptor's
// flags from before, for output_pipe_restore, or -1 when `fd` is no pipe or stays blocking.
int output_pipe_make_short(int fd, int bytes);

// Puts back the flags output_pipe_make_short returned (nothing for -1), for whoever shares
// the pipe after the program.
void output_pipe_restore(int fd, int flags);
