#pragma once
// What the live view's server sends a page, byte for byte, and which the page's
// JavaScript reads (live_view/page/live_view.js):
//
// Hello, a text message once a page connects:
//   {"type":"hello","afterglow_ms":A,"frames_per_second":F,"devices":["SERIAL",...]}
// with the serials in the panels' order (characters that JSON would need escaped are
// written \u00XX).
//
// Frame, a binary message per device and frame: eight little-endian IEEE doubles (device,
// frame, point count, rate, ring buffer fill, its size, underruns, samples played), then
// per point three little-endian 16-bit fractions of 65535 (x, y, brightness; 0..1,
// clamped, rounded to nearest; y up; brightness 0 for a blanked sample).
#include "live_view_server.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace glintraven_live_view {

constexpr size_t frame_header_size = 8 * sizeof(double);
constexpr size_t frame_point_size = 3 * sizeof(uint16_t);

std::string hello_message(double afterglow_ms, double frames_per_second,
                          const std::vector<std::string> &serials);

// A value 0..1 as a 16-bit fraction: below 0 (and not a number) is 0, above 1 is 65535.
uint16_t wire_fraction(float value);

// One frame of `count` points for `device`.
std::string frame_message(size_t device, uint64_t frame, const live_figures &figures,
                          const live_point *points, size_t count);

} // namespace glintraven_live_view
