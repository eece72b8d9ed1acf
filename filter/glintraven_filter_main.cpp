// glintraven_filter: the projector profile between any content and the scanners. Reads the
// command stream on standard input and writes it corrected on standard output:
//   glintraven_ilda show.ild | glintraven_filter -c stage.toml | glintraven_stdin
//
// Exit status: 0 at the end of input; 1 on a read or write error or a sample line that
// cannot be made safe; 2 for a bad command line or profile. When its reader goes away it
// ends: by SIGPIPE where the platform has it (left at its default), by the write error
// elsewhere.
#include "filter_profile.h"
#include "filter_stream.h"
#include "profile_keys.h"
#include "profile_toml.h"
#ifdef GLINTRAVEN_SHOW_CONTROL
#include "live_filter.h"
#endif

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace glintraven_filter;

namespace {
constexpr int exit_usage = 2;

constexpr const char *synopsis =
    "Usage: glintraven_filter [-h] [-c PROFILE] [-m MAX] [--print-profile] [--OPTION [VALUE]]...\n"
    "       [--osc [ADDRESS:]PORT] [--dmx artnet|sacn [--universe U] [--dmx-address A]]\n";

// Writes `text` from column `column` on, wrapped at the 80th, each further line indented
// to the same column.
void write_wrapped(const std::string &text, size_t column) {
    size_t at = column;
    bool first = true;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find(' ', start);
        end = end == std::string::npos ? text.size() : end;
        const std::string word = text.substr(start, end - start);
        if (!first && at + 1 + word.size() > 80) {
            std::printf("\n%*s", static_cast<int>(column), "");
            at = column;
            first = true;
        }
        std::printf("%s%s", first ? "" : " ", word.c_str());
        at += word.size() + (first ? 0 : 1);
        first = false;
        start = end + 1;
    }
    std::printf("\n");
}

void print_help() {
    std::fputs(synopsis, stdout);
    std::fputs(
        "Corrects a GlintRaven command stream for a projector: reads it on standard input and\n"
        "writes it on standard output, e.g.\n"
        "  glintraven_ilda show.ild | glintraven_filter -c stage.toml | glintraven_stdin\n"
        "Coordinates below are in the normalised field: u, v from -1 to 1 (right and up).\n"
        "Stages, always in this order; without any the stream is copied unchanged:\n",
        stdout);
    constexpr size_t column = 25;
    const profile_key *before = nullptr;
    for (const profile_key &key : profile_keys()) {
        if (before == nullptr || before->stage != key.stage) {
            std::printf(" %s%s:\n", key_stage_name(key.stage),
                        key.stage == key_stage::geometry ? " (in this order)" : "");
        }
        before = &key;
        std::string option = std::string("  --") + key.name;
        if (key.value_name != nullptr) {
            option += std::string(" ") + key.value_name;
        }
        if (option.size() + 1 > column) {
            std::printf("%s\n%*s", option.c_str(), static_cast<int>(column), "");
        } else {
            std::printf("%-*s", static_cast<int>(column), option.c_str());
        }
        write_wrapped(key.help, column);
    }
#ifdef GLINTRAVEN_SHOW_CONTROL
    std::fputs(show_control_help, stdout);
#else
    std::fputs(" Show control (--osc, --dmx and their options) is built on Linux only: not in\n"
               " this build.\n",
               stdout);
#endif
    std::fputs("Other options:\n"
               "  -c PROFILE             read the settings from a TOML profile; the command line\n"
               "                         overrides it (keys are the option names without dashes)\n"
               "  -m MAX                 converter maximum, 1 to 65535 (default 4095)\n"
               "  --print-profile        write the effective profile as TOML and exit\n"
               "  -h, --help             print this help and exit\n"
               "A flag also takes =false, to switch off what the profile switches on.\n"
               "man glintraven_filter describes the stages and the profile in full.\n",
               stdout);
}

// The message about a bad command line, the synopsis and where to learn more.
int usage_error(const std::string &message) {
    std::fprintf(stderr, "glintraven_filter: %s\n%sglintraven_filter -h describes the options.\n",
                 message.c_str(), synopsis);
    return exit_usage;
}

