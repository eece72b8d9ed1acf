#include "frame_values.h"

#include "point_mapping.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

using namespace glintraven_stream;

namespace py = pybind11;

namespace glintraven_python {
namespace {
using glintraven_library::bounds_for_dac_max;
using glintraven_library::float_point_values;
using glintraven_library::point_bounds;
constexpr const char *column_names[6] = {"x", "y", "a", "b", "c", "d"};

[[noreturn]] void refuse(size_t row, int column, const std::string &what) {
    throw std::invalid_argument("frame row " + std::to_string(row) + ", column " +
                                std::to_string(column) + " (" + column_names[column] +
                                "): " + what);
}

std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Throws for the first value of a float frame out of its range.
template <typename Float> void refuse_first_bad(const Float *v, size_t rows, size_t columns) {
    for (size_t row = 0; row < rows; ++row, v += columns) {
        for (size_t column = 0; column < columns; ++column) {
            const double value = static_cast<double>(v[column]);
            const bool coordinate = column < 2;
            const double lowest = coordinate ? -1 : 0;
            if (!(value >= lowest && value <= 1)) { // NaN fails too
                refuse(row, static_cast<int>(column),
                       std::isnan(value)
                           ? std::string("NaN")
                           : number_text(value) + " is outside " + (coordinate ? "-1..1" : "0..1"));
            }
            if (column >= 4 && value != 0 && value != 1) {
                refuse(row, static_cast<int>(column), number_text(value) + " is not 0 or 1");
            }
        }
    }
}

// The values of `frame` as a C-contiguous array of T (a copy only when it is not one). Its
// dtype is already checked, so only the copy's memory can fail.
template <typename T> py::array_t<T, py::array::c_style> contiguous(const py::array &frame) {
    auto values = py::array_t<T, py::array::c_style>::ensure(frame);
    if (!values) {
        throw std::bad_alloc();
    }
    return values;
}

// Checks and converts every row of a float frame, handing each sample to out(row, sample).
// The check is a pass of its own without branches, so that a good frame, the usual one,
// costs little; only a bad one is searched for where it is bad.
template <typename Float, typename Out>
void convert_float_rows(const py::array &frame, size_t columns, uint32_t dac_max, Out &&out) {
    const auto values = contiguous<Float>(frame);
    const Float *v = values.data();
    const size_t rows = static_cast<size_t>(frame.shape(0));
    bool good = true;
    for (size_t row = 0; row < rows; ++row) {
        const Float *p = v + row * columns;
        good &= (p[0] >= -1) & (p[0] <= 1) & (p[1] >= -1) & (p[1] <= 1) & (p[2] >= 0) &
                (p[2] <= 1) & (p[3] >= 0) & (p[3] <= 1);
        if (columns == 6) {
            good &= ((p[4] == 0) | (p[4] == 1)) & ((p[5] == 0) | (p[5] == 1));
        }
    }
    if (!good) {
        refuse_first_bad(v, rows, columns);
    }
    const point_bounds bounds = bounds_for_dac_max(dac_max);
    for (size_t row = 0; row < rows; ++row, v += columns) {
        const bool c = columns == 6 ? v[4] != 0 : v[2] > 0;
        const bool d = columns == 6 ? v[5] != 0 : v[2] > 0;
        const glintraven_point p = float_point_values(v[0], v[1], v[2], v[3], c, d, bounds);
        out(row, stream_sample{p.x, p.y, p.a, p.b, p.c, p.d});
    }
}

// The kind of frame, after the checks of its shape and dtype.
enum class frame_kind { device, float32, float64 };

frame_kind check_frame(const py::array &frame, uint32_t dac_max, size_t *columns_out) {
    if (dac_max < 1 || dac_max > sample_field_max) {
        throw std::invalid_argument("dac_max is 1 to 65535, not " + std::to_string(dac_max));
    }
    const size_t columns = frame.ndim() == 2 ? static_cast<size_t>(frame.shape(1)) : 0;
    *columns_out = columns;
    const py::dtype type = frame.dtype();
    std::string shape = "(";
    for (py::ssize_t i = 0; i < frame.ndim(); ++i) {
        shape += (i ? ", " : "") + std::to_string(frame.shape(i));
    }
    shape += frame.ndim() == 1 ? ",)" : ")";
    const std::string found = "a frame of shape " + shape + " and dtype " +
                              py::str(static_cast<const py::handle &>(type)).cast<std::string>() +
                              ": ";
    if (type.is(py::dtype::of<uint16_t>())) {
        if (columns != 6) {
            throw std::invalid_argument(found + "uint16 frames are (N, 6) device values");
        }
        return frame_kind::device;
    }
    const bool is_double = type.is(py::dtype::of<double>());
    if (is_double || type.is(py::dtype::of<float>())) {
        if (columns != 4 && columns != 6) {
            throw std::invalid_argument(found + "float frames are (N, 4) or (N, 6)");
        }
        return is_double ? frame_kind::float64 : frame_kind::float32;
    }
    throw std::invalid_argument(found +
                                "a frame is (N, 6) uint16, or (N, 4) or (N, 6) float32/float64");
}

std::vector<stream_sample> device_samples(const py::array &frame, uint32_t dac_max) {
    const auto values = contiguous<uint16_t>(frame);
    const uint16_t *v = values.data();
    const size_t rows = static_cast<size_t>(frame.shape(0));
    const sample_bounds bounds = sample_bounds_for(dac_max);
    const uint32_t highest[6] = {
        bounds.coordinate, bounds.coordinate, bounds.a, bounds.coordinate, 1, 1};
    std::vector<stream_sample> samples(rows);
    for (size_t row = 0; row < rows; ++row, v += 6) {
        for (int column = 0; column < 6; ++column) {
            if (v[column] > highest[column]) {
                refuse(row, column,
                       std::to_string(v[column]) + " is above " + std::to_string(highest[column]));
            }
        }
        samples[row] = {v[0], v[1], v[2], v[3], v[4], v[5]};
    }
    return samples;
}
} // namespace

py::array frame_array(py::handle object) {
    if (py::isinstance<py::array>(object)) {
        return py::reinterpret_borrow<py::array>(object);
    }
    return py::module_::import("numpy").attr("asarray")(object);
}

size_t frame_rows(const py::array &frame, uint32_t dac_max) {
    size_t columns = 0;
    check_frame(frame, dac_max, &columns);
    return static_cast<size_t>(frame.shape(0));
}

std::vector<stream_sample> frame_samples(const py::array &frame, uint32_t dac_max) {
    size_t columns = 0;
    const frame_kind kind = check_frame(frame, dac_max, &columns);
    if (kind == frame_kind::device) {
        return device_samples(frame, dac_max);
    }
    std::vector<stream_sample> samples(static_cast<size_t>(frame.shape(0)));
    auto keep = [&](size_t row, const stream_sample &sample) { samples[row] = sample; };
    if (kind == frame_kind::float64) {
        convert_float_rows<double>(frame, columns, dac_max, keep);
    } else {
        convert_float_rows<float>(frame, columns, dac_max, keep);
    }
    return samples;
}

py::array_t<uint16_t> samples_array(const std::vector<stream_sample> &samples) {
    py::array_t<uint16_t> array({static_cast<py::ssize_t>(samples.size()), py::ssize_t{6}});
    uint16_t *out = array.mutable_data();
    for (const stream_sample &s : samples) {
        *out++ = static_cast<uint16_t>(s.x);
        *out++ = static_cast<uint16_t>(s.y);
        *out++ = static_cast<uint16_t>(s.a);
        *out++ = static_cast<uint16_t>(s.b);
        *out++ = static_cast<uint16_t>(s.c);
        *out++ = static_cast<uint16_t>(s.d);
    }
    return array;
}

py::array_t<uint16_t> device_values(const py::array &frame, uint32_t dac_max) {
    size_t columns = 0;
    const frame_kind kind = check_frame(frame, dac_max, &columns);
    if (kind == frame_kind::device) {
        return samples_array(device_samples(frame, dac_max));
    }
    // Floats straight into the array, without a list of samples between.
    const auto rows = static_cast<py::ssize_t>(frame.shape(0));
    py::array_t<uint16_t> array({rows, py::ssize_t{6}});
    uint16_t *values = array.mutable_data();
    auto store = [values](size_t row, const stream_sample &s) {
        uint16_t *out = values + row * 6;
        out[0] = static_cast<uint16_t>(s.x);
        out[1] = static_cast<uint16_t>(s.y);
        out[2] = static_cast<uint16_t>(s.a);
        out[3] = static_cast<uint16_t>(s.b);
        out[4] = static_cast<uint16_t>(s.c);
        out[5] = static_cast<uint16_t>(s.d);
    };
    if (kind == frame_kind::float64) {
        convert_float_rows<double>(frame, columns, dac_max, store);
    } else {
        convert_float_rows<float>(frame, columns, dac_max, store);
    }
    return array;
}

} // namespace glintraven_python
