#include "filter_stream.h"

#include "filter_pipeline.h"
#include "input_waiting.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

void report_rejected_sample(const filter_pipeline &pipeline) {
    std::fprintf(stderr,
                 "glintraven_filter: input line %" PRIu64
                 " is not a sample line for converter maximum %u: it cannot be made safe\n",
                 pipeline.line_number, pipeline.profile.converter_max);
}
} // namespace

int run_filter(const filter_profile &profile) {
    standard_streams_binary();
    filter_pipeline pipeline;
    filter_start(&pipeline, profile);
    std::vector<char> input(read_size);
    size_t held = 0; // bytes of a line not yet complete, at the start of `input`
    filter_output out;
    out.bytes.resize(2 * write_size);
    for (;;) {
        if (input.size() - held < read_size / 2) {
            input.resize(input.size() * 2); // a long line: room for more of it
        }
        const long got = read_standard_input(input.data() + held, input.size() - held);
        if (got < 0) {
            std::fprintf(stderr, "glintraven_filter: cannot read the input: %s\n",
                         std::strerror(errno));
            write_out(&out);
            return 1;
        }
        const size_t available = held + static_cast<size_t>(got);
        size_t at = 0;
        if (!pipeline.stages_on) {
            output_append(&out, input.data(), available); // a plain copy: no lines to find
            at = available;
        } else {
            for (;;) {
                const void *newline = std::memchr(input.data() + at, '\n', available - at);
                size_t end;
                if (newline != nullptr) {
                    end =
                        static_cast<size_t>(static_cast<const char *>(newline) - input.data()) + 1;
                } else if (got == 0 && at < available) {
                    end = available; // the last line, without a newline
                } else {
                    break;
                }
                if (!filter_line(&pipeline, input.data() + at, static_cast<uint32_t>(end - at),
                                 &out)) {
                    write_out(&out);
                    report_rejected_sample(pipeline);
                    return 1;
                }
                at = end;
                if (out.size >= write_size && !write_out(&out)) {
                    return 1;
                }
            }
        }
        held = available - at;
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
