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
#include "long_options.h"
#include "option_values.h"
#include "profile_keys.h"
#include "profile_toml.h"
#ifdef GLINTRAVEN_SHOW_CONTROL
#include "live_filter.h"
#endif

#include <cstdio>
#include <string>
#include <vector>

using namespace glintraven_filter;
using glintraven_options::long_option;

namespace {
constexpr const char *program = "glintraven_filter";
constexpr int exit_usage = 2;
constexpr size_t help_width = 54; // the help column's width in print_option_table's layout

constexpr const char *synopsis =
    "Usage: glintraven_filter [-h] [-c PROFILE] [-m MAX] [--print-profile] [--KEY [VALUE]]...\n"
    "       [--osc [ADDRESS:]PORT] [--dmx artnet|sacn [--universe U] [--dmx-address A]]\n";

// A profile key as the command line gives it: applied once the profile has been read.
struct key_setting {
    const profile_key *key;
    std::string value;
};

struct command_line {
    filter_profile profile; // its converter maximum from -m
    bool has_profile = false;
    std::string profile_path;
    bool print_profile = false;
    std::vector<key_setting> keys;
#ifdef GLINTRAVEN_SHOW_CONTROL
    show_control_settings show;
#endif
};

// `text` broken into lines of at most `width` characters at its spaces.
std::string wrapped(const std::string &text, size_t width) {
    std::string out;
    size_t line = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find(' ', start);
        end = end == std::string::npos ? text.size() : end;
        const size_t length = end - start;
        if (line > 0 && line + 1 + length > width) {
            out += '\n';
            line = 0;
        } else if (line > 0) {
            out += ' ';
            ++line;
        }
        out.append(text, start, length);
        line += length;
        start = end + 1;
    }
    return out;
}

// What a key's value should have been, from the setter's reason ("gain-a takes a number
// from 0.0 to 1.0, not ..." gives "a number from 0.0 to 1.0").
std::string expected_value(const profile_key &key, const std::string &why) {
    const std::string takes = std::string(key.name) + " takes ";
    if (why.rfind(takes, 0) != 0) {
        return key.kind == key_kind::corners
                   ? "8 numbers u0,v0,u1,v1,u2,v2,u3,v3, the bottom-left, bottom-right, "
                     "top-right and top-left corners of a convex quadrilateral"
                   : why;
    }
    std::string expected = why.substr(takes.size());
    const size_t quoted_value = expected.find(", not \"");
    if (quoted_value != std::string::npos) {
        expected.resize(quoted_value);
    }
    return expected;
}

std::string section_of(const profile_key &key) {
    return std::string(key_stage_name(key.stage)) +
           (key.stage == key_stage::geometry ? " (in this order)" : "");
}

std::vector<long_option> option_table(command_line *chosen) {
    std::vector<long_option> table;
    for (const profile_key &key : profile_keys()) {
        const profile_key *k = &key;
        glintraven_options::option_apply apply;
        // A flag also takes =true or =false, to switch off what the profile switches on.
        const bool flag = key.kind == key_kind::flag;
        if (flag) {
            apply = [chosen, k](const char *value) -> std::string {
                bool on = false;
                if (!glintraven_options::parse_flag_value(value, &on)) {
                    return glintraven_options::flag_value_text;
                }
                chosen->keys.push_back({k, on ? "true" : "false"});
                return "";
            };
        } else {
            // Checked once the profile is read: the converter maximum, which bounds some
            // keys, may come later on the command line, and a --mute adds to its zones.
            apply = [chosen, k](const char *value) -> std::string {
                chosen->keys.push_back({k, value});
                return "";
            };
        }
        table.push_back({key.name, 0, key.value_name, wrapped(key.help, help_width),
                         section_of(key), apply, flag});
    }
#ifdef GLINTRAVEN_SHOW_CONTROL
    for (long_option &option : show_control_options(&chosen->show)) {
        table.push_back(std::move(option));
    }
#endif
    table.push_back({"profile", 'c', "PROFILE",
                     "read the settings from a TOML profile; the command\n"
                     "line overrides it (keys are the option names)",
                     "Other options", [chosen](const char *value) -> std::string {
                         if (chosen->has_profile) {
                             return "one profile: -c is given once";
                         }
                         chosen->has_profile = true;
                         chosen->profile_path = value;
                         return "";
                     }});
    table.push_back({"converter-max", 'm', "MAX", "converter maximum, 1 to 65535 (default 4095)",
                     "", glintraven_options::whole_into(&chosen->profile.dac_max, 1, 65535)});
    table.push_back({"print-profile", 0, nullptr, "write the effective profile as TOML and exit",
                     "", glintraven_options::flag_into(&chosen->print_profile)});
    return table;
}

