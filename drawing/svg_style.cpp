/*
 * Works out how an element is painted from its style text. read_style_sheet cuts CSS into rules
 * and shared declaration blocks, selector_matches tests a rule's selector against an element, and
 * compute_style folds the values a lookup supplies into a copy of the parent's style, so parents
 * have to be computed before their children. Colours are reduced to one number from 0 to 255, the
 * largest of red, green and blue. Selectors that cannot be read are noted as skipped and do not
 * stop the reading.
 */
#include "svg_style.h"

#include "stroke_dashes.h"
#include "svg_numbers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace glintraven_draw {

namespace {
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Folds A to Z alone, whatever the locale. The sizes have to be compared first, since std::equal
// reads as many characters from b as a has.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// CSS's named colours as 0xrrggbb.
constexpr std::pair<std::string_view, uint32_t> named_colours[] = {
    {"aliceblue", 0xf0f8ff},
    {"antiquewhite", 0xfaebd7},
    {"aqua", 0x00ffff},
    {"aquamarine", 0x7fffd4},
    {"azure", 0xf0ffff},
    {"beige", 0xf5f5dc},
    {"bisque", 0xffe4c4},
    {"black", 0x000000},
    {"blanchedalmond", 0xffebcd},
    {"blue", 0x0000ff},
    {"blueviolet", 0x8a2be2},
    {"brown", 0xa52a2a},
    {"burlywood", 0xdeb887},
    {"cadetblue", 0x5f9ea0},
    {"chartreuse", 0x7fff00},
    {"chocolate", 0xd2691e},
    {"coral", 0xff7f50},
    {"cornflowerblue", 0x6495ed},
    {"cornsilk", 0xfff8dc},
    {"crimson", 0xdc143c},
    {"cyan", 0x00ffff},
    {"darkblue", 0x00008b},
    {"darkcyan", 0x008b8b},
    {"darkgoldenrod", 0xb8860b},
    {"darkgray", 0xa9a9a9},
    {"darkgreen", 0x006400},
    {"darkgrey", 0xa9a9a9},
    {"darkkhaki", 0xbdb76b},
    {"darkmagenta", 0x8b008b},
    {"darkolivegreen", 0x556b2f},
    {"darkorange", 0xff8c00},
    {"darkorchid", 0x9932cc},
    {"darkred", 0x8b0000},
    {"darksalmon", 0xe9967a},
    {"darkseagreen", 0x8fbc8f},
    {"darkslateblue", 0x483d8b},
    {"darkslategray", 0x2f4f4f},
    {"darkslategrey", 0x2f4f4f},
    {"darkturquoise", 0x00ced1},
    {"darkviolet", 0x9400d3},
    {"deeppink", 0xff1493},
    {"deepskyblue", 0x00bfff},
    {"dimgray", 0x696969},
    {"dimgrey", 0x696969},
    {"dodgerblue", 0x1e90ff},
    {"firebrick", 0xb22222},
    {"floralwhite", 0xfffaf0},
    {"forestgreen", 0x228b22},
    {"fuchsia", 0xff00ff},
    {"gainsboro", 0xdcdcdc},
    {"ghostwhite", 0xf8f8ff},
    {"gold", 0xffd700},
    {"goldenrod", 0xdaa520},
    {"gray", 0x808080},
    {"green", 0x008000},
    {"greenyellow", 0xadff2f},
    {"grey", 0x808080},
    {"honeydew", 0xf0fff0},
    {"hotpink", 0xff69b4},
    {"indianred", 0xcd5c5c},
    {"indigo", 0x4b0082},
    {"ivory", 0xfffff0},
    {"khaki", 0xf0e68c},
    {"lavender", 0xe6e6fa},
    {"lavenderblush", 0xfff0f5},
    {"lawngreen", 0x7cfc00},
    {"lemonchiffon", 0xfffacd},
    {"lightblue", 0xadd8e6},
    {"lightcoral", 0xf08080},
    {"lightcyan", 0xe0ffff},
    {"lightgoldenrodyellow", 0xfafad2},
    {"lightgray", 0xd3d3d3},
    {"lightgreen", 0x90ee90},
    {"lightgrey", 0xd3d3d3},
    {"lightpink", 0xffb6c1},
    {"lightsalmon", 0xffa07a},
    {"lightseagreen", 0x20b2aa},
    {"lightskyblue", 0x87cefa},
    {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xb0c4de},
    {"lightyellow", 0xffffe0},
    {"lime", 0x00ff00},
    {"limegreen", 0x32cd32},
    {"linen", 0xfaf0e6},
    {"magenta", 0xff00ff},
    {"maroon", 0x800000},
    {"mediumaquamarine", 0x66cdaa},
    {"mediumblue", 0x0000cd},
    {"mediumorchid", 0xba55d3},
    {"mediumpurple", 0x9370db},
    {"mediumseagreen", 0x3cb371},
    {"mediumslateblue", 0x7b68ee},
    {"mediumspringgreen", 0x00fa9a},
    {"mediumturquoise", 0x48d1cc},
    {"mediumvioletred", 0xc71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xf5fffa},
    {"mistyrose", 0xffe4e1},
    {"moccasin", 0xffe4b5},
    {"navajowhite", 0xffdead},
    {"navy", 0x000080},
    {"oldlace", 0xfdf5e6},
    {"olive", 0x808000},
    {"olivedrab", 0x6b8e23},
    {"orange", 0xffa500},
    {"orangered", 0xff4500},
    {"orchid", 0xda70d6},
    {"palegoldenrod", 0xeee8aa},
    {"palegreen", 0x98fb98},
    {"paleturquoise", 0xafeeee},
    {"palevioletred", 0xdb7093},
    {"papayawhip", 0xffefd5},
    {"peachpuff", 0xffdab9},
    {"peru", 0xcd853f},
    {"pink", 0xffc0cb},
    {"plum", 0xdda0dd},
    {"powderblue", 0xb0e0e6},
    {"purple", 0x800080},
    {"rebeccapurple", 0x663399},
    {"red", 0xff0000},
    {"rosybrown", 0xbc8f8f},
    {"royalblue", 0x4169e1},
    {"saddlebrown", 0x8b4513},
    {"salmon", 0xfa8072},
    {"sandybrown", 0xf4a460},
    {"seagreen", 0x2e8b57},
    {"seashell", 0xfff5ee},
    {"sienna", 0xa0522d},
    {"silver", 0xc0c0c0},
    {"skyblue", 0x87ceeb},
    {"slateblue", 0x6a5acd},
    {"slategray", 0x708090},
    {"slategrey", 0x708090},
    {"snow", 0xfffafa},
    {"springgreen", 0x00ff7f},
    {"steelblue", 0x4682b4},
    {"tan", 0xd2b48c},
    {"teal", 0x008080},
    {"thistle", 0xd8bfd8},
    {"tomato", 0xff6347},
    {"turquoise", 0x40e0d0},
    {"violet", 0xee82ee},
    {"wheat", 0xf5deb3},
    {"white", 0xffffff},
    {"whitesmoke", 0xf5f5f5},
    {"yellow", 0xffff00},
    {"yellowgreen", 0x9acd32},
};

// Takes the digits after # and returns the largest channel, not the packed colour. With three
// digits width is 1, so high and low are the same digit: f80 gives 255, 136 and 0, hence 255. With
// six, 336699 gives 51, 102 and 153, hence 153. Other lengths, such as eight digits with alpha,
// give nothing.
std::optional<uint32_t> hex_colour(std::string_view digits) {
    if (digits.size() != 3 && digits.size() != 6) {
        return std::nullopt;
    }
    uint32_t brightest = 0;
    const size_t width = digits.size() / 3;
    for (size_t channel = 0; channel < 3; ++channel) {
        int high = hex_digit(digits[channel * width]);
        int low = hex_digit(digits[channel * width + width - 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        brightest = std::max(brightest, static_cast<uint32_t>(high * 16 + low));
    }
    return brightest;
}

// rgb(R, G, B): three numbers, or three percentages, with commas or spaces between.
std::optional<uint32_t> functional_colour(std::string_view arguments) {
    // A percentage is scaled channel by channel, so the two forms may be mixed. 50% is 127.5;
    // rounding waits until the end and gives 128 if that is the largest.
    svg_cursor cursor{arguments, 0};
    double brightest = 0;
    svg_skip_space(&cursor);
    for (int channel = 0; channel < 3; ++channel) {
        double value;
        if (svg_read_number(&cursor, &value) != svg_number_result::read) {
            return std::nullopt;
        }
        if (!svg_at_end(cursor) && cursor.text[cursor.position] == '%') {
            value = value * 255 / 100;
            ++cursor.position;
        }
        brightest = std::max(brightest, std::clamp(value, 0.0, 255.0));
        svg_skip_comma_space(&cursor);
    }
    // Text left over, such as a fourth value for alpha, makes the whole colour unknown.
    if (!svg_at_end(cursor)) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(std::lround(brightest));
}

// Text that is not a number counts as not zero, so an unreadable opacity hides nothing; a negative
// one does hide.
bool is_zero_opacity(std::string_view text) {
    double value;
    return svg_parse_single_number(text, &value) && value <= 0;
}

// An opacity, a number or a percentage, clamped to 0..1; `fallback` when it is neither.
double opacity_value(std::string_view text, double fallback) {
    double value;
    if (!text.empty() && text.back() == '%') {
        if (!svg_parse_single_number(text.substr(0, text.size() - 1), &value)) {
            return fallback;
        }
        value /= 100;
    } else if (!svg_parse_single_number(text, &value)) {
        return fallback;
    }
    return std::clamp(value, 0.0, 1.0);
}
} // namespace

std::string_view trim_space(std::string_view text) {
    while (!text.empty() && std::strchr(" \t\r\n\f", text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::strchr(" \t\r\n\f", text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Names and values are views into text, which has to outlive them. Duplicates are kept in the
// order written. "fill: red !important; stroke" gives one entry, fill with the value red and
// important set; the second piece has no colon and is dropped.
std::vector<style_declaration> parse_declarations(std::string_view text) {
    std::vector<style_declaration> declarations;
    while (!text.empty()) {
        size_t end = text.find(';');
        std::string_view declaration = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // The first colon parts name from value, so later ones, as in a url, stay in the value.
        size_t colon = declaration.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        style_declaration d{trim_space(declaration.substr(0, colon)),
                            trim_space(declaration.substr(colon + 1)), false};
        size_t bang = d.value.rfind('!');
        if (bang != std::string_view::npos &&
            equal_ignoring_case(trim_space(d.value.substr(bang + 1)), "important")) {
            d.important = true;
            d.value = trim_space(d.value.substr(0, bang));
        }
        if (!d.name.empty()) {
            declarations.push_back(d);
        }
    }
    return declarations;
}

namespace {
// Bytes from 0x80 up are accepted so that names in UTF-8 pass whole.
bool is_ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || static_cast<unsigned char>(c) >= 0x80;
}

// The text without its comments (each one a space).
std::string without_comments(std::string_view text) {
    // The space keeps a comment's neighbours apart, so that two words with a comment between them
    // do not become one. An unclosed comment takes the rest of the text with it.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text.substr(i, 2) == "/*") {
            size_t end = text.find("*/", i + 2);
            i = end == std::string_view::npos ? text.size() : end + 2;
            out.push_back(' ');
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

// The end of the block that opens at text[open] == '{': one past its matching '}', or
// the text's end. Quoted strings are passed over whole.
size_t block_end(std::string_view text, size_t open) {
    // Counts nested braces, so an at-rule that holds whole rules is passed over in one step. The
    // scan starts on the opening brace, which brings depth to 1 before a closing one can bring it
    // back to 0. A string without its closing quote runs to the end of the text.
    int depth = 0;
    for (size_t i = open; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"' || c == '\'') {
            size_t close = text.find(c, i + 1);
            if (close == std::string_view::npos) {
                return text.size();
            }
            i = close;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return i + 1;
        }
    }
    return text.size();
}

// Reads a selector for a single element: an optional type or *, then classes and ids with nothing
// between them. rect.a.b#c gives type rect, classes a and b, id c. A space, >, : or [ after the
// first name makes it fail, so such selectors are refused rather than matched too widely. On
// failure *selector may be half filled and has to be thrown away.
bool read_selector(std::string_view text, css_selector *selector) {
    text = trim_space(text);
    size_t i = 0;
    auto ident = [&](std::string *out) {
        size_t start = i;
        while (i < text.size() && is_ident_char(text[i])) {
            ++i;
        }
        out->assign(text.substr(start, i - start));
        return i > start;
    };
    if (text.empty()) {
        return false;
    }
    // * leaves type empty, which selector_matches takes as no demand on the type.
    if (text[0] == '*') {
        ++i;
    } else if (is_ident_char(text[0])) {
        ident(&selector->type);
        selector->types = 1;
    }
    while (i < text.size()) {
        char c = text[i++];
        std::string name;
        if ((c != '.' && c != '#') || !ident(&name)) {
            return false;
        }
        if (c == '.') {
            selector->classes.push_back(name);
            ++selector->class_count;
        } else {
            if (!selector->id.empty() && selector->id != name) {
                return false; // two ids: matches nothing
            }
            selector->id = name;
            ++selector->ids;
        }
    }
    return true;
}

// The text is cut to 60 bytes before the search for duplicates, so long texts that begin alike are
// noted once. The list stops at 20 entries, which bounds what a bad sheet can add.
void note_skipped(style_sheet *sheet, std::string_view what) {
    std::string text(trim_space(what).substr(0, 60));
    for (char &c : text) {
        if (c == '\n' || c == '\r' || c == '\t') {
            c = ' ';
        }
    }
    if (std::find(sheet->skipped.begin(), sheet->skipped.end(), text) == sheet->skipped.end() &&
        sheet->skipped.size() < 20) {
        sheet->skipped.push_back(text);
    }
}
} // namespace

// Adds to what *sheet already holds, so several sheets can be read one after another and their
// rules keep one running order.
void read_style_sheet(std::string_view css, style_sheet *sheet) {
    const std::string text = without_comments(css);
    const std::string_view all = text;
    size_t at = 0;
    while (at < all.size()) {
        // Whichever comes first decides: a semicolon ends a statement without a block, a brace
        // opens one. Text after the last of them is dropped without a note.
        size_t open = all.find_first_of("{;", at);
        if (open == std::string_view::npos) {
            break;
        }
        std::string_view prelude = trim_space(all.substr(at, open - at));
        if (all[open] == ';') {
            // An at-rule without a block (@import, @charset), or stray text.
            if (!prelude.empty()) {
                note_skipped(sheet, prelude);
            }
            at = open + 1;
            continue;
        }
        const size_t end = block_end(all, open);
        if (!prelude.empty() && prelude[0] == '@') {
            // The at-rule goes with its whole block, so rules inside @media are not applied. Its
            // name alone is noted, so @media blocks with different conditions share one note.
            note_skipped(sheet, prelude.substr(0, prelude.find_first_of(" \t\r\n")));
            at = end;
            continue;
        }
        std::string_view body = all.substr(open + 1, end - open - 1);
        // The closing brace is missing when the sheet ends inside a block; the declarations up to
        // there still count.
        if (!body.empty() && body.back() == '}') {
            body.remove_suffix(1);
        }
        std::vector<css_declaration> declarations;
        for (const style_declaration &d : parse_declarations(body)) {
            // Copied into strings, because the views point into text, which ends with this call.
            declarations.push_back({std::string(d.name), std::string(d.value), d.important});
        }
        // The selectors of a list stand alone: in "rect, g path, .a" the middle one is skipped and
        // the other two become rules that share the block.
        bool block_used = false;
        std::string_view list = prelude;
        while (true) {
            size_t comma = list.find(',');
            std::string_view one = list.substr(0, comma);
            css_selector selector;
            if (!read_selector(one, &selector)) {
                note_skipped(sheet, one);
            } else if (sheet->rules.size() >= css_rule_limit) {
                // Past the limit the reading goes on, and the flag tells that rules were dropped.
                sheet->too_many_rules = true;
            } else {
                block_used = true;
                // The block's index is taken before the block is stored: blocks.size() is where it
                // will land once the list is done. Storing it inside the loop would give later
                // selectors of the list a wrong index. The last number is the rule's place in
                // reading order.
                sheet->rules.push_back(
                    {std::move(selector), sheet->blocks.size(), sheet->rules.size()});
            }
            if (comma == std::string_view::npos) {
                break;
            }
            list.remove_prefix(comma + 1);
        }
        if (block_used) {
            sheet->blocks.push_back(std::move(declarations));
        }
        at = end;
    }
}

// Empty parts of the selector are not tested, so one read from * matches any element. The type is
// compared with its case.
bool selector_matches(const css_selector &selector, const element_identity &element) {
    if (!selector.type.empty() && selector.type != element.type) {
        return false;
    }
    if (!selector.id.empty() && selector.id != element.id) {
        return false;
    }
    // Classes are compared as whole words: box is found in "big box" but not in "boxed". One
    // missing class is enough to fail.
    for (const std::string &wanted : selector.classes) {
        bool found = false;
        std::string_view rest = element.classes;
        while (!found && !rest.empty()) {
            size_t start = rest.find_first_not_of(" \t\r\n\f");
            if (start == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(start);
            size_t end = rest.find_first_of(" \t\r\n\f");
            found = rest.substr(0, end) == wanted;
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

// Gives nothing when the text is in no form known here. navy, 0x000080, gives 128. For rgb(1,2,3)
// the 5 taken off the size is the four opening characters and the closing bracket, which leaves
// "1,2,3".
std::optional<uint32_t> colour_brightness(std::string_view text) {
    text = trim_space(text);
    if (!text.empty() && text[0] == '#') {
        return hex_colour(text.substr(1));
    }
    if (text.size() > 5 && equal_ignoring_case(text.substr(0, 4), "rgb(") && text.back() == ')') {
        return functional_colour(text.substr(4, text.size() - 5));
    }
    for (const auto &[name, rgb] : named_colours) {
        if (equal_ignoring_case(text, name)) {
            return std::max({rgb >> 16, (rgb >> 8) & 0xff, rgb & 0xff});
        }
    }
    return std::nullopt;
}

// Expects trimmed text. A currentColor paint carries a mark besides its brightness, so that
// compute_style can work it out again for a descendant with another color.
paint read_paint(std::string_view text, const paint &inherited, uint32_t colour) {
    if (text == "inherit") {
        return inherited;
    }
    if (text == "none" || text == "transparent") {
        return {};
    }
    if (equal_ignoring_case(text, "currentColor")) {
        return {true, colour, true};
    }
    if (std::optional<uint32_t> brightness = colour_brightness(text)) {
        return {true, *brightness, false};
    }
    // Gradients, patterns and colours we do not know are painted at full brightness.
    return {true, 255, false};
}

// Starts from a copy of the parent, so a property that is not declared is inherited. *displayed
// starts at true for this element and says nothing of its ancestors.
style_state compute_style(const property_lookup &declared, const style_state &parent,
                          bool *displayed) {
    style_state style = parent;
    *displayed = true;
    if (std::optional<std::string_view> value = declared("display")) {
        *displayed = *value != "none";
    }
    if (std::optional<std::string_view> value = declared("opacity")) {
        *displayed = *displayed && !is_zero_opacity(*value);
        // Opacity multiplies down the tree: 0.5 inside 0.5 gives 0.25.
        style.opacity = parent.opacity * opacity_value(*value, 1);
    }
    if (std::optional<std::string_view> value = declared("fill-rule")) {
        if (*value == "evenodd" || *value == "nonzero") {
            style.even_odd = *value == "evenodd";
        }
    }
    if (std::optional<std::string_view> value = declared("stroke-width")) {
        // px is the one unit taken off; a negative width, or text that is still no number, leaves
        // the inherited width.
        std::string_view number = *value;
        if (number.size() > 2 && number.substr(number.size() - 2) == "px") {
            number.remove_suffix(2);
        }
        double width;
        if (svg_parse_single_number(number, &width) && width >= 0) {
            style.stroke_width = width;
        }
    }
    // Has to come before fill and stroke, which take style.colour for currentColor. A colour that
    // cannot be read leaves the inherited one.
    if (std::optional<std::string_view> value = declared("color")) {
        if (std::optional<uint32_t> brightness = colour_brightness(*value)) {
            style.colour = *brightness;
        }
    }
    // The value replaces the parent's instead of adding to it, so a child can turn visible again
    // under a hidden parent. Words other than visible and inherit hide.
    if (std::optional<std::string_view> value = declared("visibility")) {
        if (*value != "inherit") {
            style.visible = *value == "visible";
        }
    }
    if (std::optional<std::string_view> value = declared("fill")) {
        style.fill = read_paint(*value, parent.fill, style.colour);
    } else if (style.fill.current_colour) {
        // The inherited paint was currentColor, so it follows this element's color. With black on
        // the parent and white here, the copied brightness 0 becomes 255.
        style.fill.brightness = style.colour;
    }
    if (std::optional<std::string_view> value = declared("stroke")) {
        style.stroke = read_paint(*value, parent.stroke, style.colour);
    } else if (style.stroke.current_colour) {
        style.stroke.brightness = style.colour;
    }
    // The parent's dashes are already in the copy, so inherit needs no work.
    if (std::optional<std::string_view> value = declared("stroke-dasharray")) {
        if (*value != "inherit") {
            parse_dash_array(*value, &style.dashes);
        }
    }
    if (std::optional<std::string_view> value = declared("stroke-dashoffset")) {
        double offset;
        std::string_view number = *value;
        if (number.size() > 2 && number.substr(number.size() - 2) == "px") {
            number.remove_suffix(2);
        }
        if (svg_parse_single_number(number, &offset)) {
            style.dash_offset = offset;
        }
    }
    // Unlike opacity, this replaces the parent's value: 0.5 under 0.5 stays 0.5. Unreadable text
    // keeps the parent's opacity.
    if (std::optional<std::string_view> value = declared("fill-opacity")) {
        style.fill_shown = *value == "inherit" ? parent.fill_shown : !is_zero_opacity(*value);
        style.fill_opacity =
            *value == "inherit" ? parent.fill_opacity : opacity_value(*value, parent.fill_opacity);
    }
    if (std::optional<std::string_view> value = declared("stroke-opacity")) {
        style.stroke_shown = *value == "inherit" ? parent.stroke_shown : !is_zero_opacity(*value);
        style.stroke_opacity = *value == "inherit" ? parent.stroke_opacity
                                                   : opacity_value(*value, parent.stroke_opacity);
    }
    return style;
}

} // namespace glintraven_draw
