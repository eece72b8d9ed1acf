#include "play_options.h"

#include "long_options.h"

#include <cstdio>

namespace {

constexpr const char *program = "glintraven_play";
constexpr int exit_usage = 1;
// The most devices a group plays on.
constexpr size_t max_serials = 16;

std::vector<glintraven_options::long_option> option_table(play_command_line *chosen) {
    using namespace glintraven_options;
    return {
        {"serial", 's', "SERIAL",
         "the device with this serial (repeat it, up to 16,\n"
         "for a group that plays the stream in step;\n"
         "default: the first found)",
         "",
         [chosen](const char *value) -> std::string {
             std::string serial = value;
             if (serial.empty()) {
                 return "a serial number";
             }
             for (const std::string &known : chosen->serials) {
                 if (known == serial) {
                     return "a serial not given before";
                 }
             }
             if (chosen->serials.size() >= max_serials) {
                 return "at most 16 serials";
             }
             chosen->serials.push_back(serial);
             return "";
         }},
        {"latency", 0, "MS", "the target latency, 1 to 1000 ms (default 20)", "",
         whole_into(&chosen->latency_ms, 1, 1000)},
        {"no-reconnect", 0, nullptr,
         "end with an error when the device goes, instead\n"
         "of waiting for it to come back",
         "",
         [chosen](const char *) -> std::string {
             chosen->reconnect = false;
             return "";
         }},
        {"profile", 'c', "PROFILE",
         "pass every point through this projector profile\n"
         "(TOML, as glintraven_filter reads it)",
         "",
         [chosen](const char *value) -> std::string {
             if (*value == '\0') {
                 return "the path of a profile";
             }
             chosen->profile = value;
             return "";
         }},
    };
}

void print_help(FILE *stream, const std::vector<glintraven_options::long_option> &table) {
    std::fputs("Usage: glintraven_play [-h] [-s SERIAL]... [--latency MS] [--no-reconnect]\n"
               "                       [-c PROFILE]\n"
               "Plays the command stream read on standard input on a GlintRaven through\n"
               "libglintraven.\n",
               stream);
    glintraven_options::print_option_table(stream, table);
}

} // namespace

int parse_play_options(int argc, char **argv, play_command_line *out) {
    std::vector<glintraven_options::long_option> table = option_table(out);
    // The messages name the program as every other message of it does, however it was run.
    glintraven_options::parsed_command_line parsed = glintraven_options::parse_long_options(
        argc, argv, table, glintraven_options::operands_rule::none,
        [&table](FILE *stream) { print_help(stream, table); }, exit_usage, program);
    return parsed.exit_now ? parsed.status : -1;
}
