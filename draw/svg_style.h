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
    bool fill_shown = true;   // fill-opacity is not 0
    bool stroke_shown = true; // stroke-opacity is not 0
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

// The declared value of a property on the element, or nullopt.
using property_lookup = std::function<std::optional<std::string_view>(std::string_view)>;

// The element's style over its parent's; *displayed false for display="none" or an
// opacity of 0, which hide the whole subtree.
style_state compute_style(const property_lookup &declared, const style_state &parent,
                          bool *displayed);

} // namespace glintraven_draw
