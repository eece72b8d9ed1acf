#pragma once
// The command stream: the line-oriented language read on standard input.
//
//   r=RATE           point rate in points per second, 1 .. glintraven_max_ilda_rate
//   e=N              output enable: nonzero enables, 0 disables
//   s=X,Y,A,B,C,D    one sample: X, Y, B in 0 .. min(glintraven_dac_max_val, 65535),
//                    A in 0 .. min(glintraven_dac_max_val, 4095); C, D 0 or 1
//   f...             flush: send what waits and wait until the device has played it all
//   p=TEXT           print TEXT on standard output
//   #...             comment
//
// The first line must be an accepted r line; an empty line is an error; the first line
// that fails ends the stream. Lines are passed with their length (newline included) and
// must be followed by a NUL at line[length], as the line reader leaves them.
#include <cstddef>
#include <cstdint>

// Reads lines from standard input into the caller's buffer (grown as needed) and
// processes them until the input ends, a line fails or do_exit is set. Returns true when
// the stream ended at the end of its input or by do_exit; false when a line failed (the
// first-line rule included) or standard input could not be read.
bool run_command_stream(char **line_buffer, size_t *capacity);

// Dispatches one line on its first character and counts it. Returns true when the
// line was accepted.
bool process_line(const char *line, uint32_t length);

bool handle_set_ilda_rate(const char *line, uint32_t length);
bool handle_set_output(const char *line, uint32_t length);
bool handle_print(const char *line, uint32_t length);
bool handle_sample(const char *line, uint32_t length);

// Parses the decimal digits at *position into *value, stopping at the first non-digit
// or at `length`, and advances *position past them. Fails as soon as the value exceeds
// the smaller of glintraven_dac_max_val and 65535, and when there was no digit. The
// parsing itself is the stream reader's (stream_reader.h).
bool parse_sample_integer(const char *line, uint32_t length, uint32_t *position, uint32_t *value);
