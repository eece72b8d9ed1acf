#include "svg_reader.h"

#include "path_data.h"
#include "svg_numbers.h"
#include "viewport_fit.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_map>

namespace {
struct paint {
    bool painted = false;
    uint32_t brightness = 0; // the brightest channel, 0..255
    bool current_colour = false;
};

// The inherited part of the style.
struct style_state {
    paint fill{true, 0, false}; // SVG's initial fill is black
    paint stroke;               // and there is no stroke
    uint32_t colour = 0;        // `color`, for currentColor
    bool visible = true;
    bool fill_shown = true;   // fill-opacity is not 0
    bool stroke_shown = true; // stroke-opacity is not 0
};

struct reader_state {
    std::string_view text;
    const svg_settings *settings;
    svg_result *result;
    std::unordered_map<std::string_view, pugi::xml_node> ids;
    std::vector<pugi::xml_node> open_elements; // the chain being visited, for use cycles
    clip_box clip;
    size_t elements = 0;
    size_t attribute_text = 0; // bytes of attribute values read, against the limit
    bool warned_clip = false, warned_mask = false, warned_text = false, warned_image = false,
         warned_style = false;
};

size_t line_of(const reader_state &state, pugi::xml_node node) {
    ptrdiff_t offset = node.offset_debug();
    if (offset < 0) {
        return 0;
    }
    size_t end = std::min(static_cast<size_t>(offset), state.text.size());
    return 1 + static_cast<size_t>(std::count(state.text.begin(), state.text.begin() + end, '\n'));
}

bool fail(reader_state *state, pugi::xml_node node, std::string message) {
    state->result->failure = {line_of(*state, node), std::move(message)};
    return false;
}

void warn_once(reader_state *state, bool *warned, pugi::xml_node node, const char *message) {
    if (!*warned) {
        *warned = true;
        state->result->warnings.push_back({line_of(*state, node), message});
    }
}

// The element's name without a namespace prefix; empty for a foreign prefix (editor data).
std::string_view local_name(pugi::xml_node node) {
    std::string_view name = node.name();
    size_t colon = name.find(':');
    if (colon == std::string_view::npos) {
        return name;
    }
    return name.substr(0, colon) == "svg" ? name.substr(colon + 1) : std::string_view{};
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::strchr(" \t\r\n", text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::strchr(" \t\r\n", text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A property from the style attribute, which wins, or from its presentation attribute.
std::optional<std::string_view> property(pugi::xml_node node, std::string_view name) {
    std::string_view style = node.attribute("style").value();
    std::optional<std::string_view> found;
    while (!style.empty()) {
        size_t end = style.find(';');
        std::string_view declaration = style.substr(0, end);
        style = end == std::string_view::npos ? std::string_view{} : style.substr(end + 1);
        size_t colon = declaration.find(':');
        if (colon != std::string_view::npos && trimmed(declaration.substr(0, colon)) == name) {
            std::string_view value = trimmed(declaration.substr(colon + 1));
            size_t important = value.find("!important");
            found = trimmed(value.substr(0, important));
        }
    }
    if (found) {
        return found;
    }
    pugi::xml_attribute attribute = node.attribute(std::string(name).c_str());
    if (attribute) {
        return trimmed(attribute.value());
    }
    return std::nullopt;
}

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

// The brightest channel of a colour, or nullopt when it is not one we know.
std::optional<uint32_t> colour_brightness(std::string_view text) {
    if (!text.empty() && text[0] == '#') {
        std::string_view digits = text.substr(1);
        if (digits.size() != 3 && digits.size() != 6) {
            return std::nullopt;
        }
        uint32_t brightest = 0;
        size_t width = digits.size() / 3;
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
    if (text.substr(0, 4) == "rgb(" && text.back() == ')') {
        svg_cursor cursor{text.substr(4, text.size() - 5), 0};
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
        return static_cast<uint32_t>(std::lround(brightest));
    }
    // The brightest channel of the common named colours.
    static const std::pair<std::string_view, uint32_t> named[] = {
        {"black", 0},      {"white", 255},    {"red", 255},       {"green", 128},
        {"blue", 255},     {"lime", 255},     {"yellow", 255},    {"cyan", 255},
        {"aqua", 255},     {"magenta", 255},  {"fuchsia", 255},   {"gray", 128},
        {"grey", 128},     {"silver", 192},   {"maroon", 128},    {"olive", 128},
        {"navy", 128},     {"purple", 128},   {"teal", 128},      {"orange", 255},
        {"darkgray", 169}, {"darkgrey", 169}, {"lightgray", 211}, {"lightgrey", 211},
    };
    for (const auto &[name, brightness] : named) {
        if (text == name) {
            return brightness;
        }
    }
    return std::nullopt;
}

// Reads a paint value over `inherited`.
paint read_paint(std::string_view text, const paint &inherited, uint32_t colour) {
    if (text == "inherit") {
        return inherited;
    }
    if (text == "none" || text == "transparent") {
        return {};
    }
    if (text == "currentColor") {
        return {true, colour, true};
    }
    if (std::optional<uint32_t> brightness = colour_brightness(text)) {
        return {true, *brightness, false};
    }
    // Gradients, patterns and colours we do not name are painted at full brightness.
    return {true, 255, false};
}

bool is_zero_opacity(std::string_view text) {
    double value;
    return svg_parse_single_number(text, &value) && value <= 0;
}

// The style of `node` over its parent's; *displayed false for display="none" or an
// opacity of 0, which hide the whole subtree.
style_state read_style(pugi::xml_node node, const style_state &parent, bool *displayed) {
    style_state style = parent;
    *displayed = true;
    if (std::optional<std::string_view> value = property(node, "display")) {
        *displayed = *value != "none";
    }
    if (std::optional<std::string_view> value = property(node, "opacity")) {
        *displayed = *displayed && !is_zero_opacity(*value);
    }
    if (std::optional<std::string_view> value = property(node, "color")) {
        if (std::optional<uint32_t> brightness = colour_brightness(*value)) {
            style.colour = *brightness;
        }
    }
    if (std::optional<std::string_view> value = property(node, "visibility")) {
        if (*value != "inherit") {
            style.visible = *value == "visible";
        }
    }
    if (std::optional<std::string_view> value = property(node, "fill")) {
        style.fill = read_paint(*value, parent.fill, style.colour);
    } else if (style.fill.current_colour) {
        style.fill.brightness = style.colour;
    }
    if (std::optional<std::string_view> value = property(node, "stroke")) {
        style.stroke = read_paint(*value, parent.stroke, style.colour);
    } else if (style.stroke.current_colour) {
        style.stroke.brightness = style.colour;
    }
    if (std::optional<std::string_view> value = property(node, "fill-opacity")) {
        style.fill_shown = *value == "inherit" ? parent.fill_shown : !is_zero_opacity(*value);
    }
    if (std::optional<std::string_view> value = property(node, "stroke-opacity")) {
        style.stroke_shown = *value == "inherit" ? parent.stroke_shown : !is_zero_opacity(*value);
    }
    return style;
}

// A length in user units: a number with px, mm, cm, in, pt, pc or no unit.
bool parse_length(std::string_view text, double *value) {
    text = trimmed(text);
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

// Reads the length attribute `name` into *value, which keeps its default when absent.
bool read_length(reader_state *state, pugi::xml_node node, const char *name, double *value) {
    pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute) {
        return true;
    }
    if (!parse_length(attribute.value(), value)) {
        return fail(state, node,
                    std::string("bad length ") + name + "=\"" +
                        std::string(std::string_view(attribute.value()).substr(0, 80)) + "\"");
    }
    return true;
}

std::string entity_hint(std::string_view text) {
    return text.find('&') != std::string_view::npos ? " (entity references are not expanded)" : "";
}

bool read_transform(reader_state *state, pugi::xml_node node, affine_map *map) {
    pugi::xml_attribute attribute = node.attribute("transform");
    *map = {};
    if (!attribute) {
        return true;
    }
    std::string message;
    if (!parse_transform_list(attribute.value(), map, &message)) {
        return fail(state, node, message + entity_hint(attribute.value()));
    }
    return true;
}

// The outline of a shape element as path segments; *segments stays empty for a shape
// SVG does not render (zero size).
bool shape_segments(reader_state *state, pugi::xml_node node, std::string_view name,
                    std::vector<path_segment> *segments) {
    auto move = [segments](double x, double y) {
        segments->push_back({path_op::move, {x, y}, {}, {}});
    };
    auto line = [segments](double x, double y) {
        segments->push_back({path_op::line, {x, y}, {}, {}});
    };
    auto arc = [segments](double rx, double ry, double x, double y) {
        segments->push_back({path_op::arc, {x, y}, {}, {}, rx, ry, 0, false, true});
    };
    auto close = [segments]() { segments->push_back({path_op::close, {}, {}, {}}); };
    if (name == "path") {
        std::string_view d = node.attribute("d").value();
        path_parse_error error;
        size_t room =
            svg_segment_limit - std::min(state->result->picture.segments, svg_segment_limit);
        if (!parse_path_data(d, room, segments, &error)) {
            if (error.message == "too many path segments") {
                return fail(state, node, "the drawing has more than 1000000 segments");
            }
            return fail(state, node,
                        "bad path data at character " + std::to_string(error.position + 1) + ": " +
                            error.message + entity_hint(d));
        }
        // A close fixes its end point at the subpath start; parse_path_data did so.
        return true;
    }
    if (name == "rect") {
        double x = 0, y = 0, w = 0, h = 0, rx = -1, ry = -1;
        if (!read_length(state, node, "x", &x) || !read_length(state, node, "y", &y) ||
            !read_length(state, node, "width", &w) || !read_length(state, node, "height", &h) ||
            !read_length(state, node, "rx", &rx) || !read_length(state, node, "ry", &ry)) {
            return false;
        }
        if (w < 0 || h < 0) {
            return fail(state, node, "a rect with a negative width or height");
        }
        if (w == 0 || h == 0) {
            return true;
        }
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
            move(x, y);
            line(x + w, y);
            line(x + w, y + h);
            line(x, y + h);
            close();
        } else {
            move(x + rx, y);
            line(x + w - rx, y);
            arc(rx, ry, x + w, y + ry);
            line(x + w, y + h - ry);
            arc(rx, ry, x + w - rx, y + h);
            line(x + rx, y + h);
            arc(rx, ry, x, y + h - ry);
            line(x, y + ry);
            arc(rx, ry, x + rx, y);
            close();
        }
    } else if (name == "circle" || name == "ellipse") {
        double cx = 0, cy = 0, rx = 0, ry = 0;
        if (!read_length(state, node, "cx", &cx) || !read_length(state, node, "cy", &cy)) {
            return false;
        }
        if (name == "circle") {
            if (!read_length(state, node, "r", &rx)) {
                return false;
            }
            ry = rx;
        } else if (!read_length(state, node, "rx", &rx) || !read_length(state, node, "ry", &ry)) {
            return false;
        }
        if (rx < 0 || ry < 0) {
            return fail(state, node, "a negative radius");
        }
        if (rx == 0 || ry == 0) {
            return true;
        }
        move(cx + rx, cy);
        arc(rx, ry, cx, cy + ry);
        arc(rx, ry, cx - rx, cy);
        arc(rx, ry, cx, cy - ry);
        arc(rx, ry, cx + rx, cy);
        close();
    } else if (name == "line") {
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        if (!read_length(state, node, "x1", &x1) || !read_length(state, node, "y1", &y1) ||
            !read_length(state, node, "x2", &x2) || !read_length(state, node, "y2", &y2)) {
            return false;
        }
        move(x1, y1);
        line(x2, y2);
    } else { // polyline, polygon
        std::string_view points = node.attribute("points").value();
        svg_cursor cursor{points, 0};
        svg_skip_space(&cursor);
        std::vector<double> values;
        while (!svg_at_end(cursor)) {
            double value;
            if (svg_read_number(&cursor, &value) != svg_number_result::read) {
                return fail(state, node,
                            "bad points at character " + std::to_string(cursor.position + 1) +
                                entity_hint(points));
            }
            if (values.size() >= 2 * svg_segment_limit) {
                return fail(state, node, "the drawing has more than 1000000 segments");
            }
            values.push_back(value);
            svg_skip_comma_space(&cursor);
        }
        // An odd number of values: the last one is left out, as SVG renders it.
        for (size_t i = 0; i + 1 < values.size(); i += 2) {
            if (i == 0) {
                move(values[0], values[1]);
            } else {
                line(values[i], values[i + 1]);
            }
        }
        if (name == "polygon" && values.size() >= 4) {
            close();
        }
    }
    return true;
}

bool draw_shape(reader_state *state, pugi::xml_node node, std::string_view name,
                const affine_map &map, const style_state &style) {
    std::vector<path_segment> segments;
    if (!shape_segments(state, node, name, &segments)) {
        return false;
    }
    bool fill = style.fill.painted && style.fill_shown;
    bool stroke = style.stroke.painted && style.stroke_shown;
    fill = fill && name != "line"; // a line has no inside to fill
    if (!style.visible || (!fill && !stroke) || segments.empty()) {
        return true;
    }
    uint32_t level = 255;
    if (state->settings->colour_brightness) {
        level = stroke ? style.stroke.brightness : style.fill.brightness;
        if (level == 0) {
            return true; // black gives no light
        }
    }
    // The outline of a fill is closed: SVG fills an open subpath as if it were.
    flatten_settings settings{
        map, state->settings->flatness, state->clip, svg_segment_limit, level, fill && !stroke};
    switch (flatten_path(segments, settings, &state->result->picture)) {
    case flatten_result::done:
        return true;
    case flatten_result::too_many_segments:
        return fail(state, node, "the drawing has more than 1000000 segments");
    case flatten_result::not_finite:
        return fail(state, node, "coordinates out of range");
    }
    return true;
}

bool visit(reader_state *state, pugi::xml_node node, const affine_map &parent_map,
           const style_state &parent_style, size_t depth);

// The children of a container, under its map and style.
bool visit_children(reader_state *state, pugi::xml_node node, const affine_map &map,
                    const style_state &style, size_t depth) {
    state->open_elements.push_back(node);
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element && !visit(state, child, map, style, depth + 1)) {
            return false;
        }
    }
    state->open_elements.pop_back();
    return true;
}

// A nested svg element: its position and its own viewBox within its size.
bool nested_viewport(reader_state *state, pugi::xml_node node, affine_map *map) {
    double x = 0, y = 0, width = -1, height = -1;
    if (!read_length(state, node, "x", &x) || !read_length(state, node, "y", &y) ||
        !read_length(state, node, "width", &width) ||
        !read_length(state, node, "height", &height)) {
        return false;
    }
    *map = compose(*map, affine_map{1, 0, 0, 1, x, y});
    pugi::xml_attribute box_text = node.attribute("viewBox");
    if (box_text && width > 0 && height > 0) {
        view_box box;
        aspect_ratio ratio;
        std::string message;
        if (!parse_view_box(box_text.value(), &box, &message) ||
            !parse_aspect_ratio(node.attribute("preserveAspectRatio").as_string("xMidYMid meet"),
                                &ratio, &message)) {
            return fail(state, node, message);
        }
        *map = compose(*map, view_box_map(box, ratio, width, height));
    }
    return true;
}

bool visit_use(reader_state *state, pugi::xml_node node, const affine_map &map,
               const style_state &style, size_t depth) {
    pugi::xml_attribute href = node.attribute("href");
    if (!href) {
        href = node.attribute("xlink:href");
    }
    std::string_view target_id = href.value();
    if (target_id.empty() || target_id[0] != '#') {
        return true; // nothing, or another document: not drawn
    }
    auto found = state->ids.find(target_id.substr(1));
    if (found == state->ids.end()) {
        return true;
    }
    pugi::xml_node target = found->second;
    for (pugi::xml_node open : state->open_elements) {
        if (open == target) {
            return fail(state, node, "use refers to an element that holds it");
        }
    }
    double x = 0, y = 0;
    if (!read_length(state, node, "x", &x) || !read_length(state, node, "y", &y)) {
        return false;
    }
    affine_map placed = compose(map, affine_map{1, 0, 0, 1, x, y});
    state->open_elements.push_back(node);
    std::string_view name = local_name(target);
    bool fine;
    if (name == "symbol") {
        bool displayed;
        style_state inner = read_style(target, style, &displayed);
        fine = !displayed || visit_children(state, target, placed, inner, depth + 1);
    } else {
        fine = visit(state, target, placed, style, depth + 1);
    }
    state->open_elements.pop_back();
    return fine;
}

bool visit(reader_state *state, pugi::xml_node node, const affine_map &parent_map,
           const style_state &parent_style, size_t depth) {
    if (depth > svg_depth_limit) {
        return fail(state, node, "elements nested more than 100 deep");
    }
    if (++state->elements > svg_element_limit) {
        return fail(state, node, "more than 1000000 elements to draw");
    }
    for (pugi::xml_attribute attribute : node.attributes()) {
        state->attribute_text += std::strlen(attribute.value()) + 1;
    }
    if (state->attribute_text > svg_attribute_text_limit) {
        return fail(state, node, "more than 256 MiB of attributes to read (through use)");
    }
    std::string_view name = local_name(node);
    if (name == "text") {
        warn_once(state, &state->warned_text, node, "text elements are not drawn");
        return true;
    }
    if (name == "image") {
        warn_once(state, &state->warned_image, node, "images are not drawn");
        return true;
    }
    const bool container = name == "g" || name == "svg" || name == "a" || name == "switch";
    const bool shape = name == "path" || name == "rect" || name == "circle" || name == "ellipse" ||
                       name == "line" || name == "polyline" || name == "polygon";
    if (!container && !shape && name != "use") {
        return true; // defs, symbols and what they hold are drawn only where used
    }
    bool displayed;
    style_state style = read_style(node, parent_style, &displayed);
    if (!displayed) {
        return true;
    }
    if (node.attribute("clip-path") || property(node, "clip-path")) {
        warn_once(state, &state->warned_clip, node, "clip paths are not applied");
    }
    if (node.attribute("mask") || property(node, "mask")) {
        warn_once(state, &state->warned_mask, node, "masks are not applied");
    }
    affine_map own;
    if (!read_transform(state, node, &own)) {
        return false;
    }
    affine_map map = compose(parent_map, own);
    if (name == "svg" && depth > 0 && !nested_viewport(state, node, &map)) {
        return false;
    }
    if (name == "switch") {
        // The first child whose conditions hold; we support no extensions, so a child
        // that requires one is passed over (editors put their fallbacks after it).
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
            if (child.type() == pugi::node_element &&
                std::string_view(child.attribute("requiredExtensions").value()).empty()) {
                state->open_elements.push_back(node);
                bool fine = visit(state, child, map, style, depth + 1);
                state->open_elements.pop_back();
                return fine;
            }
        }
        return true;
    }
    if (container) {
        return visit_children(state, node, map, style, depth);
    }
    if (name == "use") {
        return visit_use(state, node, map, style, depth);
    }
    return draw_shape(state, node, name, map, style);
}

struct id_collector : pugi::xml_tree_walker {
    reader_state *state;
    bool for_each(pugi::xml_node &node) override {
        if (node.type() == pugi::node_element) {
            if (pugi::xml_attribute id = node.attribute("id")) {
                state->ids.emplace(id.value(), node);
            }
            if (local_name(node) == "style") {
                warn_once(state, &state->warned_style, node, "style sheets are not read");
            }
        }
        return true;
    }
};

// The root's map into the field and its viewport's place there.
bool root_map(reader_state *state, pugi::xml_node root, affine_map *map) {
    double width = -1, height = -1;
    pugi::xml_attribute width_text = root.attribute("width");
    pugi::xml_attribute height_text = root.attribute("height");
    // Sizes in percent leave the size to the viewBox.
    if (width_text && std::string_view(width_text.value()).find('%') == std::string_view::npos &&
        !read_length(state, root, "width", &width)) {
        return false;
    }
    if (height_text && std::string_view(height_text.value()).find('%') == std::string_view::npos &&
        !read_length(state, root, "height", &height)) {
        return false;
    }
    view_box box;
    bool boxed = false;
    std::string message;
    if (pugi::xml_attribute box_text = root.attribute("viewBox")) {
        if (!parse_view_box(box_text.value(), &box, &message)) {
            return fail(state, root, message);
        }
        boxed = true;
    }
    aspect_ratio ratio;
    if (!parse_aspect_ratio(root.attribute("preserveAspectRatio").as_string("xMidYMid meet"),
                            &ratio, &message)) {
        return fail(state, root, message);
    }
    if (boxed) {
        if (width <= 0 && height <= 0) {
            width = box.width;
            height = box.height;
        } else if (width <= 0) {
            width = height * box.width / box.height;
        } else if (height <= 0) {
            height = width * box.height / box.width;
        }
    }
    if (!(width > 0) || !(height > 0)) {
        return fail(state, root,
                    "the drawing has no size: it needs a viewBox, or a width and a height");
    }
    *map = field_map(width, height, state->settings->margin, &state->clip.low, &state->clip.high);
    if (boxed) {
        *map = compose(*map, view_box_map(box, ratio, width, height));
    }
    return true;
}
} // namespace

