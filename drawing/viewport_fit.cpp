/*
 * Reads the SVG attributes that place a drawing (transform lists, viewBox and preserveAspectRatio)
 * and builds the affine maps that carry user units into a viewport and a viewport into the 0..1
 * field. The parsers walk a cursor over the text and build their result in locals, so on failure
 * they set the message, return false and leave the output as it was. The box and ratio they
 * produce feed view_box_map, which relies on the box having a positive size.
 */
#include "viewport_fit.h"

#include "svg_numbers.h"

#include <algorithm>
#include <numbers>

namespace glintraven_draw {

namespace {
// Letters alone make up a name, so a scan stops at the '(' of a transform function or at the space
// between two keywords.
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Reads up to `most` numbers inside the parentheses of a transform function.
bool read_arguments(svg_cursor *cursor, double *values, int most, int *count,
                    std::string *message) {
    *count = 0;
    // The cursor must stand just past the '('; on success it is left just past the ')'. Empty
    // parentheses succeed with a count of 0, which the caller's check of the count then rejects.
    svg_skip_space(cursor);
    while (!svg_at_end(*cursor) && cursor->text[cursor->position] != ')') {
        // Checked before each read, so a seventh number is refused instead of being written past
        // the end of the caller's array.
        if (*count == most) {
            *message = "too many numbers in a transform";
            return false;
        }
        switch (svg_read_number(cursor, &values[*count])) {
        case svg_number_result::read:
            break;
        case svg_number_result::absurd:
            *message = "number out of range in a transform";
            return false;
        case svg_number_result::none:
            *message = "expected a number in a transform";
            return false;
        }
        ++*count;
        svg_skip_comma_space(cursor);
    }
    if (svg_at_end(*cursor)) {
        *message = "a transform lacks its ')'";
        return false;
    }
    ++cursor->position;
    return true;
}

double radians(double degrees) {
    // Whole turns are dropped before the conversion, which keeps the argument of the trigonometric
    // functions small: 450 degrees becomes 90, and -450 becomes -90.
    return std::fmod(degrees, 360.0) * std::numbers::pi / 180.0;
}
} // namespace

bool parse_transform_list(std::string_view text, affine_map *map, std::string *message) {
    svg_cursor cursor{text, 0};
    // An empty list returns this default map. The translate, scale and skew branches also set only
    // some entries of a default map, so they depend on the default being the identity.
    affine_map result;
    svg_skip_comma_space(&cursor);
    while (!svg_at_end(cursor)) {
        size_t start = cursor.position;
        while (!svg_at_end(cursor) && is_name_char(cursor.text[cursor.position])) {
            ++cursor.position;
        }
        std::string_view name = text.substr(start, cursor.position - start);
        svg_skip_space(&cursor);
        if (svg_at_end(cursor) || cursor.text[cursor.position] != '(') {
            *message = "expected a transform function";
            return false;
        }
        ++cursor.position;
        double v[6];
        int n = 0;
        if (!read_arguments(&cursor, v, 6, &n, message)) {
            return false;
        }
        affine_map step;
        bool valid = true;
        if (name == "matrix") {
            valid = n == 6;
            step = {v[0], v[1], v[2], v[3], v[4], v[5]};
        } else if (name == "translate") {
            valid = n == 1 || n == 2;
            step.e = v[0];
            step.f = n == 2 ? v[1] : 0;
        } else if (name == "scale") {
            valid = n == 1 || n == 2;
            step.a = v[0];
            step.d = n == 2 ? v[1] : v[0];
        } else if (name == "rotate") {
            valid = n == 1 || n == 3;
            double angle = radians(v[0]);
            affine_map turn{
                std::cos(angle), std::sin(angle), -std::sin(angle), std::cos(angle), 0, 0};
            if (n == 3) {
                affine_map there{1, 0, 0, 1, v[1], v[2]};
                affine_map back{1, 0, 0, 1, -v[1], -v[2]};
                // Rotation about a point: compose applies its second map first, so the centre is
                // moved to the origin, the turn is made there, and the centre is moved back.
                step = compose(there, compose(turn, back));
            } else {
                step = turn;
            }
        } else if (name == "skewX") {
            valid = n == 1;
            step.c = std::tan(radians(v[0]));
        } else if (name == "skewY") {
            valid = n == 1;
            step.b = std::tan(radians(v[0]));
        } else {
            *message = "unknown transform \"" + std::string(name) + "\"";
            return false;
        }
        if (!valid) {
            *message = "wrong number of values for " + std::string(name);
            return false;
        }
        // Each step goes on the right, so the last function written acts on a point first:
        // "translate(10) scale(2)" takes x = 3 to 6 and then to 16.
        result = compose(result, step);
        svg_skip_comma_space(&cursor);
    }
    *map = result;
    return true;
}

bool parse_view_box(std::string_view text, view_box *box, std::string *message) {
    svg_cursor cursor{text, 0};
    double v[4];
    svg_skip_space(&cursor);
    for (double &value : v) {
        if (svg_read_number(&cursor, &value) != svg_number_result::read) {
            *message = "bad viewBox \"" + std::string(text.substr(0, 80)) + "\"";
            return false;
        }
        svg_skip_comma_space(&cursor);
    }
    // Text after the fourth number is refused, and so is a width or height that is not positive,
    // since view_box_map divides by both.
    if (!svg_at_end(cursor) || v[2] <= 0 || v[3] <= 0) {
        *message = "bad viewBox \"" + std::string(text.substr(0, 80)) + "\"";
        return false;
    }
    *box = {v[0], v[1], v[2], v[3]};
    return true;
}

bool parse_aspect_ratio(std::string_view text, aspect_ratio *ratio, std::string *message) {
    svg_cursor cursor{text, 0};
    // Returns the next run of letters, or an empty view at the end of the text or before any other
    // character. Empty text therefore fails as a bad alignment, while an empty second word simply
    // leaves the default fit.
    auto word = [&cursor]() {
        svg_skip_space(&cursor);
        size_t start = cursor.position;
        while (!svg_at_end(cursor) && is_name_char(cursor.text[cursor.position])) {
            ++cursor.position;
        }
        return cursor.text.substr(start, cursor.position - start);
    };
    aspect_ratio result;
    std::string_view align = word();
    // The keyword is accepted and has no effect on the result.
    if (align == "defer") {
        align = word();
    }
    if (align == "none") {
        result.none = true;
    } else if (align.size() == 8 && align[0] == 'x' && align[4] == 'Y') {
        // Min, Mid and Max become 0, 1 and 2, the number of halves of the spare room that
        // view_box_map puts before the content. "xMidYMax" gives align_x 1 and align_y 2.
        auto axis = [](std::string_view part) {
            return part == "Min" ? 0 : part == "Mid" ? 1 : part == "Max" ? 2 : -1;
        };
        result.align_x = axis(align.substr(1, 3));
        result.align_y = axis(align.substr(5, 3));
        if (result.align_x < 0 || result.align_y < 0) {
            *message = "bad preserveAspectRatio \"" + std::string(text.substr(0, 80)) + "\"";
            return false;
        }
    } else {
        *message = "bad preserveAspectRatio \"" + std::string(text.substr(0, 80)) + "\"";
        return false;
    }
    std::string_view fit = word();
    if (fit == "slice") {
        result.slice = true;
    } else if (!fit.empty() && fit != "meet") {
        *message = "bad preserveAspectRatio \"" + std::string(text.substr(0, 80)) + "\"";
        return false;
    }
    svg_skip_space(&cursor);
    if (!svg_at_end(cursor)) {
        *message = "bad preserveAspectRatio \"" + std::string(text.substr(0, 80)) + "\"";
        return false;
    }
    *ratio = result;
    return true;
}

affine_map view_box_map(const view_box &box, const aspect_ratio &ratio, double width,
                        double height) {
    double sx = width / box.width;
    double sy = height / box.height;
    if (ratio.none) {
        // The two axes scale independently and fill the viewport exactly, so alignment and slice
        // play no part.
        return {sx, 0, 0, sy, -box.x * sx, -box.y * sy};
    }
    // The smaller scale fits the whole box inside; the larger covers the viewport. A 100 by 50 box
    // in a 200 by 200 viewport gives 2 and 4: the fit leaves 100 spare in y, so Mid shifts by 50,
    // while slice overshoots by 200 in x and Mid shifts by -100.
    double s = ratio.slice ? std::max(sx, sy) : std::min(sx, sy);
    double tx = -box.x * s + (width - box.width * s) * ratio.align_x / 2.0;
    double ty = -box.y * s + (height - box.height * s) * ratio.align_y / 2.0;
    return {s, 0, 0, s, tx, ty};
}

affine_map field_map(double width, double height, double margin, point2 *low, point2 *high) {
    double room = 1 - 2 * margin;
    // The longer side fills the room and the shorter is centred, so at least one side must be
    // positive. For 200 by 100 with margin 0.05, s is 0.0045 and the result spans 0.05 to 0.95
    // across and 0.275 to 0.725 upwards; viewport y = 0 lands at 0.725.
    double s = room / std::max(width, height);
    double left = margin + (room - s * width) / 2;
    double bottom = margin + (room - s * height) / 2;
    *low = {left, bottom};
    *high = {left + s * width, bottom + s * height};
    // y downwards in the viewport, upwards in the field.
    return {s, 0, 0, -s, left, bottom + s * height};
}

} // namespace glintraven_draw
