#include "tool_picture.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdint>
#include <cstring>

picture_pixels bright_pixels(const std::string &path) {
    picture_pixels counted;
    cairo_surface_t *surface = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        ADD_FAILURE() << "no picture " << path;
        cairo_surface_destroy(surface);
        return counted;
    }
    counted.width = cairo_image_surface_get_width(surface);
    counted.height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char *pixels = cairo_image_surface_get_data(surface);
    for (int y = 0; y < counted.height; ++y) {
        for (int x = 0; x < counted.width; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, pixels + y * stride + x * 4, sizeof pixel);
            counted.bright += ((pixel >> 8) & 0xFF) > 200 ? 1 : 0;
        }
    }
    cairo_surface_destroy(surface);
    return counted;
}
