#pragma once
// Colour palettes of indexed-colour ILDA frames.
#include <cstdint>

struct ilda_colour {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

// A colour index is one byte, so no palette holds more than 256 addressable colours.
constexpr uint32_t ilda_max_palette_size = 256;
constexpr uint32_t ilda_default_palette_size = 64;

// The ILDA standard default palette: the 64 colours that indexed frames use when the
// file carries no palette section of its own.
extern const ilda_colour ilda_default_palette[ilda_default_palette_size];
