#pragma once
// The part of SVG's styling the renderer reads: colours and paints, opacities, display
// and visibility, and the declarations of a style attribute, cascaded from an element's
// parent onto the element.
//
// A property's declared value reaches compute_style through a lookup the reader gives
// (the style attribute over the presentation attribute); the inherited properties come
// from the parent's computed style.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glintraven_draw {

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
    bool fill_shown = true;     // fill-opacity is not 0
    bool stroke_shown = true;   // stroke-opacity is not 0
    double fill_opacity = 1;    // 0..1
    double stroke_opacity = 1;  // 0..1
    double opacity = 1;         // the product of the opacities of the element and its groups
    bool even_odd = false;      // fill-rule
    double stroke_width = 1;    // user units
    std::vector<double> dashes; // stroke-dasharray in user units; empty for solid
    double dash_offset = 0;     // stroke-dashoffset in user units
};

// One declaration of a style attribute: `name: value [!important]`.
struct style_declaration {
    std::string_view name;
    std::string_view value; // trimmed, without !important
    bool important = false;
};

// The declarations of a style attribute's text, in order; one without a colon or a name
// is left out.
std::vector<style_declaration> parse_declarations(std::string_view text);

// Text without the white space at either end.
std::string_view trim_space(std::string_view text);

// The brightest channel of a colour (0..255): a named colour of CSS, #rgb, #rrggbb,
// rgb() with numbers or percentages; nullopt for anything else.
std::optional<uint32_t> colour_brightness(std::string_view text);

// A paint value read over the parent's paint; `colour` is the element's `color`.
paint read_paint(std::string_view text, const paint &inherited, uint32_t colour);

// Style sheets (CSS in style elements). Rules whose selectors are compounds of a type or
// the universal selector, classes and ids, in comma lists; every other selector (with
// combinators, attributes, pseudo-classes) and at-rules are skipped and named in
// `skipped`.
struct css_selector {
    std::string type; // empty for any element
    std::vector<std::string> classes;
    std::string id;
    // Specificity: ids, then classes, then types.
    uint32_t ids = 0;
    uint32_t class_count = 0;
    uint32_t types = 0;
};

struct css_declaration {
    std::string name;
    std::string value;
    bool important = false;
};

struct css_rule {
    css_selector selector;
    size_t declarations; // index of its block in style_sheet::blocks
    size_t order;        // the rule's place in the document's sheets
};

constexpr size_t css_rule_limit = 100000;

struct style_sheet {
    std::vector<css_rule> rules;
    std::vector<std::vector<css_declaration>> blocks;
    std::vector<std::string> skipped; // selectors and at-rules not applied, each once
    bool too_many_rules = false;      // rules past css_rule_limit were left out
};

// Reads the CSS text of one style element and appends its rules to *sheet.
void read_style_sheet(std::string_view text, style_sheet *sheet);

// What a selector is matched against.
struct element_identity {
    std::string_view type;    // the local name
    std::string_view classes; // the class attribute: names apart by white space
    std::string_view id;
};

bool selector_matches(const css_selector &selector, const element_identity &element);

// The declared value of a property on the element, or nullopt.
using property_lookup = std::function<std::optional<std::string_view>(std::string_view)>;

// The element's style over its parent's; *displayed false for display="none" or an
// opacity of 0, which hide the whole subtree.
style_state compute_style(const property_lookup &declared, const style_state &parent,
                          bool *displayed);

} // namespace glintraven_draw
