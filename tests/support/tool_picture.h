#pragma once
// The picture glintraven_virtual draws of a run (--png), read back by the tests.
#include <string>

struct picture_pixels {
    int width = 0;
    int height = 0;
    int bright = 0; // pixels whose green is above 200: the lit lines
};

// The size of the PNG picture `path` and its bright pixels. A picture that cannot be read is
// a test failure, and counts as 0 by 0 with none.
picture_pixels bright_pixels(const std::string &path);
