#pragma once
// The filter between standard input and standard output: reads what has arrived, passes it
// through the pipeline line by line and writes the result as it is made, buffered, whenever no
// more input is waiting (and whenever the buffer is full), so that a live stream is not held
// back and a file streams in large writes.
#include "filter_pipeline.h"

#include <vector>

namespace glintraven_filter {

constexpr size_t filter_read_size = 64 * 1024;

// What has been read of the input and not yet handled: room for the longest line there may
// be, held while it is incomplete, and a read after it.
struct filter_input {
    std::vector<char> bytes = std::vector<char>(stream_line_length_limit + filter_read_size);
    size_t at = 0;        // the first byte not yet handled
    size_t available = 0; // the bytes read
    bool ended = false;   // the end of input has been read
};

// Reads what standard input has, waiting for it. Returns false on a read error, reported,
// with what waits in *out sent.
bool filter_read(filter_input *input, filter_output *out);

// The lines complete in *input through the pipeline, and the last one at the end of input;
// after a line, stops early once `*pause` is true (a change to apply before the next line).
// Returns false at a line that ends the filter (a sample line that cannot be made safe, or a
// line longer than the limit, complete or not), reported, with what came before it sent.
bool filter_take_lines(filter_pipeline *pipeline, filter_input *input, filter_output *out,
                       const bool *pause = nullptr);

// Runs the filter to the end of input. Returns the exit status: 0 at the end of input, 1 on
// a read or write error or a sample line that cannot be made safe (each with its message on
// standard error).
int run_filter(const filter_profile &profile);

} // namespace glintraven_filter
