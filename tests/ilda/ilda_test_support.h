#pragma once
// Helpers of the glintraven_ilda tests: tiny ILDA files built byte by byte, a scratch
// folder for them, a way to run the program and collect what it did (the harness's
// child_process); the real ILDA files through real_ilda_files.h.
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
// The header of 0 records that ends a file.
std::string ilda_end();

// A folder of its own under the system's temporary folder, removed with its files.
struct scratch_folder {
    scratch_folder();
    ~scratch_folder();
    scratch_folder(const scratch_folder &) = delete;
    scratch_folder &operator=(const scratch_folder &) = delete;
    // Writes `bytes` into the file `name` of the folder and returns its path.
    std::string write(const std::string &name, const std::string &bytes) const;
    std::string path;
};

struct program_run {
    int status;      // the exit status, or 128 + the signal that ended the program
    std::string out; // standard output
    std::string err; // standard error
};

// Runs the program argv[0] with its arguments, standard input empty, and waits for it to
// end (60 s at most). Standard output goes to `out_path` instead when one is given (`out`
// then stays empty).
program_run run_program(std::vector<std::string> argv, const char *out_path = nullptr);

// Runs glintraven_ilda with `arguments`, as run_program does.
program_run run_ilda(const std::vector<std::string> &arguments, const char *out_path = nullptr);

// The lines of `text`, each without its newline.
std::vector<std::string> lines_of(const std::string &text);
