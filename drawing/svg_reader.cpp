#include "svg_reader.h"

#include "hidden_edges.h"
#include "path_data.h"
#include "stroke_dashes.h"
#include "svg_numbers.h"
#include "svg_shapes.h"
#include "svg_style.h"
#include "viewport_fit.h"
#include "xml_entities.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <tuple>
#include <unordered_map>

namespace glintraven_draw {

namespace {
struct reader_state {
    std::string_view text;
    const svg_settings *settings = nullptr;
    svg_result *result = nullptr;
    std::unordered_map<std::string_view, pugi::xml_node> ids;
    std::vector<pugi::xml_node> open_elements; // the chain being visited, for use cycles
    clip_box clip;
    size_t elements = 0;
    size_t attribute_text = 0; // bytes of attribute values read, against the limit
    bool warned_clip = false, warned_mask = false, warned_text = false, warned_image = false;
    // The document's style sheets, their rules indexed by the most telling part of their
    // selector (id, else first class, else type, else none).
    style_sheet sheet;
    std::unordered_map<std::string_view, std::vector<size_t>> rules_by_id, rules_by_class,
        rules_by_type;
    std::vector<size_t> universal_rules;
    size_t rule_checks = 0; // rules tried against elements, against the limit
    double viewport_width = 0, viewport_height = 0; // the root's, in user units
    std::vector<painted_shape> shapes;              // in paint order, for the hidden edges
    // The viewports of the symbols being drawn, each a ring in the field: what they hold
    // is cut to all of them.
    std::vector<std::vector<point2>> clips;
};

// Rules tried against elements over the whole reading: a sheet of many rules that all
// match everything, over many elements, would otherwise take hours.
constexpr size_t rule_check_limit = 50000000;

// A declaration of a sheet that applies to the element being styled, with what decides
// between declarations of one property: importance, then the place it comes from
// (presentation attribute, sheet, style attribute), then the selector's specificity,
// then the order of the rules.
struct cascaded {
    const css_declaration *declaration;
    uint32_t ids, classes, types;
    size_t order;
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

// The declarations of the sheets that apply to `node`. False when the rule-check bound
// is passed.
bool matching_declarations(reader_state *state, pugi::xml_node node, std::vector<cascaded> *found) {
    found->clear();
    if (state->sheet.rules.empty()) {
        return true;
    }
    element_identity element{local_name(node), node.attribute("class").value(),
                             node.attribute("id").value()};
    auto try_rules = [&](const std::vector<size_t> &rules) {
        state->rule_checks += rules.size();
        for (size_t index : rules) {
            const css_rule &rule = state->sheet.rules[index];
            if (selector_matches(rule.selector, element)) {
                for (const css_declaration &d : state->sheet.blocks[rule.declarations]) {
                    found->push_back({&d, rule.selector.ids, rule.selector.class_count,
                                      rule.selector.types, rule.order});
                }
            }
        }
    };
    auto try_key = [&](const std::unordered_map<std::string_view, std::vector<size_t>> &index,
                       std::string_view key) {
        auto rules = index.find(key);
        if (rules != index.end()) {
            try_rules(rules->second);
        }
    };
    try_rules(state->universal_rules);
    if (!element.id.empty()) {
        try_key(state->rules_by_id, element.id);
    }
    if (!element.type.empty()) {
        try_key(state->rules_by_type, element.type);
    }
    std::vector<std::string_view> seen;
    std::string_view rest = element.classes;
    while (true) {
        size_t start = rest.find_first_not_of(" \t\r\n\f");
        if (start == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(start);
        size_t end = rest.find_first_of(" \t\r\n\f");
        std::string_view name = rest.substr(0, end);
        if (std::find(seen.begin(), seen.end(), name) == seen.end()) {
            seen.push_back(name);
            try_key(state->rules_by_class, name);
        }
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    }
    return state->rule_checks <= rule_check_limit;
}

// The cascaded value of a property: an important declaration over any other, then the
// style attribute over the sheets' rules (by specificity, then order) over the
// presentation attribute.
std::optional<std::string_view> property(pugi::xml_node node, const std::vector<cascaded> &rules,
                                         std::string_view name) {
    std::optional<std::string_view> inline_value;
    bool inline_important = false;
    for (const style_declaration &d : parse_declarations(node.attribute("style").value())) {
        if (d.name == name && (d.important || !inline_important)) {
            inline_value = d.value;
            inline_important = d.important;
        }
    }
    const cascaded *best = nullptr;
    for (const cascaded &c : rules) {
        if (c.declaration->name != name) {
            continue;
        }
        auto rank = [](const cascaded &r) {
            return std::make_tuple(r.declaration->important, r.ids, r.classes, r.types, r.order);
        };
        if (best == nullptr || rank(c) >= rank(*best)) {
            best = &c;
        }
    }
    if (inline_value && (inline_important || best == nullptr || !best->declaration->important)) {
        return inline_value;
    }
    if (best != nullptr) {
        return std::string_view(best->declaration->value);
    }
    pugi::xml_attribute attribute = node.attribute(std::string(name).c_str());
    if (attribute) {
        return trim_space(attribute.value());
    }
    return std::nullopt;
}

// The style of `node` over its parent's, into *style.
bool read_style(reader_state *state, pugi::xml_node node, const style_state &parent,
                bool *displayed, style_state *style, std::vector<cascaded> *rules) {
    if (!matching_declarations(state, node, rules)) {
        return fail(state, node,
                    "the style sheets are too costly to apply (more than 50000000 "
                    "rule checks)");
    }
    *style =
        compute_style([node, rules](std::string_view name) { return property(node, *rules, name); },
                      parent, displayed);
    return true;
}

attribute_lookup attributes_of(pugi::xml_node node) {
    return [node](std::string_view name) -> std::optional<std::string_view> {
        pugi::xml_attribute attribute = node.attribute(std::string(name).c_str());
        if (!attribute) {
            return std::nullopt;
        }
        return std::string_view(attribute.value());
    };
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

// A painted shape of the flattened `lines` (taken from them), for the hidden edges.
painted_shape shape_of(std::vector<glintraven_draw::stroke> *lines) {
    painted_shape painted;
    for (glintraven_draw::stroke &line : *lines) {
        painted.paths.push_back(std::move(line.points));
    }
    return painted;
}

bool draw_shape(reader_state *state, pugi::xml_node node, std::string_view name,
                const affine_map &map, const style_state &style) {
    std::vector<path_segment> segments;
    shape_problem problem;
    size_t room = svg_segment_limit - std::min(state->result->picture.segments, svg_segment_limit);
    if (!shape_outline(name, attributes_of(node), room, &segments, &problem)) {
        return fail(state, node, problem.message);
    }
    if (problem.partial) {
        state->result->warnings.push_back(
            {line_of(*state, node), problem.message + "; drawn up to there"});
    }
    bool fill = style.fill.painted && style.fill_shown;
    bool stroke = style.stroke.painted && style.stroke_shown;
    fill = fill && name != "line"; // a line has no inside to fill
    if (!style.visible || (!fill && !stroke) || segments.empty()) {
        return true;
    }
    const bool every_outline = state->settings->all_outlines;
    uint32_t level = 255;
    if (state->settings->colour_brightness) {
        level = stroke ? style.stroke.brightness : style.fill.brightness;
        if (level == 0 && every_outline) {
            return true; // black gives no light (and, drawn outline by outline, hides nothing)
        }
    }
    const bool dashed = stroke && !style.dashes.empty();
    drawing &picture = state->result->picture;
    // Lengths in the field's units: user units scaled as areas are.
    const double scale = std::sqrt(std::fabs(map.a * map.d - map.b * map.c));
    // The path flattened into *lines, its subpaths closed for the outline of a fill (SVG
    // fills an open subpath as if it were closed), cut into the stroke's dashes for a
    // dashed stroke. Drawn outline by outline, a shape is clipped to the viewport as it
    // is flattened; for the hidden edges, the boolean operations cut it there.
    auto flatten = [&](bool close, bool dash, std::vector<glintraven_draw::stroke> *lines) {
        const clip_box everywhere{{-1e12, -1e12}, {1e12, 1e12}};
        flatten_settings settings{map,
                                  state->settings->flatness,
                                  every_outline ? state->clip : everywhere,
                                  svg_segment_limit,
                                  std::max<uint32_t>(level, 1),
                                  close};
        drawing shape;
        shape.segments = picture.segments;
        switch (flatten_path(segments, settings, &shape)) {
        case flatten_result::done:
            break;
        case flatten_result::too_many_segments:
            return fail(state, node, "the drawing has more than 1000000 segments");
        case flatten_result::not_finite:
            return fail(state, node, "coordinates out of range");
        }
        picture.segments = shape.segments;
        if (!dash) {
            *lines = std::move(shape.strokes);
            return true;
        }
        std::vector<double> pattern = style.dashes;
        for (double &length : pattern) {
            length *= scale;
        }
        for (const glintraven_draw::stroke &line : shape.strokes) {
            const size_t before = lines->size();
            if (!append_dashes(line, pattern, style.dash_offset * scale,
                               svg_segment_limit - std::min(picture.segments, svg_segment_limit),
                               lines)) {
                return fail(state, node, "the drawing has more than 1000000 segments");
            }
            picture.segments += lines->size() - before;
        }
        return true;
    };
    std::vector<glintraven_draw::stroke> lines;
    if (every_outline) {
        // The shape's own outline: its stroke's path where it has a stroke, dashed as the
        // stroke is, else its fill's outline; cut to the symbols' viewports around it.
        if (!flatten(fill && !stroke, dashed, &lines)) {
            return false;
        }
        if (state->clips.empty()) {
            picture.strokes.insert(picture.strokes.end(), lines.begin(), lines.end());
            return true;
        }
        std::vector<std::vector<point2>> paths;
        for (glintraven_draw::stroke &line : lines) {
            paths.push_back(std::move(line.points));
        }
        for (std::vector<point2> &points :
             cut_to_regions(paths, state->clips, state->settings->snap)) {
            glintraven_draw::stroke piece;
            piece.closed = points.size() >= 3 && points.front() == points.back();
            piece.points = std::move(points);
            piece.level = std::max<uint32_t>(level, 1);
            if (piece.points.size() >= 2) {
                picture.strokes.push_back(std::move(piece));
            }
        }
        return true;
    }
    const double cover = state->settings->cover_opacity;
    if (fill) {
        // A fill is drawn as its outline, which is its stroke's centre line too; but a
        // dashed stroke is painted over that outline in dashes, so that the fill then
        // gives no light of its own: it only hides what lies under it.
        if (!flatten(true, false, &lines)) {
            return false;
        }
        painted_shape painted = shape_of(&lines);
        painted.area = true;
        painted.even_odd = style.even_odd;
        painted.level = dashed ? 0 : level;
        painted.covers = style.fill_opacity * style.opacity >= cover;
        painted.clips = state->clips;
        if (painted.level != 0 || painted.covers) {
            state->shapes.push_back(std::move(painted));
        }
        if (!dashed) {
            return true;
        }
        lines.clear();
    }
    if (!flatten(false, dashed, &lines)) {
        return false;
    }
    painted_shape painted = shape_of(&lines);
    painted.level = level;
    painted.area = false;
    const double width = style.stroke_width * scale;
    if (state->settings->stroke_outline && width > state->settings->stroke_outline_width) {
        painted.width = width;
        painted.covers = style.stroke_opacity * style.opacity >= cover;
    } else {
        painted.covers = false;
    }
    painted.clips = state->clips;
    state->shapes.push_back(std::move(painted));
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

// A symbol placed by the use `node`: its viewBox fitted, as its preserveAspectRatio
// says, into the box the use gives it (its width and height, else the symbol's own,
// else the whole viewport). Unless its overflow is visible, what it holds is cut to the
// viewport that box is, room that meet leaves beside the viewBox included: pushed onto
// state->clips, with *clipped set. *shown false for a box of no size, which shows nothing.
bool place_symbol(reader_state *state, pugi::xml_node node, pugi::xml_node target,
                  const std::vector<cascaded> &rules, affine_map *placed, bool *shown,
                  bool *clipped) {
    *shown = true;
    *clipped = false;
    pugi::xml_attribute box_text = target.attribute("viewBox");
    if (!box_text) {
        return true;
    }
    double width = state->viewport_width, height = state->viewport_height;
    if (!read_length(state, target, "width", &width) ||
        !read_length(state, target, "height", &height) ||
        !read_length(state, node, "width", &width) ||
        !read_length(state, node, "height", &height)) {
        return false;
    }
    view_box box;
    aspect_ratio ratio;
    std::string message;
    if (!parse_view_box(box_text.value(), &box, &message) ||
        !parse_aspect_ratio(target.attribute("preserveAspectRatio").as_string("xMidYMid meet"),
                            &ratio, &message)) {
        return fail(state, target, message);
    }
    if (width <= 0 || height <= 0) {
        *shown = false;
        return true;
    }
    const affine_map into = view_box_map(box, ratio, width, height);
    std::string overflow(property(target, rules, "overflow").value_or("hidden"));
    std::transform(overflow.begin(), overflow.end(), overflow.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (overflow != "visible" && overflow != "auto") {
        state->clips.push_back({apply(*placed, {0, 0}), apply(*placed, {width, 0}),
                                apply(*placed, {width, height}), apply(*placed, {0, height})});
        *clipped = true;
    }
    *placed = compose(*placed, into);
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
        bool displayed, clipped = false;
        style_state inner;
        std::vector<cascaded> rules;
        fine = read_style(state, target, style, &displayed, &inner, &rules) &&
               (!displayed ||
                place_symbol(state, node, target, rules, &placed, &displayed, &clipped)) &&
               (!displayed || visit_children(state, target, placed, inner, depth + 1));
        if (clipped) {
            state->clips.pop_back();
        }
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
    const bool shape = is_shape_element(name);
    if (!container && !shape && name != "use") {
        return true; // defs, symbols and what they hold are drawn only where used
    }
    bool displayed;
    style_state style;
    std::vector<cascaded> rules;
    if (!read_style(state, node, parent_style, &displayed, &style, &rules)) {
        return false;
    }
    if (!displayed) {
        return true;
    }
    if (property(node, rules, "clip-path").value_or("none") != "none") {
        warn_once(state, &state->warned_clip, node, "clip paths are not applied");
    }
    if (property(node, rules, "mask").value_or("none") != "none") {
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
            std::string_view type = node.attribute("type").value();
            if (local_name(node) == "style" && (type.empty() || type == "text/css")) {
                std::string css;
                for (pugi::xml_node part = node.first_child(); part; part = part.next_sibling()) {
                    if (part.type() == pugi::node_pcdata || part.type() == pugi::node_cdata) {
                        css += part.value();
                    }
                }
                read_style_sheet(css, &state->sheet);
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
    state->viewport_width = boxed ? box.width : width;
    state->viewport_height = boxed ? box.height : height;
    if (boxed) {
        *map = compose(*map, view_box_map(box, ratio, width, height));
    }
    return true;
}
} // namespace

bool read_svg_drawing(std::string_view text, const svg_settings &settings, svg_result *result) {
    *result = {};
    std::string expanded;
    entity_problem entities;
    if (!expand_internal_entities(text, &expanded, &entities)) {
        size_t offset = std::min(entities.offset, text.size());
        result->failure = {
            1 + static_cast<size_t>(std::count(text.begin(), text.begin() + offset, '\n')),
            entities.message};
        return false;
    }
    text = expanded;
    reader_state state;
    state.text = text;
    state.settings = &settings;
    state.result = result;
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
    if (state.sheet.too_many_rules) {
        return fail(&state, root, "the style sheets have more than 100000 rules");
    }
    if (!state.sheet.skipped.empty()) {
        std::string names;
        for (const std::string &skipped : state.sheet.skipped) {
            names += (names.empty() ? "" : ", ") + skipped;
        }
        result->warnings.push_back({0, "style sheet selectors and rules not applied: " + names});
    }
    for (size_t i = 0; i < state.sheet.rules.size(); ++i) {
        const css_selector &selector = state.sheet.rules[i].selector;
        if (!selector.id.empty()) {
            state.rules_by_id[selector.id].push_back(i);
        } else if (!selector.classes.empty()) {
            state.rules_by_class[selector.classes.front()].push_back(i);
        } else if (!selector.type.empty()) {
            state.rules_by_type[selector.type].push_back(i);
        } else {
            state.universal_rules.push_back(i);
        }
    }
    bool displayed;
    style_state style;
    std::vector<cascaded> rules;
    if (!read_style(&state, root, style_state{}, &displayed, &style, &rules)) {
        return false;
    }
    if (!displayed) {
        return true;
    }
    affine_map own;
    if (!read_transform(&state, root, &own)) {
        return false;
    }
    if (!visit_children(&state, root, compose(map, own), style, 0)) {
        return false;
    }
    if (!settings.all_outlines) {
        std::string message;
        if (!remove_hidden_edges(state.shapes, {state.clip, settings.snap}, &result->picture,
                                 &message)) {
            result->failure = {0, message};
            return false;
        }
        result->shapes = std::move(state.shapes);
        result->clip = state.clip;
    }
    return true;
}

} // namespace glintraven_draw
