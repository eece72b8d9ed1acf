#pragma once
// The circle test pattern: 1000 points per turn spanning 0..4095 on both axes.
#include <cstdint>
#include <cstdio>

// Maps -1..1 to a coordinate in 0..4095: (v + 1) * 4095 / 2 in double precision,
// truncated toward zero, low 16 bits kept. -1 gives 0, 0 gives 2047, 1 gives 4095.
uint16_t float_to_glintraven_xy(float value);

// The coordinates of sample number `counter`: x from the sine, y from the cosine of
// counter * 2pi/1000, computed in single precision (the angle is never reduced).
void circle_point(uint32_t counter, uint16_t *x, uint16_t *y);

// Writes the endless circle stream on `stream`: "r=20000", "e=1", then one sample line
// per point. Returns only when a write fails (the reader has gone).
void write_circle_stream(FILE *stream);
