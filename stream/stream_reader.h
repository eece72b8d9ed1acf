#pragma once
// Reads the command stream: one line in, one typed command out, with the acceptance rules
// of the front end (glintraven_stdin), which parses with these same functions.
//
//   r=RATE           point rate, "%u"-style: white space and one sign may come before the
//                    digits, anything may follow them; 1 .. the rate limit
//   e=N              output enable, "%u"-style like the rate; nonzero enables
//   s=X,Y,A,B,C,D    X, Y, B in 0 .. min(converter maximum, 65535), A in 0 .. min(converter
//                    maximum, 4095), decimal digits only (leading zeros allowed); C, D the
//                    single character 0 or 1; the line is at least 14 characters long, its
//                    newline counted; anything after D is ignored
//   f...             flush, whatever follows
//   p=TEXT           print TEXT (the line is at least 3 characters long)
//   #...             comment
//
// A line shorter than 2 characters is empty, and an error. A line is passed with its
// length, newline included, as the line reader returns it. A line longer than
// stream_line_length_limit, newline included, is malformed whatever it holds: a reader of
// the stream never needs to hold more than that of one line.
#include "stream_sample.h"

#include <cstdint>
#include <string_view>

namespace glintraven_stream {

// The longest line of the command stream, its newline counted: 64 KiB.
constexpr uint32_t stream_line_length_limit = 64 * 1024;

enum class stream_command_kind { rate, enable, sample, flush, print, comment, rejected };

// Why a line is not accepted.
enum class stream_rejection {
    none,
    empty_line,
    unknown_command,
    malformed_rate,
    rate_out_of_range,
    malformed_enable,
    bad_sample,
    bad_print,
    line_too_long,
};

struct stream_limits {
    uint32_t dac_max = 4095;        // the device's converter maximum
    uint32_t max_rate = 0xFFFFFFFF; // the highest accepted point rate
};

struct stream_command {
    stream_command_kind kind = stream_command_kind::rejected;
    stream_rejection rejection = stream_rejection::none;
    uint32_t value = 0;    // the number of an r= or e= line, as read
    stream_sample sample;  // the values of an s= line
    std::string_view text; // what a p= line prints (after "p=", its newline included)
};

// The pieces, for the front end's handlers. Each checks every position against `length`.

// "%u" after the two characters LETTER and '=': leading white space and one sign, then
// the digits up to the first other character. A number that does not fit 32 bits, and a
// negative one, gives UINT32_MAX. Returns false when the prefix or the digits are missing.
bool scan_prefixed_unsigned(const char *line, uint32_t length, char letter, uint32_t *value);

// One numeric sample field: the digits from `p` up to `end` into *value, advancing `p`
// past them; fails as soon as the value exceeds `max` (`p` then stands after the excess
// digit) and when there is no digit. Inline: it runs four times per sample line.
inline bool parse_sample_field(const char *&p, const char *end, uint32_t max, uint32_t *value) {
    const char *start = p;
    uint64_t accumulated = 0; // wide, so that a bound near 2^32 cannot wrap
    while (p < end && static_cast<unsigned char>(*p - '0') < 10) {
        accumulated = accumulated * 10 + static_cast<uint64_t>(*p - '0');
        ++p;
        if (accumulated > max) {
            return false;
        }
    }
    *value = static_cast<uint32_t>(accumulated);
    return p != start;
}

// s=X,Y,A,B,C,D against the bounds. Returns false, with *sample partly written, when the
// line is not a good sample line.
inline bool parse_sample_line(const char *line, uint32_t length, const sample_bounds &bounds,
                              stream_sample *sample) {
    if (length < 14 || line[0] != 's' || line[1] != '=') {
        return false;
    }
    const char *end = line + length;
    const char *p = line + 2;
    uint32_t *fields[4] = {&sample->x, &sample->y, &sample->a, &sample->b};
    const uint32_t field_bounds[4] = {bounds.coordinate, bounds.coordinate, bounds.a,
                                      bounds.coordinate};
    for (int field = 0; field < 4; ++field) {
        if (!parse_sample_field(p, end, field_bounds[field], fields[field]) || p == end ||
            *p != ',') {
            return false;
        }
        ++p;
    }
    auto is_flag = [](char c) { return c == '0' || c == '1'; };
    if (end - p < 3 || !is_flag(p[0]) || p[1] != ',' || !is_flag(p[2])) {
        return false;
    }
    sample->c = static_cast<uint32_t>(p[0] - '0');
    sample->d = static_cast<uint32_t>(p[2] - '0');
    return true;
}

inline stream_command stream_command_rejected(stream_rejection why) {
    stream_command command;
    command.rejection = why;
    return command;
}

inline stream_command stream_command_accepted(stream_command_kind kind) {
    stream_command command;
    command.kind = kind;
    return command;
}

// Reads one line. `line` holds `length` characters; nothing past them is read. Inline, as
// a stream's lines are nearly all samples.
inline stream_command read_stream_line(const char *line, uint32_t length,
                                       const stream_limits &limits) {
    if (length > stream_line_length_limit) [[unlikely]] {
        return stream_command_rejected(stream_rejection::line_too_long);
    }
    if (length >= 14 && line[0] == 's') [[likely]] {
        stream_command command = stream_command_accepted(stream_command_kind::sample);
        if (!parse_sample_line(line, length, sample_bounds_for(limits.dac_max), &command.sample)) {
            return stream_command_rejected(stream_rejection::bad_sample);
        }
        return command;
    }
    if (length < 2) {
        return stream_command_rejected(stream_rejection::empty_line);
    }
    switch (line[0]) {
    case '#':
        return stream_command_accepted(stream_command_kind::comment);
    case 'f':
        return stream_command_accepted(stream_command_kind::flush);
    case 'p': {
        if (length < 3 || line[1] != '=') {
            return stream_command_rejected(stream_rejection::bad_print);
        }
        stream_command command = stream_command_accepted(stream_command_kind::print);
        command.text = std::string_view(line + 2, length - 2);
        return command;
    }
    case 'e': {
        stream_command command = stream_command_accepted(stream_command_kind::enable);
        if (!scan_prefixed_unsigned(line, length, 'e', &command.value)) {
            return stream_command_rejected(stream_rejection::malformed_enable);
        }
        return command;
    }
    case 'r': {
        stream_command command = stream_command_accepted(stream_command_kind::rate);
        if (!scan_prefixed_unsigned(line, length, 'r', &command.value)) {
            return stream_command_rejected(stream_rejection::malformed_rate);
        }
        if (command.value == 0 || command.value > limits.max_rate) {
            stream_command refused = stream_command_rejected(stream_rejection::rate_out_of_range);
            refused.value = command.value;
            return refused;
        }
        return command;
    }
    case 's': {
        stream_command command = stream_command_accepted(stream_command_kind::sample);
        if (!parse_sample_line(line, length, sample_bounds_for(limits.dac_max), &command.sample)) {
            return stream_command_rejected(stream_rejection::bad_sample);
        }
        return command;
    }
    default:
        return stream_command_rejected(stream_rejection::unknown_command);
    }
}

inline stream_command read_stream_line(std::string_view line, const stream_limits &limits) {
    if (line.size() > stream_line_length_limit) {
        return stream_command_rejected(stream_rejection::line_too_long);
    }
    return read_stream_line(line.data(), static_cast<uint32_t>(line.size()), limits);
}

} // namespace glintraven_stream
