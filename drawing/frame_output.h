#pragma once
// Writes rendered frames as the command stream: "r=" and "e=1", the frame's sample lines
// as many times as asked (or until the reader goes away), and "f".
//
// A field point (x, y) in 0..1 becomes the sample x * max, y * max rounded to the nearest
// value (bounded by the field width); a lit point is lit at its level of 0..255 through
// sample_at_level (a at most 4095, b up to the maximum, c and d 1), a blanked one all 0.
#include "frame_renderer.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace glintraven_draw {

// Replaces *text with the sample lines of the frame.
void format_frame_samples(const rendered_frame &frame, uint32_t dac_max, std::string *text);

// Writes "r=rate", "e=1", the frame text `repetitions` times (0: until a write fails),
// then "f". Returns false when a write failed (errno tells why).
bool write_frame_stream(FILE *out, uint32_t point_rate, const std::string &frame_text,
                        uint64_t repetitions);

} // namespace glintraven_draw
