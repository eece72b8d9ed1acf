#include "command_stream.h"

#include "frontend_state.h"
#include "getline_portable.h"
#include "glintraven_lib.h"
#include "sample_transmission.h"
#include "stream_reader.h"

#include "stream_access.h"

#include <cinttypes>
#include <cstdio>

using namespace glintraven_stream;

bool parse_sample_integer(const char *line, uint32_t length, uint32_t *position, uint32_t *value) {
    const char *p = line + *position;
    bool parsed = parse_sample_field(p, line + length,
                                     sample_bounds_for(glintraven_dac_max_val).coordinate, value);
    *position = static_cast<uint32_t>(p - line);
    return parsed;
}

bool handle_sample(const char *line, uint32_t length) {
    stream_sample sample;
    if (!parse_sample_line(line, length, sample_bounds_for(glintraven_dac_max_val), &sample)) {
        std::fprintf(stderr, "Received bad sample command\n");
        return false;
    }
    return pack_sample(sample.x, sample.y, sample.a, sample.b, sample.c, sample.d);
}

bool handle_set_ilda_rate(const char *line, uint32_t length) {
    uint32_t rate = 0;
    if (!scan_prefixed_unsigned(line, length, 'r', &rate)) {
        std::fprintf(stderr, "Received malformated ilda rate command\n");
        return false;
    }
    if (rate == 0 || rate > glintraven_max_ilda_rate) {
        std::fprintf(stderr, "Received ilda rate outside acceptable range\n");
        return false;
    }
    glintraven_ilda_rate = rate;
    if (set_ilda_rate(gr_devh, rate) != 0) {
        std::fprintf(stderr, "setting ILDA rate failed\n");
        return false;
    }
    std::printf("Setting ILDA rate worked: %u pps\n", rate);
    return true;
}

bool handle_set_output(const char *line, uint32_t length) {
    uint32_t value = 0;
    if (!scan_prefixed_unsigned(line, length, 'e', &value)) {
        std::fprintf(stderr, "Received malfored enable command\n");
        return false;
    }
    if (set_output(gr_devh, value != 0 ? 1 : 0) != 0) {
        std::fprintf(stderr, "Setting output failed\n");
        return false;
    }
    if (value != 0) {
        std::fprintf(stderr, "Setting output output worked: %u\n", value);
    }
    return true;
}

bool handle_print(const char *line, uint32_t length) {
    if (length < 3 || line[1] != '=') {
        return false;
    }
    // The text is data: printed through %s, never used as a format.
    std::printf("PRINT: %s", line + 2);
    return true;
}

bool process_line(const char *line, uint32_t length) {
    if (length < 2) {
        std::fprintf(stderr, "Empty line encountered on line %" PRIu64 "\n", line_number);
        return false;
    }
    bool accepted;
    switch (line[0]) {
    case '#':
        accepted = true;
        break;
    case 'e':
        accepted = handle_set_output(line, length);
        break;
    case 'f':
        accepted = handle_flush(line, length);
        break;
    case 'p':
        accepted = handle_print(line, length);
        break;
    case 'r':
        accepted = handle_set_ilda_rate(line, length);
        break;
    case 's':
        accepted = handle_sample(line, length);
        break;
    default:
        std::fprintf(stderr, "Unknown command received\n");
        accepted = false;
        break;
    }
    if (!accepted) {
        std::fprintf(stderr, "Error on line %" PRIu64 ": %s", line_number, line);
    }
    ++line_number;
    return accepted;
}

namespace {
// A longer line is malformed: the line buffer never grows past it and a stream without
// newlines cannot take the memory.
constexpr size_t command_line_limit = size_t{1} << 16;
// How much of a refused long line its error message shows.
constexpr int long_line_shown = 40;

// Reads the next line; a line longer than the limit is refused like a malformed one
// (its messages, the line counted) and returns -2.
int32_t read_line(char **line_buffer, size_t *capacity) {
    int32_t length = getline_limited_portable(line_buffer, capacity, stdin, command_line_limit);
    if (length == getline_too_long_portable) {
        std::fprintf(stderr, "Received line longer than %zu characters\n", command_line_limit);
        std::fprintf(stderr, "Error on line %" PRIu64 ": %.*s...\n", line_number, long_line_shown,
                     *line_buffer);
        ++line_number;
    }
    return length;
}

bool run_lines(char **line_buffer, size_t *capacity) {
    int32_t length = read_line(line_buffer, capacity);
    if (length < 0 || (*line_buffer)[0] != 'r' ||
        !process_line(*line_buffer, static_cast<uint32_t>(length))) {
        std::fprintf(stderr, "First command did not specify ilda rate. Quitting.\n");
        return false;
    }
    while (do_exit.load() == 0) {
        length = read_line(line_buffer, capacity);
        if (length == getline_too_long_portable) {
            return false;
        }
        if (length < 0) {
            // The reader's -1 is the end of the input or a read error; a read that the
            // stop request interrupted is the stop.
            return std::ferror(stdin) == 0 || do_exit.load() != 0;
        }
        if (!process_line(*line_buffer, static_cast<uint32_t>(length))) {
            return false;
        }
    }
    return true;
}
} // namespace

bool run_command_stream(char **line_buffer, size_t *capacity) {
    // Only this thread reads standard input. Holding its lock for the whole run makes the
    // line reader's lock of every line a nested one, which takes no atomic operation.
    stream_lock(stdin);
    bool completed = run_lines(line_buffer, capacity);
    stream_unlock(stdin);
    return completed;
}
