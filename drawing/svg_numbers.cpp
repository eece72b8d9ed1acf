/*
 * Reads numbers out of attribute text through a cursor that the caller keeps and a successful read
 * moves on. The reader first marks the extent of a number by hand, following the grammar, and only
 * then has std::from_chars convert exactly that span, so words such as "inf" or "nan" never reach
 * the conversion. A refused read leaves both the cursor and the value untouched.
 */
#include "svg_numbers.h"

#include <charconv>
#include <cmath>
#include <string>

namespace glintraven_draw {

namespace {
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
} // namespace

bool svg_at_end(const svg_cursor &cursor) {
    return cursor.position >= cursor.text.size();
}

void svg_skip_space(svg_cursor *cursor) {
    while (!svg_at_end(*cursor) && is_space(cursor->text[cursor->position])) {
        ++cursor->position;
    }
}

// A second comma stays in place, so in "1,,2" the next read finds no number.
void svg_skip_comma_space(svg_cursor *cursor) {
    svg_skip_space(cursor);
    if (!svg_at_end(*cursor) && cursor->text[cursor->position] == ',') {
        ++cursor->position;
        svg_skip_space(cursor);
    }
}

svg_number_result svg_read_number(svg_cursor *cursor, double *value) {
    const std::string_view text = cursor->text;
    size_t at = cursor->position;
    const size_t start = at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        ++at;
    }
    const size_t mantissa = at;
    while (at < text.size() && is_digit(text[at])) {
        ++at;
    }
    // Digits on one side of the point are enough: "5." and ".5" are numbers, "." and "-" are not.
    // A second point ends the number, so "1.5.5" reads as 1.5 and then .5.
    bool digits = at > mantissa;
    if (at < text.size() && text[at] == '.') {
        size_t fraction = ++at;
        while (at < text.size() && is_digit(text[at])) {
            ++at;
        }
        digits = digits || at > fraction;
    }
    if (!digits) {
        return svg_number_result::none;
    }
    // An exponent only when digits follow it: "1e" is the number 1 and then an 'e'.
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        size_t exponent = at + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) {
            ++exponent;
        }
        if (exponent < text.size() && is_digit(text[exponent])) {
            at = exponent;
            while (at < text.size() && is_digit(text[at])) {
                ++at;
            }
        }
    }
    // from_chars takes no leading '+'.
    size_t from = text[start] == '+' ? start + 1 : start;
    double number = 0;
    auto [end, error] = std::from_chars(text.data() + from, text.data() + at, number);
    if (error == std::errc::result_out_of_range) {
        // Underflow to zero is harmless; overflow is absurd.
        std::string digits_only(text.substr(from, at - from));
        // The error code is the same for both directions, so the sign of the exponent decides:
        // "1e-400" reads as 0, "1e400" is refused.
        size_t e = digits_only.find_first_of("eE");
        if (e != std::string::npos && digits_only.size() > e + 1 && digits_only[e + 1] == '-') {
            *value = 0;
            cursor->position = at;
            return svg_number_result::read;
        }
        return svg_number_result::absurd;
    }
    // The limit itself passes: 1e9 is read, 1000000001 is absurd.
    if (error != std::errc() || end != text.data() + at || !std::isfinite(number) ||
        std::fabs(number) > svg_number_limit) {
        return svg_number_result::absurd;
    }
    *value = number;
    cursor->position = at;
    return svg_number_result::read;
}

// *value may be written even when the result is false: "5px" stores 5 and then fails on the text
// after it.
bool svg_parse_single_number(std::string_view text, double *value) {
    svg_cursor cursor{text, 0};
    svg_skip_space(&cursor);
    if (svg_read_number(&cursor, value) != svg_number_result::read) {
        return false;
    }
    svg_skip_space(&cursor);
    return svg_at_end(cursor);
}

} // namespace glintraven_draw
