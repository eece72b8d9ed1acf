#include "filter_stream.h"

#include "filter_pipeline.h"
#include "input_waiting.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace glintraven_stream;

namespace glintraven_filter {

namespace {
constexpr size_t read_size = 64 * 1024;
constexpr size_t write_size = 64 * 1024; // written once this much is waiting, input or not

// Writes and empties *out. Returns false (with the message) on a write error.
bool write_out(filter_output *out) {
    if (out->size != 0 && std::fwrite(out->bytes.data(), 1, out->size, stdout) != out->size) {
        std::fprintf(stderr, "glintraven_filter: cannot write the output: %s\n",
                     std::strerror(errno));
        return false;
    }
    out->size = 0;
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "glintraven_filter: cannot write the output: %s\n",
                     std::strerror(errno));
        return false;
    }
    return true;
}

void report_rejected_line(const filter_pipeline &pipeline) {
    if (pipeline.line_too_long) {
        std::fprintf(stderr,
                     "glintraven_filter: input line %" PRIu64
                     " is longer than %u bytes: it is not a line of the command stream\n",
                     pipeline.line_number, stream_line_length_limit);
        return;
    }
    std::fprintf(stderr,
                 "glintraven_filter: input line %" PRIu64
                 " is not a sample line for converter maximum %u: it cannot be made safe\n",
                 pipeline.line_number, pipeline.profile.converter_max);
}

// The lines complete in input[at, available): through the stages, each handled; in a copy,
// each counted and checked for its length and copied in runs, with only the rate lines read
// (the rate is known when stages come on later). Returns false at a line that ends the
// filter (reported). *at moves past the lines done.
bool handle_lines(filter_pipeline *pipeline, const char *input, size_t available, bool at_end,
                  size_t *at, filter_output *out) {
    size_t copy_from = *at; // a copy: the start of the lines not yet put out
    for (;;) {
        const void *newline = std::memchr(input + *at, '\n', available - *at);
        size_t end;
        if (newline != nullptr) {
            end = static_cast<size_t>(static_cast<const char *>(newline) - input) + 1;
        } else if (at_end && *at < available) {
            end = available; // the last line, without a newline
        } else {
            break;
        }
        const size_t length = end - *at;
        if (!pipeline->stages_on && length <= stream_line_length_limit && input[*at] != 'r') {
            ++pipeline->line_number; // goes out with the run it is in
        } else {
            if (!pipeline->stages_on) {
                output_append(out, input + copy_from, *at - copy_from);
                copy_from = end;
            }
            if (!filter_line(pipeline, input + *at, static_cast<uint32_t>(length), out)) {
                write_out(out);
                report_rejected_line(*pipeline);
                return false;
            }
        }
        *at = end;
        if (pipeline->stages_on && out->size >= write_size && !write_out(out)) {
            return false;
        }
    }
    if (!pipeline->stages_on) {
        output_append(out, input + copy_from, *at - copy_from);
    }
    return true;
}
} // namespace

int run_filter(const filter_profile &profile) {
    standard_streams_binary();
    filter_pipeline pipeline;
    filter_start(&pipeline, profile);
    // Room for the longest line there may be, held while it is incomplete, and a read.
    std::vector<char> input(stream_line_length_limit + read_size);
    size_t held = 0; // bytes of a line not yet complete, at the start of `input`
    filter_output out;
    out.bytes.resize(2 * write_size);
    for (;;) {
        const long got = read_standard_input(input.data() + held, input.size() - held);
        if (got < 0) {
            std::fprintf(stderr, "glintraven_filter: cannot read the input: %s\n",
                         std::strerror(errno));
            write_out(&out);
            return 1;
        }
        const size_t available = held + static_cast<size_t>(got);
        size_t at = 0;
        if (!handle_lines(&pipeline, input.data(), available, got == 0, &at, &out)) {
            return 1;
        }
        held = available - at;
        if (held > stream_line_length_limit) {
            // Longer than any line may be, and not over yet: refused without waiting for
            // its end.
            ++pipeline.line_number;
            pipeline.line_too_long = true;
            write_out(&out);
            report_rejected_line(pipeline);
            return 1;
        }
        std::memmove(input.data(), input.data() + at, held);
        if (got == 0) {
            filter_finish(&pipeline, &out);
            return write_out(&out) ? 0 : 1;
        }
        if ((out.size >= write_size || !standard_input_waiting()) && !write_out(&out)) {
            return 1;
        }
    }
}

} // namespace glintraven_filter
