#include "tool_options.h"

#include "device_parameters.h"
#include "live_view_server.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <getopt.h>
#include <utility>

namespace glintraven_virtual {

namespace {

enum class option_section { bus, parameters, playback, faults, run, view };

struct tool_option {
    std::string name;
    const char *argument; // its placeholder in the usage, nullptr when it takes none
    std::string help;     // lines after the first go below it
    option_section section;
    // Takes the option's value (nullptr when it takes none); false when it is not valid.
    std::function<bool(const char *value, tool_options &options)> apply;
};

constexpr int first_option_value = 256;

bool parse_unsigned(const char *text, uint32_t *value) {
    char *end = nullptr;
    errno = 0;
    unsigned long long parsed = std::strtoull(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || parsed > UINT32_MAX || text[0] == '-') {
        return false;
    }
    *value = static_cast<uint32_t>(parsed);
    return true;
}

bool parse_number(const char *text, double *value) {
    char *end = nullptr;
    *value = std::strtod(text, &end);
    return end != text && *end == '\0' && *value >= 0;
}

bool parse_fault(const std::string &text, fault *parsed) {
    static const std::pair<const char *, fault_kind> kinds[] = {
        {"command-status", fault_kind::command_status},
        {"short-reply", fault_kind::short_reply},
        {"short-write", fault_kind::short_command_write},
        {"stall", fault_kind::stall},
        {"vanish-at-command", fault_kind::vanish_at_command},
        {"vanish-at-data", fault_kind::vanish_at_data},
        {"claim-refused", fault_kind::claim_refused},
        {"alt-refused", fault_kind::alt_setting_refused},
        {"serial-fails", fault_kind::serial_read_fails},
        {"no-reply", fault_kind::no_reply},
    };
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon - start));
        if (colon == std::string::npos) {
            break;
        }
        start = colon + 1;
    }
    bool known = false;
    for (const auto &[name, kind] : kinds) {
        if (parts[0] == name) {
            parsed->kind = kind;
            known = true;
        }
    }
    uint32_t value = 0;
    if (!known || parts.size() > 4) {
        return false;
    }
    if (parts.size() > 1 && !parts[1].empty()) {
        if (!parse_unsigned(parts[1].c_str(), &value) || value == 0) {
            return false;
        }
        parsed->nth = value;
    }
    if (parts.size() > 2 && !parts[2].empty()) {
        if (!parse_unsigned(parts[2].c_str(), &value) || value > 255) {
            return false;
        }
        parsed->filter = static_cast<int>(value);
    }
    if (parts.size() > 3 && !parts[3].empty()) {
        if (!parse_unsigned(parts[3].c_str(), &value)) {
            return false;
        }
        parsed->times = value;
    }
    return true;
}

// An option that sets a 32-bit field of the device configuration.
auto sets_field(uint32_t device_config::*field) {
    return [field](const char *value, tool_options &options) {
        return parse_unsigned(value, &(options.device.*field));
    };
}

