#include "stream_reader.h"

namespace {
bool is_scanf_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

stream_command rejected(stream_rejection why) {
    stream_command command;
    command.rejection = why;
    return command;
}

stream_command accepted(stream_command_kind kind) {
    stream_command command;
    command.kind = kind;
    return command;
}
} // namespace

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
    while (position < length && static_cast<unsigned char>(line[position] - '0') < 10) {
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

stream_command read_stream_line(const char *line, uint32_t length, const stream_limits &limits) {
    if (length < 2) {
        return rejected(stream_rejection::empty_line);
    }
    switch (line[0]) {
    case '#':
        return accepted(stream_command_kind::comment);
    case 'f':
        return accepted(stream_command_kind::flush);
    case 'p': {
        if (length < 3 || line[1] != '=') {
            return rejected(stream_rejection::bad_print);
        }
        stream_command command = accepted(stream_command_kind::print);
        command.text = std::string_view(line + 2, length - 2);
        return command;
    }
    case 'e': {
        stream_command command = accepted(stream_command_kind::enable);
        if (!scan_prefixed_unsigned(line, length, 'e', &command.value)) {
            return rejected(stream_rejection::malformed_enable);
        }
        return command;
    }
    case 'r': {
        stream_command command = accepted(stream_command_kind::rate);
        if (!scan_prefixed_unsigned(line, length, 'r', &command.value)) {
            return rejected(stream_rejection::malformed_rate);
        }
        if (command.value == 0 || command.value > limits.max_rate) {
            stream_command refused = rejected(stream_rejection::rate_out_of_range);
            refused.value = command.value;
            return refused;
        }
        return command;
    }
    case 's': {
        stream_command command = accepted(stream_command_kind::sample);
        if (!parse_sample_line(line, length, sample_bounds_for(limits.converter_max),
                               &command.sample)) {
            return rejected(stream_rejection::bad_sample);
        }
        return command;
    }
    default:
        return rejected(stream_rejection::unknown_command);
    }
}
