#pragma once
// Helpers of the glintraven_filter tests: the program run on given input (through
// program_run.h), sample lines
// written and read back with the stream module, and a check of the light rules made by
// walking every move in small steps.
#include "program_run.h"
#include "stream_sample.h"

#include <string>
#include <vector>

// Runs glintraven_filter with `arguments` and `input` on its standard input.
program_run run_filter_program(const std::vector<std::string> &arguments, const std::string &input);

// Runs glintraven_filter with its standard input opened from `input_path`.
program_run run_filter_from(const std::vector<std::string> &arguments,
                            const std::string &input_path);

// A sample as read from a stream (none of its values negative), signed for the arithmetic
// of the tests.
struct read_sample {
    long x, y, a, b, c, d;
    bool lit() const {
        auto field = [](long value) { return static_cast<uint32_t>(value); };
        return glintraven_stream::sample_is_lit(
            {field(x), field(y), field(a), field(b), field(c), field(d)});
    }
};

read_sample read_sample_of(const glintraven_stream::stream_sample &sample);

// The s= line, newline included, of the sample x, y, a, b, c, d (none of them negative).
std::string sample_line(long x, long y, long a, long b, long c, long d);

// The s= lines of a stream, in order, read for the widest converter (dac_max 65535). An s= line
// that the stream reader does not accept is a test failure.
std::vector<read_sample> samples_of(const std::string &stream);

// A closed upright rectangle in converter units.
struct unit_rectangle {
    double x0, y0, x1, y1;
    bool holds(double x, double y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// The rectangle u0,v0,u1,v1 of the normalised field in converter units for dac_max.
unit_rectangle field_rectangle(double u0, double v0, double u1, double v1, double max);

// Where the samples break the light rules: a lit sample in a mute zone or outside the
// window, or a move with a lit end that passes through a mute zone or leaves the window
// (walked in steps of a tenth of a unit). Empty when they keep them.
std::string light_violation(const std::vector<read_sample> &samples,
                            const std::vector<unit_rectangle> &mute,
                            const unit_rectangle *window = nullptr);

// h0..h7 (h8 = 1) of the perspective map that takes (-1,-1), (1,-1), (1,1), (-1,1) to the
// corners (x0,y0 .. x3,y3).
std::vector<double> solve_homography(const double corners[8]);
