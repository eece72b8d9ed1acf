/*
 * Reads SVG text into a flat drawing of line segments. Internal entities are expanded first, the
 * result is parsed with pugixml, ids are gathered from the whole tree, and the root's size fixes
 * the map into the field; then a recursive walk carries the map and style down from parent to
 * child and flattens the shapes it meets. One shared state holds the ids, the chain of open
 * elements, the limits' counters and the result. The first failure is recorded with its line and
 * passed up as false, while warnings let the reading go on.
 */
#include "svg_reader.h"

#include "path_data.h"
#include "svg_numbers.h"
#include "svg_shapes.h"
#include "svg_style.h"
#include "viewport_fit.h"
#include "xml_entities.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_map>

namespace glintraven_draw {

namespace {
// Lives for one read. The text and the id keys are views, so the expanded text and the parsed
// document must stay unchanged while it is in use.
struct reader_state {
    std::string_view text;
    const svg_settings *settings;
    svg_result *result;
    std::unordered_map<std::string_view, pugi::xml_node> ids;
    std::vector<pugi::xml_node> open_elements; // the chain being visited, for use cycles
    // Filled in while the root's map is made, and read each time a shape is flattened.
    clip_box clip;
    // Counts visits rather than elements in the file: something drawn through three uses counts
    // three times.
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

// Returns false so that callers can record a failure and leave in one statement.
bool fail(reader_state *state, pugi::xml_node node, std::string message) {
    state->result->failure = {line_of(*state, node), std::move(message)};
    return false;
}

// The flag belongs to one kind of warning, so a file with thousands of text elements yields one
// entry, at the first of them.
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
    // For example, "svg:rect" gives "rect", while "editor:rect" gives an empty name, which the
    // walk matches to nothing and passes over.
    return name.substr(0, colon) == "svg" ? name.substr(colon + 1) : std::string_view{};
}

// A property from the style attribute, which wins (an important declaration over any
// other), or from its presentation attribute.
std::optional<std::string_view> property(pugi::xml_node node, std::string_view name) {
    std::optional<std::string_view> found;
    bool important = false;
    for (const style_declaration &d : parse_declarations(node.attribute("style").value())) {
        // Among declarations of equal weight the later wins, but a plain one can't replace an
        // important one: "fill:red !important; fill:blue" stays red.
        if (d.name == name && (d.important || !important)) {
            found = d.value;
            important = d.important;
        }
    }
    if (found) {
        return found;
    }
    // The name is copied into a string because pugixml needs a terminated one, which a string view
    // doesn't promise.
    pugi::xml_attribute attribute = node.attribute(std::string(name).c_str());
    if (attribute) {
        return trim_space(attribute.value());
    }
    return std::nullopt;
}

// Hands over a lookup that searches the style attribute before the presentation attributes, so
// that precedence is settled in one place.
style_state read_style(pugi::xml_node node, const style_state &parent, bool *displayed) {
    return compute_style([node](std::string_view name) { return property(node, name); }, parent,
                         displayed);
}

// The lookup keeps an absent attribute apart from an empty one and ignores the style attribute, as
// geometry is read from plain attributes. It holds its own copy of the node handle.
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
        // At most 80 characters of the value are quoted, so that a huge attribute can't swell the
        // message.
        return fail(state, node,
                    std::string("bad length ") + name + "=\"" +
                        std::string(std::string_view(attribute.value()).substr(0, 80)) + "\"");
    }
    return true;
}

// An ampersand left in a value that failed to parse suggests an entity reference that was not
// replaced, so the message says so.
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