void print_help(FILE *stream, const std::vector<long_option> &table) {
    std::fputs(synopsis, stream);
    std::fputs(
        "Corrects a GlintRaven command stream for a projector: reads it on standard input and\n"
        "writes it on standard output, e.g.\n"
        "  glintraven_ilda show.ild | glintraven_filter -c stage.toml | glintraven_stdin\n"
        "Coordinates below are in the normalised field: u, v from -1 to 1 (right and up).\n"
        "Stages, always in this order; without any the stream is copied unchanged.\n",
        stream);
    glintraven_options::print_option_table(stream, table);
#ifdef GLINTRAVEN_SHOW_CONTROL
    std::fputs(show_control_notes, stream);
#else
    std::fputs("Show control (--osc, --dmx and their options) is built on Linux only: not in\n"
               "this build.\n",
               stream);
#endif
    std::fputs("A flag also takes =true or =false (--invert-y=false), to switch off what the\n"
               "profile switches on. man glintraven_filter describes the stages and the\n"
               "profile in full.\n",
               stream);
}

// Reads the command line into *chosen. Returns -1 to go on, or the exit status.
int parse_command_line(int argc, char **argv, command_line *chosen) {
    const std::vector<long_option> table = option_table(chosen);
    // The messages name the program as every other message of it does, however it was run.
    const auto help = [&table](FILE *stream) { print_help(stream, table); };
    const glintraven_options::parsed_command_line parsed = glintraven_options::parse_long_options(
        argc, argv, table, glintraven_options::operands_rule::none, help, exit_usage, program);
    if (parsed.exit_now) {
        return parsed.status;
    }
#ifdef GLINTRAVEN_SHOW_CONTROL
    std::string message;
    if (!finish_show_control_settings(&chosen->show, &message)) {
        std::fprintf(stderr, "%s: %s\n", program, message.c_str());
        help(stderr);
        return exit_usage;
    }
#endif
    return -1;
}
} // namespace

int main(int argc, char **argv) {
    command_line chosen;
    const int parsed = parse_command_line(argc, argv, &chosen);
    if (parsed >= 0) {
        return parsed;
    }
    filter_profile profile = chosen.profile;
    std::string message;
    if (chosen.has_profile && !read_profile_file(chosen.profile_path.c_str(), &profile, &message)) {
        std::fprintf(stderr, "%s: %s\n", program, message.c_str());
        return exit_usage;
    }
    // The command line over the profile, in its order: a flag alone sets it, a --mute adds a
    // zone to the profile's.
    for (const key_setting &setting : chosen.keys) {
        if (!set_profile_key(&profile, setting.key->name, setting.value, &message,
                             key_change::add)) {
            std::fprintf(stderr, "%s\n",
                         glintraven_options::bad_value_message(
                             program, setting.key->name, setting.value.c_str(),
                             expected_value(*setting.key, message))
                             .c_str());
            return exit_usage;
        }
    }
    if (chosen.print_profile) {
        const std::string text = profile_as_toml(profile);
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
            std::fflush(stdout) != 0) {
            std::fprintf(stderr, "%s: cannot write the profile\n", program);
            return 1;
        }
        return 0;
    }
#ifdef GLINTRAVEN_SHOW_CONTROL
    if (show_control_active(chosen.show)) {
        return run_live_filter(profile, chosen.show);
    }
#endif
    return run_filter(profile);
}