std::vector<tool_option> make_table() {
    using s = option_section;
    std::vector<tool_option> table = {
        {"devices", "N", "number of GlintRavens (1)", s::bus,
         [](const char *value, tool_options &o) {
             uint32_t count = 0;
             o.device_count_given = true;
             bool ok = parse_unsigned(value, &count) && count >= 1 && count <= 100;
             o.device_count = static_cast<int>(count);
             return ok;
         }},
        {"serial", "TEXT", "serial of the next GlintRaven (repeat for more; VGR000001...)", s::bus,
         [](const char *value, tool_options &o) {
             o.serials.emplace_back(value);
             return true;
         }},
        {"foreign", nullptr, "add a device with other ids, which must be skipped", s::bus,
         [](const char *, tool_options &o) {
             o.foreign = true;
             return true;
         }},
        {"playback", "MODE", "real-time, instant or stuck (real-time)", s::playback,
         [](const char *value, tool_options &o) {
             static const std::pair<const char *, playback_mode> modes[] = {
                 {"real-time", playback_mode::real_time},
                 {"instant", playback_mode::instant},
                 {"stuck", playback_mode::stuck},
             };
             for (const auto &[name, mode] : modes) {
                 if (std::strcmp(value, name) == 0) {
                     o.device.playback = mode;
                     o.playback_given = true;
                     return true;
                 }
             }
             return false;
         }},
        {"speed", "FACTOR", "real time sped up by FACTOR (1)", s::playback,
         [](const char *value, tool_options &o) {
             return parse_number(value, &o.device.speed) && o.device.speed > 0;
         }},
        {"stuck-until", "MS",
         "stuck until MS after the start, then real time\n(implies --playback stuck)", s::playback,
         [](const char *value, tool_options &o) {
             return parse_number(value, &o.device.stuck_until_ms);
         }},
        {"fault", "KIND[:NTH[:FILTER[:TIMES]]]",
         "on the NTH (1) occurrence matching FILTER (any) and the\n"
         "TIMES-1 after it (TIMES 0: all); KIND and its FILTER:\n"
         "command-status (code), short-reply (code), short-write\n"
         "(code), stall (endpoint), vanish-at-command (code),\n"
         "vanish-at-data, claim-refused (interface), alt-refused,\n"
         "serial-fails, no-reply (code)",
         s::faults,
         [](const char *value, tool_options &o) {
             fault parsed{fault_kind::command_status};
             if (!parse_fault(value, &parsed)) {
                 return false;
             }
             o.device.faults.push_back(parsed);
             return true;
         }},
        {"vanish-after", "MS[:SERIAL]",
         "the device (the one with SERIAL) is gone MS after the\nstart", s::faults,
         [](const char *value, tool_options &o) {
             std::string text = value;
             size_t colon = text.find(':');
             if (colon != std::string::npos) {
                 o.vanish_serial = text.substr(colon + 1);
                 text.resize(colon);
                 if (o.vanish_serial.empty()) {
                     return false;
                 }
             }
             return parse_number(text.c_str(), &o.device.vanish_after_ms);
         }},
        {"replug-after", "MS",
         "a device that vanished returns MS later with the same\nserial and parameters", s::faults,
         [](const char *value, tool_options &o) {
             return parse_number(value, &o.device.replug_after_ms);
         }},
        {"short-reply", "N", "bytes a short-reply fault delivers (8)", s::faults,
         sets_field(&device_config::short_reply_length)},
        {"seconds", "N",
         "send SIGINT to COMMAND's process group after N seconds;\n"
         "COMMAND ending by it counts as success",
         s::run,
         [](const char *value, tool_options &o) { return parse_number(value, &o.seconds); }},
        {"png", "FILE",
         "draw what each GlintRaven played (FILE-SERIAL.png when\nthere are several)", s::run,
         [](const char *value, tool_options &o) {
             o.png_path = value;
             return true;
         }},
        {"png-size", "PIXELS", "size of the picture (800)", s::run,
         [](const char *value, tool_options &o) {
             uint32_t size = 0;
             bool ok = parse_unsigned(value, &size) && size >= 16 && size <= 8192;
             o.png_size = static_cast<int>(size);
             return ok;
         }},
        {"samples", "FILE",
         "write the samples each GlintRaven played as CSV (named\nas the picture)", s::run,
         [](const char *value, tool_options &o) {
             o.samples_path = value;
             return true;
         }},
        {"count-only", nullptr, "keep counts only (refuses --png and --samples)", s::run,
         [](const char *, tool_options &o) {
             o.count_only = true;
             return true;
         }},
        {"scanner", "PPS",
         "simulate scanners rated PPS points/s: the picture, table\n"
         "and report show where the beam really went",
         s::view,
         [](const char *value, tool_options &o) {
             return parse_number(value, &o.scanner_pps) && o.scanner_pps >= 1 &&
                    o.scanner_pps <= 1e7;
         }},
        {"scanner-hz", "F", "their natural frequency in Hz (PPS / 20)", s::view,
         [](const char *value, tool_options &o) {
             o.scanner_tuned = true;
             return parse_number(value, &o.scanner_hz) && o.scanner_hz >= 1 && o.scanner_hz <= 1e6;
         }},
        {"scanner-damping", "Z", "their damping ratio (0.7)", s::view,
         [](const char *value, tool_options &o) {
             o.scanner_tuned = true;
             return parse_number(value, &o.scanner_damping) && o.scanner_damping >= 0.01 &&
                    o.scanner_damping <= 100;
         }},
        {"scanner-slew", "U", "their speed limit in field widths per ms (none)", s::view,
         [](const char *value, tool_options &o) {
             o.scanner_tuned = true;
             return parse_number(value, &o.scanner_slew) && o.scanner_slew > 0;
         }},
        {"serve", "[ADDRESS:]PORT",
         "show the beams live in a browser at http://ADDRESS:PORT/\n"
         "(ADDRESS 127.0.0.1 unless given; PORT 0: any free one)",
         s::view,
         [](const char *value, tool_options &o) {
             uint16_t port = 0;
             if (!glintraven_live_view::parse_serve_address(value, &o.serve_address, &port)) {
                 return false;
             }
             o.serve_port = port;
             return true;
         }},
        {"afterglow", "MS", "the live view's light fades by 1/e in MS ms (60)", s::view,
         [](const char *value, tool_options &o) {
             o.afterglow_given = true;
             return parse_number(value, &o.afterglow_ms) && o.afterglow_ms >= 1 &&
                    o.afterglow_ms <= 60000;
         }},
    };
    const device_config defaults;
    for (const device_parameter &parameter : device_parameters) {
        table.push_back(
            {parameter.name, "N",
             std::string(parameter.help) + " (" + std::to_string(defaults.*(parameter.field)) + ")",
             s::parameters, sets_field(parameter.field)});
    }
    return table;
}

