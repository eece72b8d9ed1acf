#include "filter_test_support.h"

#include "stream_reader.h"
#include "stream_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>

using namespace glintraven_stream;

program_run run_filter_from(const std::vector<std::string> &arguments,
                            const std::string &input_path) {
    std::vector<std::string> argv = {GLINTRAVEN_FILTER_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_program_reading(argv, input_path);
}

program_run run_filter_program(const std::vector<std::string> &arguments,
                               const std::string &input) {
    scratch_folder folder;
    return run_filter_from(arguments, folder.write("input", input));
}

std::string sample_line(long x, long y, long a, long b, long c, long d) {
    const long values[6] = {x, y, a, b, c, d};
    for (long value : values) {
        if (value < 0 || value > static_cast<long>(UINT32_MAX)) {
            ADD_FAILURE() << "sample value " << value << " out of range";
        }
    }
    auto field = [](long value) { return static_cast<uint32_t>(value); };
    std::string line;
    append_sample_line(&line, {field(x), field(y), field(a), field(b), field(c), field(d)});
    return line;
}

read_sample read_sample_of(const stream_sample &s) {
    return {s.x, s.y, s.a, s.b, s.c, s.d};
}

std::vector<read_sample> samples_of(const std::string &stream) {
    std::vector<read_sample> samples;
    const stream_limits widest{65535};
    std::istringstream lines(stream);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("s=", 0) != 0) {
            continue;
        }
        line += '\n'; // the reader counts the newline in the line's length
        const stream_command command = read_stream_line(line, widest);
        if (command.kind != stream_command_kind::sample) {
            ADD_FAILURE() << "not a sample line: " << line;
            continue;
        }
        samples.push_back(read_sample_of(command.sample));
    }
    return samples;
}

unit_rectangle field_rectangle(double u0, double v0, double u1, double v1, double max) {
    auto units = [max](double u) { return (u + 1) / 2 * max; };
    return {units(std::min(u0, u1)), units(std::min(v0, v1)), units(std::max(u0, u1)),
            units(std::max(v0, v1))};
}

std::string light_violation(const std::vector<read_sample> &samples,
                            const std::vector<unit_rectangle> &mute, const unit_rectangle *window) {
    auto forbidden = [&](double x, double y) {
        if (window != nullptr && !window->holds(x, y)) {
            return true;
        }
        for (const unit_rectangle &zone : mute) {
            if (zone.holds(x, y)) {
                return true;
            }
        }
        return false;
    };
    for (size_t i = 0; i < samples.size(); ++i) {
        const read_sample &s = samples[i];
        if (s.lit() && forbidden(static_cast<double>(s.x), static_cast<double>(s.y))) {
            return "lit sample " + std::to_string(i) + " at " + std::to_string(s.x) + "," +
                   std::to_string(s.y);
        }
        if (i == 0 || !(s.lit() || samples[i - 1].lit())) {
            continue;
        }
        const read_sample &r = samples[i - 1];
        const double dx = static_cast<double>(s.x - r.x), dy = static_cast<double>(s.y - r.y);
        const double length = std::hypot(dx, dy);
        const int steps = static_cast<int>(std::ceil(length * 10)) + 1;
        for (int k = 0; k <= steps; ++k) {
            const double t = static_cast<double>(k) / steps;
            const double x = static_cast<double>(r.x) + dx * t,
                         y = static_cast<double>(r.y) + dy * t;
            if (forbidden(x, y)) {
                return "lit move " + std::to_string(i - 1) + "->" + std::to_string(i) + " from " +
                       std::to_string(r.x) + "," + std::to_string(r.y) + " to " +
                       std::to_string(s.x) + "," + std::to_string(s.y) + " passes " +
                       std::to_string(x) + "," + std::to_string(y);
            }
        }
    }
    return "";
}

// h0..h7 (h8 = 1) of the map that takes (-1,-1), (1,-1), (1,1), (-1,1) to the corners, from
// the eight equations x*(h6 u + h7 v + 1) = h0 u + h1 v + h2 (and the same for y), solved by
// Gaussian elimination with partial pivoting.
std::vector<double> solve_homography(const double corners[8]) {
    const double square[8] = {-1, -1, 1, -1, 1, 1, -1, 1};
    double a[8][9] = {};
    for (int i = 0; i < 4; ++i) {
        const double u = square[2 * i], v = square[2 * i + 1];
        const double x = corners[2 * i], y = corners[2 * i + 1];
        double row_x[9] = {u, v, 1, 0, 0, 0, -u * x, -v * x, x};
        double row_y[9] = {0, 0, 0, u, v, 1, -u * y, -v * y, y};
        std::copy(row_x, row_x + 9, a[2 * i]);
        std::copy(row_y, row_y + 9, a[2 * i + 1]);
    }
    for (int column = 0; column < 8; ++column) {
        int pivot = column;
        for (int row = column + 1; row < 8; ++row) {
            if (std::fabs(a[row][column]) > std::fabs(a[pivot][column])) {
                pivot = row;
            }
        }
        std::swap(a[column], a[pivot]);
        for (int row = 0; row < 8; ++row) {
            if (row != column) {
                const double factor = a[row][column] / a[column][column];
                for (int k = column; k < 9; ++k) {
                    a[row][k] -= factor * a[column][k];
                }
            }
        }
    }
    std::vector<double> h(8);
    for (size_t i = 0; i < 8; ++i) {
        h[i] = a[i][8] / a[i][i];
    }
    return h;
}
