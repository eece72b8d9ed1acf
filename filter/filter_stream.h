#pragma once
// The filter between standard input and standard output: reads what has arrived, passes it
// through the pipeline line by line and writes the result, buffered, whenever no more input
// is waiting (and whenever the buffer is full), so that a live stream is not held back and
// a file streams in large writes.
#include "filter_profile.h"

namespace glintraven_filter {

// Runs the filter to the end of input. Returns the exit status: 0 at the end of input, 1 on
// a read or write error or a sample line that cannot be made safe (each with its message on
// standard error).
int run_filter(const filter_profile &profile);

} // namespace glintraven_filter
