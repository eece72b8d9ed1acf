// Fuzz target: the filter's stream processing. The first bytes choose the stages and their
// settings, the rest is the command stream. Whatever the input, the output must keep the
// rules the stages promise, checked here by other means than the filter's own:
//   - no stage on: the output is the input, byte for byte;
//   - every line of the output that is not a sample line is an input line, in order;
//   - no lit sample in a mute zone (upright rectangles and a triangle) or outside the
//     window, and no move with a lit end through a mute zone;
//   - with a step limit, no step longer than it on either axis.
#include "filter_pipeline.h"
#include "fuzz_check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using namespace glintraven_filter;

namespace {
struct settings_reader {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    double signed_unit() { return (byte() - 127.5) / 127.5; } // -1 .. 1
};

struct rectangle {
    double x0, y0, x1, y1;
};

rectangle units_of(const field_polygon &polygon, double max) {
    rectangle r{1e300, 1e300, -1e300, -1e300};
    for (const field_point &p : polygon) {
        r.x0 = std::min(r.x0, (p.u + 1) / 2 * max);
        r.x1 = std::max(r.x1, (p.u + 1) / 2 * max);
        r.y0 = std::min(r.y0, (p.v + 1) / 2 * max);
        r.y1 = std::max(r.y1, (p.v + 1) / 2 * max);
    }
    return r;
}

bool holds(const rectangle &r, double x, double y) {
    return x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1;
}

// Whether the segment meets the closed rectangle: the boxes overlap and the rectangle's
// corners are not all strictly on one side of the segment's line.
bool segment_meets(const rectangle &r, double px, double py, double qx, double qy) {
    if (std::max(px, qx) < r.x0 || std::min(px, qx) > r.x1 || std::max(py, qy) < r.y0 ||
        std::min(py, qy) > r.y1) {
        return false;
    }
    int above = 0, below = 0;
    const double corners[4][2] = {{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}};
    for (const auto &c : corners) {
        const double side = (qx - px) * (c[1] - py) - (qy - py) * (c[0] - px);
        above += side > 0;
        below += side < 0;
    }
    return !(above == 4 || below == 4);
}

// A closed triangle, for a mute zone that is no rectangle.
struct triangle {
    double x[3], y[3];
};

double orientation(double ax, double ay, double bx, double by, double cx, double cy) {
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

bool triangle_holds(const triangle &t, double x, double y) {
    const double a = orientation(t.x[0], t.y[0], t.x[1], t.y[1], x, y);
    const double b = orientation(t.x[1], t.y[1], t.x[2], t.y[2], x, y);
    const double c = orientation(t.x[2], t.y[2], t.x[0], t.y[0], x, y);
    return (a >= 0 && b >= 0 && c >= 0) || (a <= 0 && b <= 0 && c <= 0);
}

// Segments meet, touching counted: neither lies wholly on one side of the other's line.
bool segments_meet(double px, double py, double qx, double qy, double ax, double ay, double bx,
                   double by) {
    const double d1 = orientation(ax, ay, bx, by, px, py), d2 = orientation(ax, ay, bx, by, qx, qy);
    const double d3 = orientation(px, py, qx, qy, ax, ay), d4 = orientation(px, py, qx, qy, bx, by);
    if ((d1 > 0 && d2 > 0) || (d1 < 0 && d2 < 0) || (d3 > 0 && d4 > 0) || (d3 < 0 && d4 < 0)) {
        return false;
    }
    if (d1 == 0 && d2 == 0 && d3 == 0 && d4 == 0) { // on one line: the extents must overlap
        return std::max(px, qx) >= std::min(ax, bx) && std::max(ax, bx) >= std::min(px, qx) &&
               std::max(py, qy) >= std::min(ay, by) && std::max(ay, by) >= std::min(py, qy);
    }
    return true;
}

bool segment_meets_triangle(const triangle &t, double px, double py, double qx, double qy) {
    if (triangle_holds(t, px, py) || triangle_holds(t, qx, qy)) {
        return true;
    }
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        if (segments_meet(px, py, qx, qy, t.x[i], t.y[i], t.x[j], t.y[j])) {
            return true;
        }
    }
    return false;
}

struct out_sample {
    long x, y, a, b, c, d;
    bool lit() const { return (a | b | c | d) != 0; }
};

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    settings_reader settings{data, size};
    const uint8_t stages = settings.byte();
    filter_profile profile;
    const uint32_t maxima[4] = {4095, 65535, 100, 1};
    profile.dac_max = maxima[settings.byte() % 4];
    if (stages & 1) {
        profile.invert_x = settings.byte() & 1;
        profile.swap_xy = settings.byte() & 1;
        profile.rotate = settings.byte() * 3.0;
        profile.scale_x = 0.5 + settings.byte() / 128.0;
        profile.offset_y = settings.signed_unit() / 2;
    }
    if (stages & 2) {
        const double keystone = settings.byte() / 400.0;
        const double corners[8] = {-1, -1, 1, -1, 1 - keystone, 1, -1 + keystone, 1};
        std::copy(corners, corners + 8, profile.corners);
    }
    if (stages & 4) {
        profile.colour_delay = settings.byte() % 8;
        profile.gain_a = settings.byte() / 255.0;
        profile.min_b = std::min<uint32_t>(settings.byte() * 10, profile.dac_max);
    }
    if (stages & 8) {
        profile.max_step = 1u + settings.byte() * 8u;
    }
    const int zones = (stages >> 4) & 3;
    for (int i = 0; i < zones; ++i) {
        const double u0 = settings.signed_unit(), v0 = settings.signed_unit();
        const double u1 = settings.signed_unit(), v1 = settings.signed_unit();
        if (u0 != u1 && v0 != v1) {
            profile.mute.push_back({{std::min(u0, u1), std::min(v0, v1)},
                                    {std::max(u0, u1), std::min(v0, v1)},
                                    {std::max(u0, u1), std::max(v0, v1)},
                                    {std::min(u0, u1), std::max(v0, v1)}});
        }
    }
    // One triangular zone when the converter range is wide enough to have one.
    const bool with_triangle = (stages & 0x30) == 0x30;
    if (with_triangle) {
        field_polygon corners;
        for (int i = 0; i < 3; ++i) {
            corners.push_back({settings.signed_unit(), settings.signed_unit()});
        }
        const double area = (corners[1].u - corners[0].u) * (corners[2].v - corners[0].v) -
                            (corners[1].v - corners[0].v) * (corners[2].u - corners[0].u);
        if (area != 0) {
            profile.mute.push_back(corners);
        }
    }
    if (stages & 64) {
        const double w = 0.2 + settings.byte() / 320.0;
        profile.has_window = true;
        profile.window = {{-w, -w}, {w, -w}, {w, w}, {-w, w}};
    }
    if (stages & 128) {
        profile.dwell_limit = settings.byte() / 10.0;
        profile.dwell_radius = settings.byte();
    }
    if (!profile.mute.empty() || profile.has_window) {
        // The zones held for the beam: a scanner rating, a lag and a margin of their own.
        const uint8_t beam = settings.byte();
        const uint32_t ratings[4] = {0, 20000, 30000, 60000};
        profile.zone_scanner = ratings[beam & 3];
        profile.zone_lag = ((beam >> 2) & 3) * 100.0;
        profile.zone_margin = ((beam >> 4) & 3) * 0.01;
    }
    const std::string input(reinterpret_cast<const char *>(data) + settings.at, size - settings.at);
    std::string output;
    const bool complete = filter_text(profile, input, &output);

