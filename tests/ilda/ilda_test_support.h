#pragma once
// Helpers of the glintraven_ilda tests: tiny ILDA files built byte by byte and the program
// run on them (program_run.h); the real ILDA files through real_ilda_files.h.
#include "program_run.h"
#include "real_ilda_files.h"

#include <cstdint>
#include <string>
#include <vector>

// One record of a frame section. Indexed formats use `index`, true-colour formats the
// three channels; `z` is written for the 3D formats.
struct fixture_point {
    int16_t x;
    int16_t y;
    uint8_t status;
    uint8_t index = 0;
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    int16_t z = 0;
};

// A 32-byte section header announcing `records` records of `format`.
std::string ilda_header(uint8_t format, uint16_t records);
// A header and the records of a frame in `format` (0, 1, 4 or 5).
std::string ilda_frame(uint8_t format, const std::vector<fixture_point> &points);
// A format 2 section: the colours given as {red, green, blue}.
std::string ilda_palette(const std::vector<std::vector<uint8_t>> &colours);
// A format 3 section: the colour table of the next frame, {red, green, blue} per point.
std::string ilda_colour_table(const std::vector<std::vector<uint8_t>> &colours);
// The header of 0 records that ends a file.
std::string ilda_end();

// Runs glintraven_ilda with `arguments`, as run_program does.
program_run run_ilda(const std::vector<std::string> &arguments, const char *out_path = nullptr);
