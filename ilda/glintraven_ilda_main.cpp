// glintraven_ilda: writes the frames of ILDA files (.ild) as a command stream on standard
// output, to be piped into glintraven_stdin. It knows nothing of USB.
//
// Exit status: 0 when the whole show was written, 1 when a file could not be read, the
// show held no frame or the stream could not be written, 2 for a bad command line. When its reader
// goes away it ends: by SIGPIPE where the platform has it (left at its default), by the write error
// elsewhere.
#include "getopt_portable.h"
#include "show_player.h"
#ifdef GLINTRAVEN_SHOW_CONTROL
#include "live_ilda.h"
#endif

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {
constexpr int exit_usage = 2;

constexpr const char *synopsis =
    "Usage: glintraven_ilda [-h] [-p PPS] [-f FPS] [-n LOOPS] [-m MAX] FILE...\n";

void print_help() {
    std::fputs(synopsis, stdout);
    std::fputs("Writes the frames of ILDA files (.ild) as a GlintRaven command stream on\n"
               "standard output: glintraven_ilda show.ild | glintraven_stdin\n"
               "A FILE of - reads standard input.\n"
               "  -p PPS    point rate in points per second, 1 to 4294967295 (default 30000)\n"
               "  -f FPS    frames per second: each frame is repeated to fill its time at that\n"
               "            rate, at least once (default 30); 0 plays every frame once\n"
               "  -n LOOPS  how many times to play the whole show (default 1); 0 plays it\n"
               "            forever\n"
               "  -m MAX    converter maximum to scale the values to, 1 to 65535 (default 4095)\n"
               "  -h, --help  print this help and exit\n",
               stdout);
#ifdef GLINTRAVEN_SHOW_CONTROL
    std::fputs(ilda_cue_help, stdout);
#else
    std::fputs("Show control (--osc, --timecode) is built on Linux only: not in this build.\n",
               stdout);
#endif
}

// After the message about a bad command line: the synopsis and where to learn more.
int usage_error() {
    std::fprintf(stderr, "%sglintraven_ilda -h describes the options.\n", synopsis);
    return exit_usage;
}

// Reads a whole decimal number in lowest..highest into *value; prints the message and
// fails on anything else.
bool parse_option_value(char option, const char *text, uint32_t lowest, uint32_t highest,
                        uint32_t *value) {
    uint64_t number = 0;
    const char *digit = text;
    for (; *digit >= '0' && *digit <= '9' && number <= highest; ++digit) {
        number = number * 10 + static_cast<uint64_t>(*digit - '0');
    }
    if (digit == text || *digit != '\0' || number < lowest || number > highest) {
        std::fprintf(stderr,
                     "glintraven_ilda: -%c takes a whole number from %u to %u, not \"%s\"\n",
                     option, lowest, highest, text);
        return false;
    }
    *value = static_cast<uint32_t>(number);
    return true;
}
} // namespace

int main(int argc, char **argv) {
    // Long words before the end of the options: --help as -h, any other is unknown.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            print_help();
            return 0;
        }
        if (std::strncmp(argv[i], "--", 2) == 0) {
            std::fprintf(stderr, "glintraven_ilda: unknown option %s\n", argv[i]);
            return usage_error();
        }
    }
    show_settings settings;
#ifdef GLINTRAVEN_SHOW_CONTROL
    ilda_cue_settings cues;
    if (!take_ilda_cue_options(&argc, argv, &cues)) {
        return usage_error();
    }
#endif
    opterr_portable = 0; // standard output carries the stream: messages go to stderr
    int option;
    while ((option = getopt_portable(argc, argv, ":hp:f:n:m:")) != -1) {
        bool valid = true;
        switch (option) {
        case 'h':
            print_help();
            return 0;
        case 'p':
            valid = parse_option_value('p', optarg_portable, 1, UINT32_MAX, &settings.point_rate);
            break;
        case 'f':
            valid = parse_option_value('f', optarg_portable, 0, UINT32_MAX, &settings.frame_rate);
            break;
        case 'n':
            valid = parse_option_value('n', optarg_portable, 0, UINT32_MAX, &settings.loops);
            break;
        case 'm':
            valid =
                parse_option_value('m', optarg_portable, 1, UINT16_MAX, &settings.converter_max);
            break;
        case ':':
            std::fprintf(stderr, "glintraven_ilda: -%c needs a value\n", optopt_portable);
            valid = false;
            break;
        default:
            std::fprintf(stderr, "glintraven_ilda: unknown option -%c\n", optopt_portable);
            valid = false;
            break;
        }
        if (!valid) {
            return usage_error();
        }
    }
    if (optind_portable >= argc) {
        std::fprintf(stderr, "glintraven_ilda: no ILDA file given\n");
        return usage_error();
    }
#ifdef GLINTRAVEN_SHOW_CONTROL
    if (ilda_cues_active(cues)) {
        return run_cued_show(argv + optind_portable, argc - optind_portable, settings, cues,
                             stdout);
    }
#endif
    return play_show(argv + optind_portable, argc - optind_portable, settings, stdout);
}
