#pragma once
// Writes the command stream: r=, e=, s=, f, p= and # lines, each with its newline, in
// exactly the bytes the front end accepts. Numbers are plain decimals without sign or
// leading zeros; the flags c and d are written as 0 or 1 (any nonzero flag as 1).
//
// The format_ functions write into a caller's buffer of at least stream_line_max bytes
// and return the end of what they wrote (no NUL). The append_ functions add a line to a
// string. write_stream_text writes a block of lines to a stream.
#include "stream_sample.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace glintraven_stream {

// The longest line a format_ function writes: s= and four 10-digit fields with their
// commas, the two flags with the comma between, and the newline.
constexpr size_t stream_line_max = 2 + 4 * 11 + 3 + 1;

char *format_sample_line(char *out, const stream_sample &sample);
char *format_rate_line(char *out, uint32_t rate);
char *format_enable_line(char *out, uint32_t value);
char *format_flush_line(char *out);

void append_sample_line(std::string *text, const stream_sample &sample);
void append_rate_line(std::string *text, uint32_t rate);
void append_enable_line(std::string *text, uint32_t value);
void append_flush_line(std::string *text);
// p=TEXT and #TEXT: the text must not hold a newline; the line's own ends it. A comment's
// text is written right after the '#' (give it a leading space for "# text").
void append_print_line(std::string *text, std::string_view printed);
void append_comment_line(std::string *text, std::string_view comment);

// Writes the whole text to `out`. Returns false on a write error.
bool write_stream_text(FILE *out, std::string_view text);

} // namespace glintraven_stream
