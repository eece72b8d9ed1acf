// SVG colours against a renderer that is not ours: librsvg (rsvg-convert) paints a square
// of each colour, and the brightest channel of its pixel is the brightness the reader
// must give that colour (within one step for the rounding of percentages).
#include "program_run.h"
#include "svg_reader.h"
#include "svg_style.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <fstream>

using namespace glintraven_draw;

namespace {
// Every named colour of CSS, then the other forms, each spelt as files spell them.
const char *const colours[] = {
    "aliceblue", "antiquewhite", "aqua", "aquamarine", "azure", "beige", "bisque", "black",
    "blanchedalmond", "blue", "blueviolet", "brown", "burlywood", "cadetblue", "chartreuse",
    "chocolate", "coral", "cornflowerblue", "cornsilk", "crimson", "cyan", "darkblue", "darkcyan",
    "darkgoldenrod", "darkgray", "darkgreen", "darkgrey", "darkkhaki", "darkmagenta",
    "darkolivegreen", "darkorange", "darkorchid", "darkred", "darksalmon", "darkseagreen",
    "darkslateblue", "darkslategray", "darkslategrey", "darkturquoise", "darkviolet", "deeppink",
    "deepskyblue", "dimgray", "dimgrey", "dodgerblue", "firebrick", "floralwhite", "forestgreen",
    "fuchsia", "gainsboro", "ghostwhite", "gold", "goldenrod", "gray", "green", "greenyellow",
    "grey", "honeydew", "hotpink", "indianred", "indigo", "ivory", "khaki", "lavender",
    "lavenderblush", "lawngreen", "lemonchiffon", "lightblue", "lightcoral", "lightcyan",
    "lightgoldenrodyellow", "lightgray", "lightgreen", "lightgrey", "lightpink", "lightsalmon",
    "lightseagreen", "lightskyblue", "lightslategray", "lightslategrey", "lightsteelblue",
    "lightyellow", "lime", "limegreen", "linen", "magenta", "maroon", "mediumaquamarine",
    "mediumblue", "mediumorchid", "mediumpurple", "mediumseagreen", "mediumslateblue",
    "mediumspringgreen", "mediumturquoise", "mediumvioletred", "midnightblue", "mintcream",
    "mistyrose", "moccasin", "navajowhite", "navy", "oldlace", "olive", "olivedrab", "orange",
    "orangered", "orchid", "palegoldenrod", "palegreen", "paleturquoise", "palevioletred",
    "papayawhip", "peachpuff", "peru", "pink", "plum", "powderblue", "purple", "rebeccapurple",
    "red", "rosybrown", "royalblue", "saddlebrown", "salmon", "sandybrown", "seagreen", "seashell",
    "sienna", "silver", "skyblue", "slateblue", "slategray", "slategrey", "snow", "springgreen",
    "steelblue", "tan", "teal", "thistle", "tomato", "turquoise", "violet", "wheat", "white",
    "whitesmoke", "yellow", "yellowgreen",
    // Case does not matter in names.
    "Red", "DarkSlateBlue",
    // Hexadecimal: #rgb repeats each digit.
    "#000", "#abc", "#0A0", "#123", "#f00", "#00000f", "#123456", "#ABCDEF", "#7f7f7f",
    // rgb() with numbers and percentages, clamped to their range.
    "rgb(12, 200, 3)", "rgb(0,0,0)", "rgb(10%, 50%, 20%)", "rgb(100%,0%,0%)", "rgb(0%, 0%, 33%)",
    "rgb(1 2 250)", "rgb(300, 0, 0)", "rgb(-20, 40, 0)", "rgb(150%, 0%, 0%)", "rgb(12.5%,1%,1%)"};

TEST(svg_colours, the_brightest_channel_is_the_one_librsvg_paints) {
    constexpr int side = 8;
    const int count = static_cast<int>(std::size(colours));
    std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='" +
                      std::to_string(side * count) + "' height='" + std::to_string(side) + "'>";
    for (int i = 0; i < count; ++i) {
        svg += "<rect x='" + std::to_string(side * i) + "' width='" + std::to_string(side) +
               "' height='" + std::to_string(side) + "' fill='" + colours[i] + "'/>";
    }
    svg += "</svg>";
    scratch_folder folder;
    const std::string file = folder.write("colours.svg", svg);
    const std::string png = folder.path + "/colours.png";
    program_run rsvg = run_program({"/usr/bin/rsvg-convert", "-o", png, file});
    ASSERT_EQ(rsvg.status, 0) << rsvg.err;
    cairo_surface_t *surface = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_image_surface_get_width(surface), side * count);
    const unsigned char *pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int i = 0; i < count; ++i) {
        uint32_t pixel;
        std::memcpy(&pixel, pixels + (side / 2) * stride + (side * i + side / 2) * 4, sizeof pixel);
        ASSERT_EQ(pixel >> 24, 255u) << colours[i] << ": librsvg did not paint it";
        const uint32_t expected =
            std::max({(pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff});
        std::optional<uint32_t> ours = colour_brightness(colours[i]);
        ASSERT_TRUE(ours.has_value()) << colours[i];
        EXPECT_NEAR(static_cast<double>(*ours), static_cast<double>(expected), 1) << colours[i];
    }
    cairo_surface_destroy(surface);
}

// What is not a colour is not read as one: the paint is then drawn at full brightness.
TEST(svg_colours, malformed_colours_are_none) {
    for (const char *text : {"#ab", "#abcd", "#ggg", "#12345g", "rgb(1,2)", "rgb(1,2,3,4)",
                             "rgb(a,b,c)", "notacolour", "", "rgb(1,2,3"}) {
        EXPECT_FALSE(colour_brightness(text).has_value()) << text;
    }
}

// The level of a shape filled with `fill` and the colour `color` given to its group,
// read with brightness from the colour.
uint32_t level_of(const std::string &group_style, const std::string &shape_attributes) {
    std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><g " +
                      group_style + "><rect width='5' height='5' " + shape_attributes +
                      "/></g></svg>";
    svg_settings settings;
    settings.colour_brightness = true;
    svg_result result;
    EXPECT_TRUE(read_svg_drawing(svg, settings, &result)) << result.failure.text;
    return result.picture.strokes.empty() ? 0 : result.picture.strokes[0].level;
}

// currentColor takes the colour of the element it is used on, inherited or its own, in
// attributes and in the style attribute alike.
TEST(svg_colours, current_colour_is_the_elements_color) {
    struct colour_case {
        const char *group;
        const char *shape;
        uint32_t level;
    } cases[] = {
        {"color='#808080'", "fill='currentColor'", 128},
        {"color='#808080' fill='currentColor'", "color='#404040'", 64},
        {"style='color: rgb(50%, 0%, 0%)'", "style='fill: currentcolor'", 128},
        {"fill='currentColor'", "", 0}, // color's initial value is black: no light
        {"fill='#202020'", "style='fill:#ff0000 !important' fill='#101010'", 255},
    };
    for (const colour_case &c : cases) {
        EXPECT_EQ(level_of(c.group, c.shape), c.level) << c.group << " / " << c.shape;
    }
}
} // namespace
