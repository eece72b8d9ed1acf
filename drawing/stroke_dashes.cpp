/*
 * Turns a dash list into numbers, then walks a polyline with them, laying dash and gap lengths end
 * to end. The parser hands over either an empty pattern or an even count of lengths with a
 * positive sum, and the cutter needs the latter: the parity of the index tells dash from gap, and
 * the sum is a divisor. What is left of the current entry carries over from one line segment to
 * the next, so a dash can bend round vertices.
 */
#include "stroke_dashes.h"

#include "svg_numbers.h"

#include <cmath>

namespace glintraven_draw {

void parse_dash_array(std::string_view text, std::vector<double> *pattern) {
    pattern->clear();
    svg_cursor cursor{text, 0};
    svg_skip_space(&cursor);
    double total = 0;
    while (!svg_at_end(cursor)) {
        double value;
        if (svg_read_number(&cursor, &value) != svg_number_result::read || value < 0) {
            pattern->clear();
            return;
        }
        // Absolute units scale as lengths do; px and no unit are the user unit.
        if (text.substr(cursor.position, 2) == "px") {
            cursor.position += 2;
        }
        if (!svg_at_end(cursor) && text[cursor.position] != ',' && text[cursor.position] != ' ' &&
            text[cursor.position] != '\t' && text[cursor.position] != '\n' &&
            text[cursor.position] != '\r') {
            pattern->clear();
            return;
        }
        pattern->push_back(value);
        total += value;
        svg_skip_comma_space(&cursor);
    }
    if (!(total > 0)) {
        pattern->clear();
        return;
    }
    // An even count keeps the dashes at even indices on every lap: 5 3 2 becomes 5 3 2 5 3 2.
    if (pattern->size() % 2 == 1) {
        const size_t n = pattern->size();
        for (size_t i = 0; i < n; ++i) {
            pattern->push_back((*pattern)[i]);
        }
    }
}

bool append_dashes(const stroke &line, const std::vector<double> &pattern, double offset,
                   size_t piece_limit, std::vector<stroke> *out) {
    double period = 0;
    for (double length : pattern) {
        period += length;
    }
    // Where the line's start falls in the pattern.
    size_t index = 0;
    // With pattern 5 3, offset 7 falls 2 into the gap and leaves 1 of it; offset -2 wraps to 6,
    // which is 1 into the gap.
    double phase = std::fmod(offset, period);
    if (phase < 0) {
        phase += period;
    }
    while (phase >= pattern[index]) {
        phase -= pattern[index];
        index = (index + 1) % pattern.size();
        // Landing exactly on a zero-length entry stops here, so that the walk starts with that
        // entry.
        if (pattern[index] == 0 && phase == 0) {
            break;
        }
    }
    double left = pattern[index] - phase; // of the current dash or gap
    bool on = index % 2 == 0;
    size_t pieces = 0;
    const size_t first = out->size();
    stroke dash{{}, false, line.level};
    // Stores the dash before checking the limit, so false means the one just stored is the one too
    // many, and the caller pops it. A lone point, as a zero-length dash leaves, is dropped
    // uncounted.
    auto finish = [&]() {
        if (dash.points.size() >= 2) {
            out->push_back(dash);
            ++pieces;
        }
        dash.points.clear();
        return pieces <= piece_limit;
    };
    if (on) {
        dash.points.push_back(line.points.front());
    }
    for (size_t i = 1; i < line.points.size(); ++i) {
        point2 a = line.points[i - 1];
        const point2 b = line.points[i];
        double length = distance(a, b);
        while (length >= left) {
            const double t = left / length;
            // A cut within rounding of the vertex is the vertex.
            const point2 cut =
                length - left <= 1e-12 ? b : point2{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
            if (on) {
                if (!(cut == dash.points.back())) {
                    dash.points.push_back(cut);
                }
                if (!finish()) {
                    out->pop_back();
                    return false;
                }
            }
            length -= left;
            a = cut;
            index = (index + 1) % pattern.size();
            left = pattern[index];
            on = !on;
            if (on) {
                dash.points.push_back(a);
            }
            // A zero-length entry reached at the vertex is left for the next segment to use up.
            if (left == 0 && length == 0) {
                break;
            }
        }
        left -= length;
        if (on && !(b == dash.points.back())) {
            dash.points.push_back(b);
        }
    }
    if (on && !finish()) {
        out->pop_back();
        return false;
    }
    // Around a closed line, a dash lit across its start is one dash: its part at the end
    // runs on into its part at the start.
    if (line.closed && out->size() >= first + 2) {
        stroke &head = (*out)[first];
        const stroke &tail = out->back();
        if (head.points.front() == line.points.front() &&
            tail.points.back() == line.points.back()) {
            // Both parts hold the seam point, so the head's first point is skipped. The two have
            // already counted separately against piece_limit.
            std::vector<point2> joined = tail.points;
            joined.insert(joined.end(), head.points.begin() + 1, head.points.end());
            head.points = std::move(joined);
            out->pop_back();
        }
    }
    return true;
}

} // namespace glintraven_draw
