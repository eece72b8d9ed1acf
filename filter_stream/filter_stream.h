#pragma once
// The filter between standard input and standard output: reads what has arrived, passes it
// through the pipeline line by line and writes the result as it is made, buffered, whenever no
// more input is waiting (and whenever the buffer is full), so that a live stream is not held
// back and a file streams in large writes. One loop and one write policy serve the plain
// filter and the live one, which adds its sockets through the loop's hooks.
#include "filter_pipeline.h"

#include <cstddef>
#include <string>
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

// What a filter adds to the stream loop: the plain filter's are these defaults (input read
// as it comes, no changes, never dark, written through stdio).
//
// The write policy: at most `hold` bytes wait in the filter; they go out whenever no more
// input is waiting, in pieces of at most `piece` bytes that each end with a line where one
// ends within them. From the moment dark() is true, what has not gone out goes out with its
// sample lines blanked; and when it turns true while the input is idle, a blanked sample
// where the beam stands and a flush go out at once.
class filter_loop_hooks {
  public:
    virtual ~filter_loop_hooks() = default;
    size_t hold = 64 * 1024;
    size_t piece = 64 * 1024;

    // Waits for input; false when the wait ended without it (a change, a time).
    virtual bool wait_for_input() { return true; }
    // Set while a change waits to apply before the next line (null: there are none).
    virtual const bool *change_pending() { return nullptr; }
    // The changes that have arrived, into the pipeline, from the next line on.
    virtual void apply_changes(filter_pipeline *) {}
    virtual bool dark() { return false; }
    // Writes some of bytes[0, size), waiting for room as it must: the count written (0
    // when it waited instead), or -1 on a failure, reported.
    virtual long write_some(const char *bytes, size_t size);
    // Between two pieces of one write.
    virtual void between_pieces() {}
    // A wait or a write failed (reported).
    virtual bool failed() { return write_failed; }

  protected:
    bool write_failed = false;
};

// Runs the filter to the end of input. Returns the exit status: 0 at the end of input, 1 on
// a read or write error or a sample line that cannot be made safe (each with its message on
// standard error), or when a hook failed.
int run_filter_loop(const filter_profile &profile, filter_loop_hooks *hooks);

// The plain filter: run_filter_loop with the default hooks.
int run_filter(const filter_profile &profile);

// The lines of bytes[0, size) with every sample line blanked (as `bounds` reads them), into
// *out; a sample line that cannot be read is left out, as it could not be made dark.
void blank_sample_lines(const char *bytes, size_t size, const sample_bounds &bounds,
                        std::string *out);

} // namespace glintraven_filter