bool parse_converter_max(const char *text, uint32_t *value) {
    uint64_t number = 0;
    const char *digit = text;
    for (; *digit >= '0' && *digit <= '9' && number <= UINT16_MAX; ++digit) {
        number = number * 10 + static_cast<uint64_t>(*digit - '0');
    }
    if (digit == text || *digit != '\0' || number < 1 || number > UINT16_MAX) {
        return false;
    }
    *value = static_cast<uint32_t>(number);
    return true;
}

struct long_option {
    std::string name;
    const char *value; // null for a flag
};
} // namespace

int main(int argc, char **argv) {
    filter_profile profile;
    const char *profile_path = nullptr;
    bool print_profile = false;
    std::vector<long_option> options;
    std::string message;
#ifdef GLINTRAVEN_SHOW_CONTROL
    show_control_settings show;
#endif
    // The short options and the words first: the converter maximum and the profile come
    // before the options that override them, whatever the order on the command line.
    for (int i = 1; i < argc; ++i) {
        const char *word = argv[i];
        if (std::strcmp(word, "-h") == 0 || std::strcmp(word, "--help") == 0) {
            print_help();
            return 0;
        }
        if (word[0] == '-' && (word[1] == 'c' || word[1] == 'm')) {
            const char letter = word[1];
            const char *value = word[2] != '\0' ? word + 2 : (i + 1 < argc ? argv[++i] : nullptr);
            if (value == nullptr) {
                return usage_error(std::string("-") + letter + " needs a value");
            }
            if (letter == 'c') {
                if (profile_path != nullptr) {
                    return usage_error("-c is given twice");
                }
                profile_path = value;
            } else if (!parse_converter_max(value, &profile.converter_max)) {
                return usage_error(std::string("-m takes a whole number from 1 to 65535, not \"") +
                                   value + "\"");
            }
            continue;
        }
#ifdef GLINTRAVEN_SHOW_CONTROL
        const int show_option = read_show_control_option(argc, argv, &i, &show, &message);
        if (show_option < 0) {
            return usage_error(message);
        }
        if (show_option > 0) {
            continue;
        }
#endif
        if (std::strcmp(word, "--print-profile") == 0) {
            print_profile = true;
            continue;
        }
        if (std::strncmp(word, "--", 2) != 0 || word[2] == '\0') {
            return usage_error(
                std::string(word[0] == '-' ? "unknown option " : "no operand is taken: ") + "\"" +
                word + "\"");
        }
        std::string name = word + 2;
        const char *value = nullptr;
        const size_t equals = name.find('=');
        if (equals != std::string::npos) {
            value = word + 2 + equals + 1;
            name.resize(equals);
        }
        const profile_key *key = find_profile_key(name);
        if (key == nullptr) {
            return usage_error("unknown option --" + name);
        }
        if (key->kind != key_kind::flag && value == nullptr) {
            if (i + 1 >= argc) {
                return usage_error("--" + name + " needs a value");
            }
            value = argv[++i];
        }
        options.push_back({name, value});
    }

#ifdef GLINTRAVEN_SHOW_CONTROL
    if (!finish_show_control_settings(&show, &message)) {
        return usage_error(message);
    }
#endif
    if (profile_path != nullptr && !read_profile_file(profile_path, &profile, &message)) {
        std::fprintf(stderr, "glintraven_filter: %s\n", message.c_str());
        return exit_usage;
    }
    for (const long_option &option : options) {
        // A flag alone sets it; a --mute adds a zone to the profile's.
        if (!set_profile_key(&profile, option.name, option.value ? option.value : "true", &message,
                             key_change::add)) {
            return usage_error("--" + message);
        }
    }
    if (print_profile) {
        const std::string text = profile_as_toml(profile);
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
            std::fflush(stdout) != 0) {
            std::fprintf(stderr, "glintraven_filter: cannot write the profile\n");
            return 1;
        }
        return 0;
    }
#ifdef GLINTRAVEN_SHOW_CONTROL
    if (show_control_active(show)) {
        return run_live_filter(profile, show);
    }
#endif
    return run_filter(profile);
}
