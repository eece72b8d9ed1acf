#pragma once
// The options of glintraven_virtual: one long-option table of them (name, argument,
// help, section, what it sets) drives the parsing, the error messages and the usage
// text. The device parameters come into it from the model's table of parameters.
#include "device_model.h"

#include <cstdio>
#include <string>
#include <vector>

namespace glintraven_virtual {

struct tool_options {
    device_config device; // every GlintRaven's parameters, playback and faults
    int device_count = 1;
    bool device_count_given = false;
    std::vector<std::string> serials;
    std::string vanish_serial; // --vanish-after's device (empty: every one)
    bool foreign = false;
    bool playback_given = false;
    double seconds = -1;
    std::string png_path;
    int png_size = 800;
    std::string samples_path;
    bool count_only = false;
    // The scanner model (--scanner, 0: none) and the live view (--serve, port -1: none).
    double scanner_pps = 0;
    double scanner_hz = 0; // 0: scanner_pps / 20
    double scanner_damping = 0.7;
    double scanner_slew = 0;    // 0: no limit
    bool scanner_tuned = false; // one of --scanner-hz, --scanner-damping, --scanner-slew
    std::string reference_path; // --reference: the content as meant
    std::string serve_address;
    int serve_port = -1;
    double afterglow_ms = 60;
    bool afterglow_given = false;
    std::vector<std::string> command;
};

// Reads the options up to the command. Returns -1 to run, or the exit status to end
// with at once (0 after -h); messages and usage go to standard error.
int parse_options(int argc, char **argv, tool_options *options);

void print_usage(const char *program, FILE *stream);

} // namespace glintraven_virtual
