#pragma once
// Frames from NumPy arrays as the device's sample values, and back.
//
// An (N, 6) uint16 array is taken as device values x, y, a, b, c, d and checked against the
// bounds of the converter maximum. A float32 or float64 array of (N, 4) columns x, y, a, b or
// (N, 6) columns x, y, a, b, c, d holds x, y in -1..1 (left to right, bottom to top) and a, b
// in 0..1; c and d are 0 or 1, and in the (N, 4) form they are 1 where a > 0. The floats map
// onto the values by the library's own mapping of its float points (float_point_values).
// Anything else, a NaN or a value out of its range throws std::invalid_argument naming the
// row and the column.
#include "stream_sample.h"

#include <pybind11/numpy.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace glintraven_python {

using glintraven_stream::stream_sample;

// `object` as numpy.asarray makes it an array (the array itself when it is one). What NumPy
// cannot convert raises NumPy's exception (pybind11::error_already_set).
pybind11::array frame_array(pybind11::handle object);

// The number of points of `frame`, after the checks of its shape and dtype alone, so that a
// frame too long for its use is refused before anything is converted. Throws
// std::invalid_argument as frame_samples does.
size_t frame_rows(const pybind11::array &frame, uint32_t dac_max);

// The samples of `frame`, checked and converted. Throws std::invalid_argument.
std::vector<stream_sample> frame_samples(const pybind11::array &frame, uint32_t dac_max);

// The (N, 6) uint16 array of device values of `samples`.
pybind11::array_t<uint16_t> samples_array(const std::vector<stream_sample> &samples);

// frame_samples as an (N, 6) uint16 array, for the package's device_values.
pybind11::array_t<uint16_t> device_values(const pybind11::array &frame, uint32_t dac_max);

} // namespace glintraven_python
