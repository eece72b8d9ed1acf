#pragma once
// The number and separator grammar shared by SVG's attribute micro-syntaxes (path data,
// transform lists, point lists, lengths): sign, digits, an optional fraction and an
// optional exponent, read without the C locale.
//
// Numbers are bounded: a magnitude above svg_number_limit is refused as absurd, so that
// later arithmetic on coordinates stays finite.
#include <string_view>

namespace glintraven_draw {

constexpr double svg_number_limit = 1e9;

// A cursor over an attribute's text.
struct svg_cursor {
    std::string_view text;
    size_t position = 0;
};

bool svg_at_end(const svg_cursor &cursor);
void svg_skip_space(svg_cursor *cursor);
// Skips white space, at most one comma, and white space again.
void svg_skip_comma_space(svg_cursor *cursor);

enum class svg_number_result { read, none, absurd };

// Reads one number at the cursor (no space skipped first) into *value and advances past
// it. `none` when the cursor is not at a number, `absurd` when the number is out of
// bounds; the cursor is then left at its start.
svg_number_result svg_read_number(svg_cursor *cursor, double *value);

// Reads one whole number of the text: optional space, the number, optional space, nothing
// else. False when the text is anything else or the number is absurd.
bool svg_parse_single_number(std::string_view text, double *value);

} // namespace glintraven_draw