bool read_svg_drawing(std::string_view text, const svg_settings &settings, svg_result *result) {
    *result = {};
    reader_state state{text, &settings, result, {}, {}, {}, 0, 0};
    pugi::xml_document document;
    pugi::xml_parse_result parsed = document.load_buffer(
        text.data(), text.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_auto);
    if (!parsed) {
        size_t offset =
            std::min(static_cast<size_t>(std::max<ptrdiff_t>(parsed.offset, 0)), text.size());
        result->failure = {
            1 + static_cast<size_t>(std::count(text.begin(), text.begin() + offset, '\n')),
            std::string("not well-formed XML: ") + parsed.description()};
        return false;
    }
    pugi::xml_node root;
    for (pugi::xml_node child = document.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_doctype &&
            std::string_view(child.value()).find("<!ENTITY") != std::string_view::npos) {
            return fail(&state, child, "the document declares entities, which are not expanded");
        }
        if (child.type() == pugi::node_element && !root) {
            root = child;
        }
    }
    if (!root || local_name(root) != "svg") {
        result->failure = {root ? line_of(state, root) : 0, "not an SVG document"};
        return false;
    }
    id_collector collector;
    collector.state = &state;
    document.traverse(collector);
    affine_map map;
    if (!root_map(&state, root, &map)) {
        return false;
    }
    bool displayed;
    style_state style = read_style(root, style_state{}, &displayed);
    if (!displayed) {
        return true;
    }
    affine_map own;
    if (!read_transform(&state, root, &own)) {
        return false;
    }
    return visit_children(&state, root, compose(map, own), style, 0);
}
