#include "command_stream.h"

#include "frontend_state.h"
#include "getline_portable.h"
#include "glintraven_lib.h"
#include "sample_transmission.h"

#include <cinttypes>
#include <cstdio>

namespace {
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_scanf_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads an unsigned decimal after the two-character prefix (the "r=" of "r=%u"), as the
// %u conversion does: leading white space and one sign are taken, the digits end at the
// first other character. Numbers that do not fit 32 bits, and negative ones, give
// UINT32_MAX instead of a wrapped value. Returns false when no digit follows.
bool scan_prefixed_unsigned(const char *line, uint32_t length, char letter, uint32_t *value) {
    if (length < 2 || line[0] != letter || line[1] != '=') {
        return false;
    }
    uint32_t position = 2;
    while (position < length && is_scanf_space(line[position])) {
        ++position;
    }
    bool negative = false;
    if (position < length && (line[position] == '+' || line[position] == '-')) {
        negative = line[position] == '-';
        ++position;
    }
    uint32_t start = position;
    uint64_t magnitude = 0;
    while (position < length && is_digit(line[position])) {
        if (magnitude <= UINT32_MAX) {
            magnitude = magnitude * 10 + static_cast<uint64_t>(line[position] - '0');
        }
        ++position;
    }
    if (position == start) {
        return false;
    }
    if (magnitude > UINT32_MAX || (negative && magnitude != 0)) {
        *value = UINT32_MAX;
    } else {
        *value = static_cast<uint32_t>(magnitude);
    }
    return true;
}

bool is_flag(char c) {
    return c == '0' || c == '1';
}

// One numeric field: reads the digits from `p` up to `end` into *value and advances `p`
// past them, failing as soon as the value exceeds `max` (`p` then stands after the
// excess digit) or when there is no digit. The value is kept in a register meanwhile.
bool parse_field(const char *&p, const char *end, uint32_t max, uint32_t *value) {
    const char *start = p;
    uint64_t accumulated = 0; // wide, so a bound near 2^32 cannot wrap
    while (p < end && is_digit(*p)) {
        accumulated = accumulated * 10 + static_cast<uint64_t>(*p - '0');
        ++p;
        if (accumulated > max) {
            return false;
        }
    }
    *value = static_cast<uint32_t>(accumulated);
    return p != start;
}

// s=X,Y,A,B,C,D: four bounded numeric fields, each followed by a comma, then the two
// flags, each 0 or 1, with a comma between; anything after them is ignored.
bool parse_sample(const char *line, uint32_t length, uint32_t (&values)[6]) {
    if (length < 14 || line[0] != 's' || line[1] != '=') {
        return false;
    }
    const char *end = line + length;
    const char *p = line + 2;
    uint32_t max = glintraven_dac_max_val;
    for (int field = 0; field < 4; ++field) {
        if (!parse_field(p, end, max, &values[field]) || p == end || *p != ',') {
            return false;
        }
        ++p;
    }
    if (end - p < 3 || !is_flag(p[0]) || p[1] != ',' || !is_flag(p[2])) {
        return false;
    }
    values[4] = static_cast<uint32_t>(p[0] - '0');
    values[5] = static_cast<uint32_t>(p[2] - '0');
    return true;
}
} // namespace

bool parse_sample_integer(const char *line, uint32_t length, uint32_t *position, uint32_t *value) {
    const char *p = line + *position;
    bool parsed = parse_field(p, line + length, glintraven_dac_max_val, value);
    *position = static_cast<uint32_t>(p - line);
    return parsed;
}

bool handle_sample(const char *line, uint32_t length) {
    uint32_t values[6];
    if (!parse_sample(line, length, values)) {
        std::fprintf(stderr, "Received bad sample command\n");
        return false;
    }
    return pack_sample(values[0], values[1], values[2], values[3], values[4], values[5]);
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

void run_command_stream(char **line_buffer, size_t *capacity) {
    int32_t length = getline_portable(line_buffer, capacity, stdin);
    if (length < 0 || (*line_buffer)[0] != 'r' ||
        !process_line(*line_buffer, static_cast<uint32_t>(length))) {
        std::fprintf(stderr, "First command did not specify ilda rate. Quitting.\n");
        return;
    }
    while (do_exit.load() == 0) {
        length = getline_portable(line_buffer, capacity, stdin);
        if (length < 0 || !process_line(*line_buffer, static_cast<uint32_t>(length))) {
            return;
        }
    }
}
