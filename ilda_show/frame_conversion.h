#pragma once
// Writes ILDA frames as a GlintRaven command stream: "r=PPS" and "e=1" first, then one
// "s=X,Y,A,B,C,D" line per point played, and "f" at the end so that the front end plays
// everything before the stream ends.
//
// A point becomes X, Y: its coordinates mapped onto 0..max; A, B: its brightness (the
// brightest colour channel) scaled from 0..255 onto 0..min(max, 4095) for A and
// 0..min(max, 65535) for B; C, D: 1 when the point gives light. A blanked point, or one
// whose colour is black, gives A = B = C = D = 0. The scaling is the stream module's
// (sample_scaling.h), the same for every generator.
#include "ilda_section_reader.h"
#include "stream_sample.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The sample line values of one point for the converter maximum `max`.
glintraven_stream::stream_sample ilda_point_sample(const ilda_point &point, uint32_t max);

// How many times a frame of `points` points (at least 1) is played so that it fills
// one frame time at `frame_rate` frames per second when played at `point_rate` points
// per second: point_rate / (frame_rate * points) rounded to the nearest whole number,
// at least 1. A frame rate of 0 plays every frame once.
uint32_t frame_repetitions(uint32_t points, uint32_t point_rate, uint32_t frame_rate);

// Replaces `text` with the sample lines of `frame`, one per point, in order.
void format_frame_lines(const std::vector<ilda_point> &frame, uint32_t max, std::string *text);

// Each returns false when the write failed (errno tells why).
bool write_stream_start(FILE *out, uint32_t point_rate);
bool write_frame_lines(FILE *out, const std::string &text, uint32_t repetitions);
// The end of the content: when `last` is lit, a blanked sample at its position, so that
// no beam stands lit while the front end waits for the device to play everything; then
// the "f" line, and the stream is flushed.
bool write_stream_end(FILE *out, const glintraven_stream::stream_sample &last);
