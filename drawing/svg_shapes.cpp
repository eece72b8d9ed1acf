/*
 * Turns a shape element's attributes into move, line, arc and close segments appended to the
 * caller's vector. shape_outline picks a reader by element name; the readers take lengths through
 * read_lengths and parse_length, check them, and write afterwards, so a rejected rect, ellipse,
 * line or point list leaves the vector as it was. Path data is the exception: its parser writes
 * straight into the vector and can leave a usable beginning behind. Problems travel in
 * shape_problem, whose message may be set even when the call succeeds.
 */
#include "svg_shapes.h"

#include "svg_numbers.h"
#include "svg_style.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace glintraven_draw {

namespace {

struct outline_builder {
    std::vector<path_segment> *segments;
    void move(double x, double y) const { segments->push_back({path_op::move, {x, y}, {}, {}}); }
    void line(double x, double y) const { segments->push_back({path_op::line, {x, y}, {}, {}}); }
    // Made for quarter turns of an unrotated ellipse: the fixed 0, false and true mean no
    // rotation, the short way round and one turning direction, which suits outlines traced right,
    // down, left, up with y pointing down.
    void arc(double rx, double ry, double x, double y) const {
        segments->push_back({path_op::arc, {x, y}, {}, {}, rx, ry, 0, false, true});
    }
    void close() const { segments->push_back({path_op::close, {}, {}, {}}); }
};

// Reads the lengths named into their values, which keep their defaults when absent.
bool read_lengths(const attribute_lookup &attribute,
                  std::initializer_list<std::pair<const char *, double *>> lengths,
                  shape_problem *problem) {
    // Stops at the first bad length; values before it are already written, so callers give up
    // their locals on false.
    for (const auto &[name, value] : lengths) {
        std::optional<std::string_view> text = attribute(name);
        if (text && !parse_length(*text, value)) {
            problem->message =
                std::string("bad length ") + name + "=\"" + std::string(text->substr(0, 80)) + "\"";
            return false;
        }
    }
    return true;
}

bool path_outline(const attribute_lookup &attribute, size_t segment_room,
                  std::vector<path_segment> *segments, shape_problem *problem) {
    std::string_view d = attribute("d").value_or("");
    // The vector may hold earlier shapes, so progress is measured against its size on entry, not
    // against zero.
    const size_t before = segments->size();
    path_parse_error error;
    if (parse_path_data(d, segment_room, segments, &error)) {
        return true;
    }
    // This case is told apart by its text alone, so the string has to stay equal to the parser's.
    if (error.message == "too many path segments") {
        problem->too_many_segments = true;
        problem->message = "the drawing has more than 1000000 segments";
        return false;
    }
    problem->message = "bad path data at character " + std::to_string(error.position + 1) + ": " +
                       error.message + entity_hint(d);
    // SVG draws a path up to its last good segment; one whose first command is bad is
    // an error of the document.
    problem->partial = segments->size() > before;
    // True still comes with a message here: a caller that ignores partial would take a cut-off
    // path for a whole one.
    return problem->partial;
}

bool rect_outline(const attribute_lookup &attribute, const outline_builder &out,
                  shape_problem *problem) {
    // A radius below 0 means not given, which differs from an explicit 0: rx="0" alone makes ry 0
    // too and gives square corners.
    double x = 0, y = 0, w = 0, h = 0, rx = -1, ry = -1;
    if (!read_lengths(
            attribute,
            {{"x", &x}, {"y", &y}, {"width", &w}, {"height", &h}, {"rx", &rx}, {"ry", &ry}},
            problem)) {
        return false;
    }
    if (w < 0 || h < 0) {
        problem->message = "a rect with a negative width or height";
        return false;
    }
    if (w == 0 || h == 0) {
        return true;
    }
    // A lone radius is copied to the other before the limits apply. With width 100, height 40 and
    // rx 30, ry becomes 30 and is then cut to 20 while rx stays 30, so the corners are elliptical.
    if (rx < 0 && ry < 0) {
        rx = ry = 0;
    } else if (rx < 0) {
        rx = ry;
    } else if (ry < 0) {
        ry = rx;
    }
    rx = std::min(rx, w / 2);
    ry = std::min(ry, h / 2);
    if (rx == 0 || ry == 0) {
        out.move(x, y);
        out.line(x + w, y);
        out.line(x + w, y + h);
        out.line(x, y + h);
    } else {
        out.move(x + rx, y);
        out.line(x + w - rx, y);
        out.arc(rx, ry, x + w, y + ry);
        out.line(x + w, y + h - ry);
        out.arc(rx, ry, x + w - rx, y + h);
        out.line(x + rx, y + h);
        out.arc(rx, ry, x, y + h - ry);
        out.line(x, y + ry);
        out.arc(rx, ry, x + rx, y);
    }
    out.close();
    return true;
}

bool ellipse_outline(std::string_view name, const attribute_lookup &attribute,
                     const outline_builder &out, shape_problem *problem) {
    double cx = 0, cy = 0, rx = 0, ry = 0;
    if (!read_lengths(attribute, {{"cx", &cx}, {"cy", &cy}}, problem)) {
        return false;
    }
    if (name == "circle") {
        if (!read_lengths(attribute, {{"r", &rx}}, problem)) {
            return false;
        }
        ry = rx;
    } else if (!read_lengths(attribute, {{"rx", &rx}, {"ry", &ry}}, problem)) {
        return false;
    }
    if (rx < 0 || ry < 0) {
        problem->message = "a negative radius";
        return false;
    }
    if (rx == 0 || ry == 0) {
        return true;
    }
    // Goes round in quarters from the rightmost point, since an SVG arc that ends where it starts
    // draws nothing. With centre (50,50) and radius 10: (60,50), (50,60), (40,50), (50,40),
    // (60,50).
    out.move(cx + rx, cy);
    out.arc(rx, ry, cx, cy + ry);
    out.arc(rx, ry, cx - rx, cy);
    out.arc(rx, ry, cx, cy - ry);
    out.arc(rx, ry, cx + rx, cy);
    out.close();
    return true;
}

bool points_outline(std::string_view name, const attribute_lookup &attribute, size_t segment_room,
                    const outline_builder &out, shape_problem *problem) {
    std::string_view points = attribute("points").value_or("");
    svg_cursor cursor{points, 0};
    svg_skip_space(&cursor);
    std::vector<double> values;
    while (!svg_at_end(cursor)) {
        double value;
        if (svg_read_number(&cursor, &value) != svg_number_result::read) {
            problem->message = "bad points at character " + std::to_string(cursor.position + 1) +
                               entity_hint(points);
            return false;
        }
        // Checked before the value is stored, so a very long list stops here instead of filling
        // memory.
        if (values.size() >= 2 * segment_room + 2) {
            problem->too_many_segments = true;
            problem->message = "the drawing has more than 1000000 segments";
            return false;
        }
        values.push_back(value);
        svg_skip_comma_space(&cursor);
    }
    // An odd number of values: the last one is left out, as SVG renders it.
    for (size_t i = 0; i + 1 < values.size(); i += 2) {
        if (i == 0) {
            out.move(values[0], values[1]);
        } else {
            out.line(values[i], values[i + 1]);
        }
    }
    // One point gives a lone move with nothing to close, hence at least four numbers.
    if (name == "polygon" && values.size() >= 4) {
        out.close();
    }
    return true;
}
} // namespace

