// glintraven_ilda: writes the frames of ILDA files (.ild) as a command stream on standard
// output, to be piped into glintraven_stdin. It knows nothing of USB.
//
// Exit status: 0 when the whole show was written, 1 when a file could not be read, the
// show held no frame or the stream could not be written, 2 for a bad command line. When its reader
// goes away it ends: by SIGPIPE where the platform has it (left at its default), by the write error
// elsewhere.
#include "long_options.h"
#include "show_player.h"
#ifdef GLINTRAVEN_SHOW_CONTROL
#include "live_ilda.h"
#endif

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using glintraven_options::long_option;

namespace {
constexpr const char *program = "glintraven_ilda";
constexpr int exit_usage = 2;

constexpr const char *synopsis =
    "Usage: glintraven_ilda [-h] [-p PPS] [-f FPS] [-n LOOPS] [-m MAX] [--osc [ADDRESS:]PORT]\n"
    "       [--timecode artnet [--timecode-start HH:MM:SS:FF]] FILE...\n";

struct command_line {
    show_settings settings;
#ifdef GLINTRAVEN_SHOW_CONTROL
    ilda_cue_settings cues;
#endif
};

std::vector<long_option> option_table(command_line *chosen) {
    using glintraven_options::whole_into;
    show_settings &s = chosen->settings;
    std::vector<long_option> table = {
        {"point-rate", 'p', "PPS",
         "point rate in points per second, 1 to 4294967295\n(default 30000)", "Options",
         whole_into(&s.point_rate, 1, UINT32_MAX)},
        {"frame-rate", 'f', "FPS",
         "frames per second: each frame is repeated to fill\n"
         "its time at that rate, at least once (default 30);\n"
         "0 plays every frame once",
         "", whole_into(&s.frame_rate, 0, UINT32_MAX)},
        {"loops", 'n', "LOOPS",
         "how many times to play the whole show (default 1);\n"
         "0 plays it forever",
         "", whole_into(&s.loops, 0, UINT32_MAX)},
        {"converter-max", 'm', "MAX",
         "converter maximum to scale the values to, 1 to\n"
         "65535 (default 4095)",
         "", whole_into(&s.dac_max, 1, UINT16_MAX)},
    };
#ifdef GLINTRAVEN_SHOW_CONTROL
    for (long_option &option : ilda_cue_options(&chosen->cues)) {
        table.push_back(std::move(option));
    }
#endif
    return table;
}

void print_help(FILE *stream, const std::vector<long_option> &table) {
    std::fputs(synopsis, stream);
    std::fputs("Writes the frames of ILDA files (.ild) as a GlintRaven command stream on\n"
               "standard output: glintraven_ilda show.ild | glintraven_stdin\n"
               "A FILE of - reads standard input; after --, every word is a FILE.\n",
               stream);
    glintraven_options::print_option_table(stream, table);
#ifndef GLINTRAVEN_SHOW_CONTROL
    std::fputs("Show control (--osc, --timecode) is built on Linux only: not in this build.\n",
               stream);
#endif
}

// Reads the command line into *chosen and *files. Returns -1 to go on, or the exit status.
int parse_command_line(int argc, char **argv, command_line *chosen,
                       std::vector<std::string> *files) {
    const std::vector<long_option> table = option_table(chosen);
    // The messages name the program as every other message of it does, however it was run.
    const auto help = [&table](FILE *stream) { print_help(stream, table); };
    glintraven_options::parsed_command_line parsed = glintraven_options::parse_long_options(
        argc, argv, table, glintraven_options::operands_rule::allowed, help, exit_usage, program);
    if (parsed.exit_now) {
        return parsed.status;
    }
    std::string message;
    if (parsed.operands.empty()) {
        message = "no ILDA file given";
    }
#ifdef GLINTRAVEN_SHOW_CONTROL
    if (message.empty()) {
        finish_ilda_cue_settings(chosen->cues, &message);
    }
#endif
    if (!message.empty()) {
        std::fprintf(stderr, "%s: %s\n", program, message.c_str());
        help(stderr);
        return exit_usage;
    }
    *files = std::move(parsed.operands);
    return -1;
}
} // namespace

int main(int argc, char **argv) {
    command_line chosen;
    std::vector<std::string> files;
    const int parsed = parse_command_line(argc, argv, &chosen, &files);
    if (parsed >= 0) {
        return parsed;
    }
    std::vector<const char *> names;
    for (const std::string &file : files) {
        names.push_back(file.c_str());
    }
    const int count = static_cast<int>(names.size());
#ifdef GLINTRAVEN_SHOW_CONTROL
    if (ilda_cues_active(chosen.cues)) {
        return run_cued_show(names.data(), count, chosen.settings, chosen.cues, stdout);
    }
#endif
    return play_show(names.data(), count, chosen.settings, stdout);
}