const std::vector<tool_option> &option_table() {
    static const std::vector<tool_option> table = make_table();
    return table;
}

void print_section(FILE *stream, const char *title, option_section section) {
    std::fprintf(stream, "%s\n", title);
    constexpr size_t help_column = 23;
    for (const tool_option &option : option_table()) {
        if (option.section != section) {
            continue;
        }
        std::string text = "  --" + option.name;
        if (option.argument != nullptr) {
            text += std::string(" ") + option.argument;
        }
        if (text.size() + 1 > help_column) {
            text += "\n";
            text.append(help_column, ' ');
        } else {
            text.append(help_column - text.size(), ' ');
        }
        for (char c : option.help) {
            text += c;
            if (c == '\n') {
                text.append(help_column, ' ');
            }
        }
        std::fprintf(stream, "%s\n", text.c_str());
    }
}

} // namespace

void print_usage(const char *program, FILE *stream) {
    std::fprintf(stream,
                 "%s [OPTION]... -- COMMAND [ARG]...\n"
                 "Runs COMMAND against virtual GlintRavens on a virtual USB bus and reports what\n"
                 "they received and played. COMMAND is usually sh -c 'PIPELINE'.\n"
                 "\n",
                 program);
    print_section(stream, "Bus:", option_section::bus);
    print_section(stream, "Parameters (of every GlintRaven):", option_section::parameters);
    print_section(stream, "Playback:", option_section::playback);
    print_section(stream, "Faults:", option_section::faults);
    print_section(stream, "Run and results:", option_section::run);
    print_section(stream, "Scanner model and live view:", option_section::view);
    std::fprintf(
        stream,
        "  -h, --help           print this help\n"
        "\n"
        "Ctrl+C reaches COMMAND; the report follows once it has shut down. The exit status\n"
        "is COMMAND's, or 1 when it succeeded but a picture or table could not be written.\n");
}

int parse_options(int argc, char **argv, tool_options *options) {
    const std::vector<tool_option> &table = option_table();
    std::vector<option> long_options;
    long_options.push_back({"help", no_argument, nullptr, 'h'});
    for (size_t i = 0; i < table.size(); ++i) {
        long_options.push_back({table[i].name.c_str(),
                                table[i].argument != nullptr ? required_argument : no_argument,
                                nullptr, first_option_value + static_cast<int>(i)});
    }
    long_options.push_back({nullptr, 0, nullptr, 0});

    // Stop at the first word that is not an option: it starts the command.
    int found;
    while ((found = getopt_long(argc, argv, "+h", long_options.data(), nullptr)) != -1) {
        if (found == 'h') {
            print_usage(argv[0], stdout);
            return -1;
        }
        size_t index = static_cast<size_t>(found - first_option_value);
        if (found < first_option_value || index >= table.size()) {
            print_usage(argv[0], stderr);
            return 2;
        }
        if (!table[index].apply(optarg, *options)) {
            std::fprintf(stderr, "%s: bad value for --%s: %s\n", argv[0], table[index].name.c_str(),
                         optarg);
            return 2;
        }
    }
    for (int i = optind; i < argc; ++i) {
        options->command.emplace_back(argv[i]);
    }
    if (options->command.empty()) {
        std::fprintf(stderr, "%s: no command given\n", argv[0]);
        print_usage(argv[0], stderr);
        return 2;
    }
    if (options->device_count_given &&
        options->serials.size() > static_cast<size_t>(options->device_count)) {
        std::fprintf(stderr, "%s: %zu --serial options for %d devices\n", argv[0],
                     options->serials.size(), options->device_count);
        return 2;
    }
    // Two devices with one serial could not be told apart by a selection.
    for (size_t i = 0; i < options->serials.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (options->serials[i] == options->serials[j]) {
                std::fprintf(stderr, "%s: --serial %s given twice\n", argv[0],
                             options->serials[i].c_str());
                return 2;
            }
        }
    }
    if (options->device.stuck_until_ms >= 0) {
        if (options->playback_given && options->device.playback != playback_mode::stuck) {
            std::fprintf(stderr, "%s: --stuck-until goes with --playback stuck only\n", argv[0]);
            return 2;
        }
        options->device.playback = playback_mode::stuck;
    }
    if (options->scanner_tuned && options->scanner_pps == 0) {
        std::fprintf(stderr,
                     "%s: --scanner-hz, --scanner-damping and --scanner-slew go with --scanner "
                     "PPS only\n",
                     argv[0]);
        return 2;
    }
    if (options->afterglow_given && options->serve_port < 0) {
        std::fprintf(stderr, "%s: --afterglow goes with --serve only\n", argv[0]);
        return 2;
    }
    if (options->count_only && (!options->png_path.empty() || !options->samples_path.empty())) {
        std::fprintf(stderr,
                     "%s: --count-only keeps no samples to draw or list: it cannot go with "
                     "--png or --samples\n",
                     argv[0]);
        return 2;
    }
    return 0;
}

} // namespace glintraven_virtual
