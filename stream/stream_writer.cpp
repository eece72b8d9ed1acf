#include "stream_writer.h"

namespace glintraven_stream {

namespace {
// Two digits at a time from a table: the writer runs once per sample line.
constexpr char digit_pairs[] = "00010203040506070809"
                               "10111213141516171819"
                               "20212223242526272829"
                               "30313233343536373839"
                               "40414243444546474849"
                               "50515253545556575859"
                               "60616263646566676869"
                               "70717273747576777879"
                               "80818283848586878889"
                               "90919293949596979899";

uint32_t decimal_digits(uint32_t value) {
    uint32_t digits = 1;
    for (uint64_t bound = 10; digits < 10 && value >= bound; bound *= 10) {
        ++digits;
    }
    return digits;
}

// Writes the digits backwards from their end, in place, without a scratch copy.
char *format_decimal(char *out, uint32_t value) {
    char *end = out + decimal_digits(value);
    char *p = end;
    while (value >= 100) {
        uint32_t pair = (value % 100) * 2;
        value /= 100;
        *--p = digit_pairs[pair + 1];
        *--p = digit_pairs[pair];
    }
    if (value >= 10) {
        *--p = digit_pairs[value * 2 + 1];
        *--p = digit_pairs[value * 2];
    } else {
        *--p = static_cast<char>('0' + value);
    }
    return end;
}

char *format_prefixed(char *out, char letter, uint32_t value) {
    *out++ = letter;
    *out++ = '=';
    out = format_decimal(out, value);
    *out++ = '\n';
    return out;
}

template <typename Format, typename... Arguments>
void append_formatted(std::string *text, Format format, Arguments... arguments) {
    char line[stream_line_max];
    char *end = format(line, arguments...);
    text->append(line, end);
}
} // namespace

char *format_sample_line(char *out, const stream_sample &sample) {
    *out++ = 's';
    *out++ = '=';
    out = format_decimal(out, sample.x);
    *out++ = ',';
    out = format_decimal(out, sample.y);
    *out++ = ',';
    out = format_decimal(out, sample.a);
    *out++ = ',';
    out = format_decimal(out, sample.b);
    *out++ = ',';
    *out++ = sample.c != 0 ? '1' : '0';
    *out++ = ',';
    *out++ = sample.d != 0 ? '1' : '0';
    *out++ = '\n';
    return out;
}

char *format_rate_line(char *out, uint32_t rate) {
    return format_prefixed(out, 'r', rate);
}

char *format_enable_line(char *out, uint32_t value) {
    return format_prefixed(out, 'e', value);
}

char *format_flush_line(char *out) {
    *out++ = 'f';
    *out++ = '\n';
    return out;
}

void append_sample_line(std::string *text, const stream_sample &sample) {
    append_formatted(text, format_sample_line, sample);
}

void append_rate_line(std::string *text, uint32_t rate) {
    append_formatted(text, format_rate_line, rate);
}

void append_enable_line(std::string *text, uint32_t value) {
    append_formatted(text, format_enable_line, value);
}

void append_flush_line(std::string *text) {
    text->append("f\n");
}

void append_print_line(std::string *text, std::string_view printed) {
    text->append("p=");
    text->append(printed);
    text->push_back('\n');
}

void append_comment_line(std::string *text, std::string_view comment) {
    text->push_back('#');
    text->append(comment);
    text->push_back('\n');
}

bool write_stream_text(FILE *out, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

} // namespace glintraven_stream