// Looks for an ampersand, at least one name character and a semicolon: "&ns1;" gives the hint, "a
// & b" does not, and the search goes on from the next ampersand.
std::string entity_hint(std::string_view text) {
    // The parser leaves a reference to an entity the document does not declare as written.
    for (size_t amp = text.find('&'); amp != std::string_view::npos;
         amp = text.find('&', amp + 1)) {
        size_t end = amp + 1;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) ||
                                     text[end] == '_' || text[end] == '-' || text[end] == '.')) {
            ++end;
        }
        if (end > amp + 1 && end < text.size() && text[end] == ';') {
            return " (a reference to an entity the document does not declare)";
        }
    }
    return "";
}

// *value is written on success alone. "25.4mm" is split into 25.4 and the factor 96 / 25.4, giving
// 96 user units, the length of an inch.
bool parse_length(std::string_view text, double *value) {
    text = trim_space(text);
    // pt divides by 72.0 because integer division would give 1 instead of 1.333.
    static const std::pair<std::string_view, double> units[] = {
        {"px", 1}, {"mm", 96 / 25.4}, {"cm", 96 / 2.54}, {"in", 96}, {"pt", 96 / 72.0}, {"pc", 16}};
    double scale = 1;
    for (const auto &[unit, factor] : units) {
        if (text.size() > unit.size() && text.substr(text.size() - unit.size()) == unit) {
            text.remove_suffix(unit.size());
            scale = factor;
            break;
        }
    }
    double number;
    if (!svg_parse_single_number(text, &number)) {
        return false;
    }
    *value = number * scale;
    return true;
}

bool is_shape_element(std::string_view name) {
    return name == "path" || name == "rect" || name == "circle" || name == "ellipse" ||
           name == "line" || name == "polyline" || name == "polygon";
}

// *problem is cleared first, so one object can serve many calls. A name not tested here falls
// through to points_outline, so ask is_shape_element beforehand; both lists of names have to stay
// in step.
bool shape_outline(std::string_view name, const attribute_lookup &attribute, size_t segment_room,
                   std::vector<path_segment> *segments, shape_problem *problem) {
    *problem = {};
    const outline_builder out{segments};
    if (name == "path") {
        return path_outline(attribute, segment_room, segments, problem);
    }
    if (name == "rect") {
        return rect_outline(attribute, out, problem);
    }
    if (name == "circle" || name == "ellipse") {
        return ellipse_outline(name, attribute, out, problem);
    }
    if (name == "line") {
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        if (!read_lengths(attribute, {{"x1", &x1}, {"y1", &y1}, {"x2", &x2}, {"y2", &y2}},
                          problem)) {
            return false;
        }
        out.move(x1, y1);
        out.line(x2, y2);
        return true;
    }
    return points_outline(name, attribute, segment_room, out, problem);
}

} // namespace glintraven_draw