bool draw_shape(reader_state *state, pugi::xml_node node, std::string_view name,
                const affine_map &map, const style_state &style) {
    std::vector<path_segment> segments;
    shape_problem problem;
    // The segments still allowed for this shape. Taking the smaller value first keeps the unsigned
    // subtraction from wrapping when the picture is already at or over the limit; the room is then
    // 0.
    size_t room = svg_segment_limit - std::min(state->result->picture.segments, svg_segment_limit);
    if (!shape_outline(name, attributes_of(node), room, &segments, &problem)) {
        return fail(state, node, problem.message);
    }
    // A shape with a partial problem is not a failure: the segments read before the error are
    // still drawn, with a warning.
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
    uint32_t level = 255;
    if (state->settings->colour_brightness) {
        // A shape gives one outline even when both filled and stroked, and then the stroke's
        // brightness is used.
        level = stroke ? style.stroke.brightness : style.fill.brightness;
        if (level == 0) {
            return true; // black gives no light
        }
    }
    // The outline of a fill is closed: SVG fills an open subpath as if it were.
    flatten_settings settings{
        map, state->settings->flatness, state->clip, svg_segment_limit, level, fill && !stroke};
    // Segments go straight into the shared picture, so its count already includes this shape when
    // the next one works out its room.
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
    // A width or height of -1 stands for one that was not given; the viewBox is then left unused,
    // as there is no size to fit it into.
    double x = 0, y = 0, width = -1, height = -1;
    if (!read_length(state, node, "x", &x) || !read_length(state, node, "y", &y) ||
        !read_length(state, node, "width", &width) ||
        !read_length(state, node, "height", &height)) {
        return false;
    }
    *map = compose(*map, affine_map{1, 0, 0, 1, x, y});
    pugi::xml_attribute box_text = node.attribute("viewBox");
    // The translation has already been composed, so the viewBox is fitted at the element's own x
    // and y. Swapping the two would scale the position as well.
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
    // The plain attribute comes first, and the older xlink form is read only when it is absent.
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
    // A target on the open chain would lead back here without end. A use that names itself passes
    // this test once and fails at the second visit, since it is on the chain by then.
    for (pugi::xml_node open : state->open_elements) {
        if (open == target) {
            return fail(state, node, "use refers to an element that holds it");
        }
    }
    double x = 0, y = 0;
    if (!read_length(state, node, "x", &x) || !read_length(state, node, "y", &y)) {
        return false;
    }
    // The offset is placed inside the use's own transform, so a scale of 2 on the use also doubles
    // x and y.
    affine_map placed = compose(map, affine_map{1, 0, 0, 1, x, y});
    state->open_elements.push_back(node);
    std::string_view name = local_name(target);
    bool fine;
    // A symbol is entered here because the walk passes over symbols met in place. Its style is
    // read by hand for the same reason, and its children are then visited as if in a group.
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
    // Bounds the recursion, and with it the stack. Following a use adds to the depth as well, so
    // chains of references are held to the same limit.
    if (depth > svg_depth_limit) {
        return fail(state, node, "elements nested more than 100 deep");
    }
    // Nested uses multiply: ten groups that each use the one before ten times ask for billions of
    // visits from a short file. Elements that draw nothing count too.
    if (++state->elements > svg_element_limit) {
        return fail(state, node, "more than 1000000 elements to draw");
    }
    for (pugi::xml_attribute attribute : node.attributes()) {
        // Attributes are read anew on each visit, so their bytes are charged each time. A path of
        // 1 MiB used 300 times costs 300 MiB, though the file holds it once.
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
    style_state style = read_style(node, parent_style, &displayed);
    // Leaving here skips the whole subtree, along with any warnings about clips or masks in it.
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
    // The element's own transform acts first and the parent's after it. A nested svg then adds its
    // position and viewBox inside both.
    affine_map map = compose(parent_map, own);
    if (name == "svg" && depth > 0 && !nested_viewport(state, node, &map)) {
        return false;
    }
    if (name == "switch") {
        // The first child whose conditions hold; we support no extensions, so a child
        // that requires one is passed over (editors put their fallbacks after it).
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
            // An absent attribute reads as an empty string, so children without conditions
            // qualify. The first match ends the search even if it turns out to draw nothing.
            if (child.type() == pugi::node_element &&
                std::string_view(child.attribute("requiredExtensions").value()).empty()) {
                // The switch goes on the chain like any other container, so a use inside it that
                // refers back to it is caught.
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

// Runs over the whole tree before any drawing, so a use may refer to an element further down or
// inside defs.
struct id_collector : pugi::xml_tree_walker {
    reader_state *state;
    bool for_each(pugi::xml_node &node) override {
        if (node.type() == pugi::node_element) {
            if (pugi::xml_attribute id = node.attribute("id")) {
                // Inserting doesn't overwrite, so when an id occurs twice the first element in
                // document order keeps it.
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
    // Values of zero or less mean that the size is still open and is to be taken from the viewBox,
    // if there is one.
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
        // One given side sets the other by the box's proportions: with a viewBox of 200 by 100 and
        // a width of 50, the height becomes 50 * 100 / 200 = 25.
        if (width <= 0 && height <= 0) {
            width = box.width;
            height = box.height;
        } else if (width <= 0) {
            width = height * box.width / box.height;
        } else if (height <= 0) {
            height = width * box.height / box.width;
        }
    }
    // Written as a negation so that a size that is not a number is refused too; a plain test for
    // zero or less would let it through.
    if (!(width > 0) || !(height > 0)) {
        return fail(state, root,
                    "the drawing has no size: it needs a viewBox, or a width and a height");
    }
    *map = field_map(width, height, state->settings->margin, &state->clip.low, &state->clip.high);
    // Points go from viewBox units to the drawing's size and then into the field. Without a
    // viewBox the file's units already are the drawing's.
    if (boxed) {
        *map = compose(*map, view_box_map(box, ratio, width, height));
    }
    return true;
}
} // namespace

bool read_svg_drawing(std::string_view text, const svg_settings &settings, svg_result *result) {
    *result = {};
    // Owns the characters that the text and the state refer to from here on, so it must live until
    // the walk is over.
    std::string expanded;
    entity_problem entities;
    if (!expand_internal_entities(text, &expanded, &entities)) {
        // The offset belongs to the text as passed in, so this line is counted before the text is
        // switched to the expanded copy.
        size_t offset = std::min(entities.offset, text.size());
        result->failure = {
            1 + static_cast<size_t>(std::count(text.begin(), text.begin() + offset, '\n')),
            entities.message};
        return false;
    }
    text = expanded;
    reader_state state{text, &settings, result, {}, {}, {}, 0, 0};
    pugi::xml_document document;
    // The default flags drop the doctype, so it is asked for by name; the check for entity
    // declarations below needs that node. pugixml parses its own copy, which leaves the text
    // intact for counting lines.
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
        // Any entity declaration still present after the expansion is refused, rather than letting
        // its references end up as plain text in attributes.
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
    // The ids must be complete before the walk, since a use whose target isn't found is silently
    // left out.
    id_collector collector;
    collector.state = &state;
    document.traverse(collector);
    affine_map map;
    // This must precede the walk, which needs the map and the clip box that are set up here.
    if (!root_map(&state, root, &map)) {
        return false;
    }
    bool displayed;
    style_state style = read_style(root, style_state{}, &displayed);
    // A root that isn't displayed is a valid, empty drawing, not a failure.
    if (!displayed) {
        return true;
    }
    affine_map own;
    if (!read_transform(&state, root, &own)) {
        return false;
    }
    // The root is handled here rather than by the general visit, so its style and transform are
    // applied by hand. It counts as depth 0 and its children as 1.
    return visit_children(&state, root, compose(map, own), style, 0);
}

} // namespace glintraven_draw