    const std::vector<std::string> input_lines = lines_of(input);
    const bool too_long =
        std::any_of(input_lines.begin(), input_lines.end(),
                    [](const std::string &line) { return line.size() > stream_line_length_limit; });
    if (!any_stage_is_on(profile)) {
        // A copy, up to a line too long for the stream.
        FUZZ_CHECK(complete == !too_long);
        FUZZ_CHECK(complete ? output == input : input.compare(0, output.size(), output) == 0);
        return 0;
    }
    FUZZ_CHECK(!too_long || !complete);
    const double max = profile.dac_max;
    std::vector<rectangle> mute;
    std::vector<triangle> mute_triangles;
    for (const field_polygon &polygon : profile.mute) {
        if (polygon.size() == 3) {
            triangle t;
            for (size_t i = 0; i < 3; ++i) {
                t.x[i] = (polygon[i].u + 1) / 2 * max;
                t.y[i] = (polygon[i].v + 1) / 2 * max;
            }
            mute_triangles.push_back(t);
        } else {
            mute.push_back(units_of(polygon, max));
        }
    }
    const rectangle window =
        profile.has_window ? units_of(profile.window, max) : rectangle{0, 0, max, max};
    const std::vector<std::string> in_lines = lines_of(input);
    size_t next_input = 0;
    bool have_before = false;
    out_sample before{};
    for (const std::string &line : lines_of(output)) {
        out_sample s;
        char end = 0;
        if (line.rfind("s=", 0) == 0 &&
            std::sscanf(line.c_str(), "s=%ld,%ld,%ld,%ld,%ld,%ld%c", &s.x, &s.y, &s.a, &s.b, &s.c,
                        &s.d, &end) == 7 &&
            end == '\n') {
            // Converter units, exact as doubles.
            const double x = static_cast<double>(s.x), y = static_cast<double>(s.y);
            FUZZ_CHECK(x >= 0 && x <= max && y >= 0 && y <= max);
            if (s.lit()) {
                FUZZ_CHECK(
                    holds({window.x0 - 1e-6, window.y0 - 1e-6, window.x1 + 1e-6, window.y1 + 1e-6},
                          x, y));
                for (const rectangle &zone : mute) {
                    FUZZ_CHECK(!holds(zone, x, y));
                }
                for (const triangle &zone : mute_triangles) {
                    FUZZ_CHECK(!triangle_holds(zone, x, y));
                }
            }
            if (have_before) {
                if (s.lit() || before.lit()) {
                    const double before_x = static_cast<double>(before.x);
                    const double before_y = static_cast<double>(before.y);
                    for (const rectangle &zone : mute) {
                        FUZZ_CHECK(!segment_meets(zone, before_x, before_y, x, y));
                    }
                    for (const triangle &zone : mute_triangles) {
                        FUZZ_CHECK(!segment_meets_triangle(zone, before_x, before_y, x, y));
                    }
                }
                if (profile.max_step != 0) {
                    FUZZ_CHECK(std::labs(s.x - before.x) <= long(profile.max_step));
                    FUZZ_CHECK(std::labs(s.y - before.y) <= long(profile.max_step));
                }
            }
            before = s;
            have_before = true;
            continue;
        }
        // Any other line is the next input line that is not a sample line (a last line
        // without newline may have gained one).
        while (next_input < in_lines.size() && in_lines[next_input].rfind("s=", 0) == 0) {
            ++next_input;
        }
        FUZZ_CHECK(next_input < in_lines.size());
        const std::string &expected = in_lines[next_input++];
        FUZZ_CHECK(line == expected || (next_input == in_lines.size() && line == expected + "\n"));
    }
    return 0;
}
