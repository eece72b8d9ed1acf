#include "filter_stream.h"

#include "filter_pipeline.h"
#include "input_waiting.h"
#include "stream_reader.h"
#include "stream_writer.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace glintraven_stream;

namespace glintraven_filter {

namespace {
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
                 pipeline.line_number, pipeline.profile.dac_max);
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

long filter_loop_hooks::write_some(const char *bytes, size_t size) {
    if (std::fwrite(bytes, 1, size, stdout) != size || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "glintraven_filter: cannot write the output: %s\n",
                     std::strerror(errno));
        write_failed = true;
        return -1;
    }
    return static_cast<long>(size);
}

void blank_sample_lines(const char *bytes, size_t size, const sample_bounds &bounds,
                        std::string *out) {
    out->clear();
    size_t at = 0;
    while (at < size) {
        const void *newline = std::memchr(bytes + at, '\n', size - at);
        const size_t end =
            newline ? static_cast<size_t>(static_cast<const char *>(newline) - bytes) + 1 : size;
        const uint32_t length = static_cast<uint32_t>(end - at);
        if (length >= 2 && bytes[at] == 's' && bytes[at + 1] == '=') {
            stream_sample sample;
            if (parse_sample_line(bytes + at, length, bounds, &sample)) {
                sample.a = sample.b = sample.c = sample.d = 0;
                char line[stream_line_max];
                out->append(line, format_sample_line(line, sample));
            }
        } else {
            out->append(bytes + at, length);
        }
        at = end;
    }
}

namespace {
// The stream loop's state: the pipeline, its input and output, and what the darkness needs.
struct stream_loop {
    filter_loop_hooks *hooks = nullptr;
    filter_pipeline pipeline;
    filter_input input;
    filter_output out;
    std::string blanked;
    // The last sample line that went out whole, and whether the darkness has been written
    // there for an input that was idle when it came.
    std::string last_sample;
    bool idle_dark_written = false;
};

// Where the last line that ends in bytes[0, end) begins: after the newline before it, or
// `nowhere` when there is none (the line may have begun in what went out before).
constexpr size_t nowhere = static_cast<size_t>(-1);
size_t line_start(const char *bytes, size_t end) {
    for (size_t i = end - 1; i > 0; --i) {
        if (bytes[i - 1] == '\n') {
            return i;
        }
    }
    return nowhere;
}

// Keeps the last whole sample line of what has just gone out.
void note_last_sample(stream_loop *loop, const char *bytes, size_t size) {
    size_t end = size;
    while (end > 0) {
        const size_t start = line_start(bytes, end);
        if (start == nowhere) {
            return;
        }
        if (bytes[end - 1] == '\n' && end - start >= 2 && bytes[start] == 's' &&
            bytes[start + 1] == '=') {
            loop->last_sample.assign(bytes + start, end - start);
            return;
        }
        end = start;
    }
}

// The output's sender: what waits goes out a piece at a time, the hooks' turn between; from
// the darkness on, what has not gone out goes dark.
void send_pieces(filter_output *out) {
    stream_loop *loop = static_cast<stream_loop *>(out->owner);
    filter_loop_hooks *hooks = loop->hooks;
    const char *bytes = out->bytes.data();
    size_t size = out->size;
    size_t sent = 0;
    bool blanked = false;
    while (sent < size && !hooks->failed()) {
        if (hooks->dark() && !blanked) {
            blank_sample_lines(bytes + sent, size - sent, loop->pipeline.bounds, &loop->blanked);
            bytes = loop->blanked.data();
            size = loop->blanked.size();
            sent = 0;
            blanked = true;
            continue;
        }
        size_t piece = std::min(hooks->piece, size - sent);
        if (sent + piece < size) {
            for (size_t end = piece; end > 0; --end) {
                if (bytes[sent + end - 1] == '\n') {
                    piece = end;
                    break;
                }
            }
        }
        const long wrote = hooks->write_some(bytes + sent, piece);
        if (wrote > 0) {
            note_last_sample(loop, bytes + sent, static_cast<size_t>(wrote));
            sent += static_cast<size_t>(wrote);
            if (sent < size) {
                // Between pieces: a blackout that has arrived darkens the rest.
                hooks->between_pieces();
            }
        }
    }
    out->size = 0;
    out->failed = hooks->failed();
}

// A blanked sample where the last one went out, and a flush, so that a reader that holds
// samples (a device's packet) plays the darkness now.
void write_dark_where_it_stands(stream_loop *loop) {
    stream_sample sample;
    if (loop->last_sample.empty() ||
        !parse_sample_line(loop->last_sample.data(),
                           static_cast<uint32_t>(loop->last_sample.size()), loop->pipeline.bounds,
                           &sample)) {
        return;
    }
    sample.a = sample.b = sample.c = sample.d = 0;
    char line[stream_line_max];
    const size_t length = static_cast<size_t>(format_sample_line(line, sample) - line);
    char *room = output_room(&loop->out, length + 2);
    std::memcpy(room, line, length);
    std::memcpy(room + length, "f\n", 2);
    loop->out.size += length + 2;
    send_pieces(&loop->out);
}
} // namespace

int run_filter_loop(const filter_profile &profile, filter_loop_hooks *hooks) {
    standard_streams_binary();
    static stream_loop loop; // large: the input's room
    loop.hooks = hooks;
    filter_start(&loop.pipeline, profile);
    loop.input = filter_input{};
    loop.out = filter_output{};
    loop.out.bytes.resize(2 * hooks->hold);
    loop.out.send = send_pieces;
    loop.out.owner = &loop;
    loop.out.hold = hooks->hold;
    loop.last_sample.clear();
    loop.idle_dark_written = false;
    filter_output *out = &loop.out;
    hooks->apply_changes(&loop.pipeline); // the hooks' first word (DMX starts dark)
    for (;;) {
        const bool input_ready = hooks->wait_for_input();
        if (hooks->failed()) {
            return 1;
        }
        hooks->apply_changes(&loop.pipeline);
        if (!hooks->dark()) {
            loop.idle_dark_written = false;
        } else if (!input_ready && !loop.idle_dark_written) {
            // Dark while the input is idle: the beam is blanked where it stands and the reader
            // told to play what it holds, instead of the light waiting for the next line.
            loop.idle_dark_written = true;
            write_dark_where_it_stands(&loop);
            if (hooks->failed()) {
                return 1;
            }
        }
        if (!input_ready) {
            continue;
        }
        if (!filter_read(&loop.input, out)) {
            return 1;
        }
        // A change that arrives while the lines go out applies from the next line.
        for (;;) {
            const bool *pending = hooks->change_pending();
            if (!filter_take_lines(&loop.pipeline, &loop.input, out, pending)) {
                return 1;
            }
            if (pending == nullptr || !*pending) {
                break;
            }
            hooks->apply_changes(&loop.pipeline);
        }
        if (loop.input.ended) {
            filter_finish(&loop.pipeline, out);
            send_all(out);
            return out->failed || hooks->failed() ? 1 : 0;
        }
        if (!standard_input_waiting()) {
            send_all(out);
        }
        if (out->failed || hooks->failed()) {
            return 1;
        }
    }
}

int run_filter(const filter_profile &profile) {
    filter_loop_hooks plain;
    return run_filter_loop(profile, &plain);
}

} // namespace glintraven_filter
