#include "frame_values.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace py = pybind11;

namespace glintraven_python {
namespace {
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

uint32_t scaled(double value, double lowest, double highest, uint32_t bound) {
    return static_cast<uint32_t>(std::lround((value - lowest) / (highest - lowest) * bound));
}

template <typename Float>
std::vector<stream_sample> float_samples(const py::array &frame, size_t columns,
                                         uint32_t converter_max) {
    auto values = py::array_t<Float, py::array::c_style>::ensure(frame);
    const Float *v = values.data();
    const size_t rows = static_cast<size_t>(frame.shape(0));
    std::vector<stream_sample> samples(rows);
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
        const bool c = columns == 6 ? v[4] != 0 : v[2] > 0;
        const bool d = columns == 6 ? v[5] != 0 : v[2] > 0;
        samples[row] = float_point_values(v[0], v[1], v[2], v[3], c, d, converter_max);
    }
    return samples;
}

std::vector<stream_sample> device_samples(const py::array &frame, uint32_t converter_max) {
    auto values = py::array_t<uint16_t, py::array::c_style>::ensure(frame);
    const uint16_t *v = values.data();
    const size_t rows = static_cast<size_t>(frame.shape(0));
    const sample_bounds bounds = sample_bounds_for(converter_max);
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

stream_sample float_point_values(double x, double y, double a, double b, bool c, bool d,
                                 uint32_t converter_max) {
    const sample_bounds bounds = sample_bounds_for(converter_max);
    return {scaled(x, -1, 1, bounds.coordinate),
            scaled(y, -1, 1, bounds.coordinate),
            scaled(a, 0, 1, bounds.a),
            scaled(b, 0, 1, bounds.coordinate),
            c ? 1u : 0u,
            d ? 1u : 0u};
}

std::vector<stream_sample> frame_samples(const py::array &frame, uint32_t converter_max) {
    if (converter_max < 1 || converter_max > sample_field_max) {
        throw std::invalid_argument("max_value is 1 to 65535, not " +
                                    std::to_string(converter_max));
    }
    const size_t columns = frame.ndim() == 2 ? static_cast<size_t>(frame.shape(1)) : 0;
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
        return device_samples(frame, converter_max);
    }
    const bool is_double = type.is(py::dtype::of<double>());
    if (is_double || type.is(py::dtype::of<float>())) {
        if (columns != 4 && columns != 6) {
            throw std::invalid_argument(found + "float frames are (N, 4) or (N, 6)");
        }
        return is_double ? float_samples<double>(frame, columns, converter_max)
                         : float_samples<float>(frame, columns, converter_max);
    }
    throw std::invalid_argument(found +
                                "a frame is (N, 6) uint16, or (N, 4) or (N, 6) float32/float64");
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

py::array_t<uint16_t> device_values(const py::array &frame, uint32_t converter_max) {
    return samples_array(frame_samples(frame, converter_max));
}

} // namespace glintraven_python
