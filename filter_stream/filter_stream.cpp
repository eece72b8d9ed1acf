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
constexpr size_t write_size = 64 * 1024; // written once this much is waiting, input or not

// The plain filter's output: through stdio.
void write_out(filter_output *out) {
    if (!out->failed && out->size != 0 &&
        (std::fwrite(out->bytes.data(), 1, out->size, stdout) != out->size ||
         std::fflush(stdout) != 0)) {
        std::fprintf(stderr, "glintraven_filter: cannot write the output: %s\n",
                     std::strerror(errno));
        out->failed = true;
    }
    out->size = 0;
}

void send_all(filter_output *out) {
    if (out->size != 0) {
        out->send(out);
    }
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
                  size_t *at, filter_output *out, const bool *pause) {
    size_t copy_from = *at; // a copy: the start of the lines not yet put out
    while (pause == nullptr || !*pause) {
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
                send_all(out);
                report_rejected_line(*pipeline);
                return false;
            }
        }
        *at = end;
        if (out->failed) {
            return false;
        }
    }
    if (!pipeline->stages_on) {
        output_append(out, input + copy_from, *at - copy_from);
    }
    return !out->failed;
}
} // namespace

bool filter_read(filter_input *input, filter_output *out) {
    const size_t held = input->available - input->at;
    std::memmove(input->bytes.data(), input->bytes.data() + input->at, held);
    input->at = 0;
    input->available = held;
    const long got = read_standard_input(input->bytes.data() + held, input->bytes.size() - held);
    if (got < 0) {
        std::fprintf(stderr, "glintraven_filter: cannot read the input: %s\n",
                     std::strerror(errno));
        send_all(out);
        return false;
    }
    input->available += static_cast<size_t>(got);
    input->ended = got == 0;
    return true;
}

bool filter_take_lines(filter_pipeline *pipeline, filter_input *input, filter_output *out,
                       const bool *pause) {
    if (!handle_lines(pipeline, input->bytes.data(), input->available, input->ended, &input->at,
                      out, pause)) {
        return false;
    }
    if (pause != nullptr && *pause) {
        return true; // the rest after the change
    }
    if (input->available - input->at > stream_line_length_limit) {
        // Longer than any line may be, and not over yet: refused without waiting for its end.
        ++pipeline->line_number;
        pipeline->line_too_long = true;
        send_all(out);
        report_rejected_line(*pipeline);
        return false;
    }
    return true;
}

int run_filter(const filter_profile &profile) {
    standard_streams_binary();
    filter_pipeline pipeline;
    filter_start(&pipeline, profile);
    filter_input input;
    filter_output out;
    out.bytes.resize(2 * write_size);
    out.send = write_out;
    out.hold = write_size;
    for (;;) {
        if (!filter_read(&input, &out) || !filter_take_lines(&pipeline, &input, &out)) {
            return 1;
        }
        if (input.ended) {
            filter_finish(&pipeline, &out);
            send_all(&out);
            return out.failed ? 1 : 0;
        }
        if (!standard_input_waiting()) {
            send_all(&out);
        }
        if (out.failed) {
            return 1;
        }
    }
}

} // namespace glintraven_filter
