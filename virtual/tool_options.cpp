#include "tool_options.h"

#include "device_parameters.h"
#include "live_view_server.h"
#include "long_options.h"
#include "option_values.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace glintraven_virtual {

namespace {

using glintraven_options::long_option;
using glintraven_options::option_apply;

// The headings of the help, in the order it lists them.
const char *const section_bus = "Bus";
const char *const section_parameters = "Parameters (of every GlintRaven)";
const char *const section_playback = "Playback";
const char *const section_faults = "Faults";
const char *const section_run = "Run and results";
const char *const section_view = "Scanner model and live view";

// The longest times the options take, in ms and s: the model counts in 64-bit
// nanoseconds, which these leave far from their end.
constexpr double longest_ms = 1e9;
constexpr double longest_seconds = 1e9;

const char *const fault_expected = "KIND[:NTH[:FILTER[:TIMES]]] with a KIND of the help, NTH "
                                   "from 1, FILTER from 0 to 255";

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
    if (!known || parts.size() > 4) {
        return false;
    }
    using glintraven_options::parse_whole;
    if (parts.size() > 1 && !parts[1].empty() &&
        !parse_whole(parts[1].c_str(), uint32_t{1}, UINT32_MAX, &parsed->nth)) {
        return false;
    }
    uint32_t filter = 0;
    if (parts.size() > 2 && !parts[2].empty()) {
        if (!parse_whole(parts[2].c_str(), uint32_t{0}, uint32_t{255}, &filter)) {
            return false;
        }
        parsed->filter = static_cast<int>(filter);
    }
    if (parts.size() > 3 && !parts[3].empty() &&
        !parse_whole(parts[3].c_str(), uint32_t{0}, UINT32_MAX, &parsed->times)) {
        return false;
    }
    return true;
}

// An applier that also notes that the option was given.
option_apply noting(bool *given, option_apply apply) {
    return [given, apply = std::move(apply)](const char *value) {
        *given = true;
        return apply(value);
    };
}

// A real number above 0 (0 itself refused) up to highest.
option_apply above_zero_into(double *field, double highest) {
    return [field, highest](const char *value) -> std::string {
        double parsed = 0;
        if (!glintraven_options::parse_real(value, 0, highest, &parsed) || parsed == 0) {
            char most[32];
            std::snprintf(most, sizeof most, "%g", highest);
            return std::string("a number above 0, at most ") + most;
        }
        *field = parsed;
        return "";
    };
}

std::vector<long_option> make_table(tool_options &o) {
    using glintraven_options::flag_into;
    using glintraven_options::real_into;
    using glintraven_options::text_into;
    using glintraven_options::whole_into;
    std::vector<long_option> table = {
        {"devices", 0, "N", "number of GlintRavens (1)", section_bus,
         noting(&o.device_count_given, whole_into(&o.device_count, 1, 100))},
        {"serial", 0, "TEXT", "serial of the next GlintRaven (repeat for more;\nVGR000001...)",
         section_bus,
         [&o](const char *value) {
             o.serials.emplace_back(value);
             return std::string();
         }},
        {"foreign", 0, nullptr, "add a device with other ids, which must be skipped", section_bus,
         flag_into(&o.foreign)},
        {"playback", 0, "MODE", "real-time, instant or stuck (real-time)", section_playback,
         [&o](const char *value) {
             static const std::pair<const char *, playback_mode> modes[] = {
                 {"real-time", playback_mode::real_time},
                 {"instant", playback_mode::instant},
                 {"stuck", playback_mode::stuck},
             };
             for (const auto &[name, mode] : modes) {
                 if (std::strcmp(value, name) == 0) {
                     o.device.playback = mode;
                     o.playback_given = true;
                     return std::string();
                 }
             }
             return std::string("real-time, instant or stuck");
         }},
        {"speed", 0, "FACTOR", "real time sped up by FACTOR (1)", section_playback,
         above_zero_into(&o.device.speed, 1000)},
        {"stuck-until", 0, "MS",
         "stuck until MS after the start, then real time\n(implies --playback stuck)",
         section_playback, real_into(&o.device.stuck_until_ms, 0, longest_ms)},
        {"fault", 0, "KIND[:NTH[:FILTER[:TIMES]]]",
         "on the NTH (1) occurrence matching FILTER (any) and\n"
         "the TIMES-1 after it (TIMES 0: all); KIND and its\n"
         "FILTER: command-status (code), short-reply (code),\n"
         "short-write (code), stall (endpoint),\n"
         "vanish-at-command (code), vanish-at-data,\n"
         "claim-refused (interface), alt-refused, serial-fails,\n"
         "no-reply (code)",
         section_faults,
         [&o](const char *value) {
             fault parsed{fault_kind::command_status};
             if (!parse_fault(value, &parsed)) {
                 return std::string(fault_expected);
             }
             o.device.faults.push_back(parsed);
             return std::string();
         }},
        {"vanish-after", 0, "MS[:SERIAL]",
         "the device (the one with SERIAL) is gone MS after the\nstart", section_faults,
         [&o](const char *value) {
             std::string text = value;
             size_t colon = text.find(':');
             std::string serial;
             if (colon != std::string::npos) {
                 serial = text.substr(colon + 1);
                 text.resize(colon);
             }
             if ((colon != std::string::npos && serial.empty()) ||
                 !glintraven_options::parse_real(text.c_str(), 0, longest_ms,
                                                 &o.device.vanish_after_ms)) {
                 return "MS[:SERIAL] with " + glintraven_options::real_range_text(0, longest_ms) +
                        " for MS";
             }
             o.vanish_serial = serial;
             return std::string();
         }},
        {"replug-after", 0, "MS",
         "a device that vanished returns MS later with the same\nserial and parameters",
         section_faults, real_into(&o.device.replug_after_ms, 0, longest_ms)},
        {"short-reply", 0, "N", "bytes a short-reply fault delivers (8)", section_faults,
         whole_into(&o.device.short_reply_length, 0, UINT32_MAX)},
        {"seconds", 0, "N",
         "send SIGINT to COMMAND's process group after N\n"
         "seconds; COMMAND ending by it counts as success",
         section_run, real_into(&o.seconds, 0, longest_seconds)},
        {"png", 0, "FILE",
         "draw what each GlintRaven played (FILE-SERIAL.png when\nthere are several)", section_run,
         text_into(&o.png_path)},
        {"png-size", 0, "PIXELS", "size of the picture (800)", section_run,
         whole_into(&o.png_size, 16, 8192)},
        {"samples", 0, "FILE",
         "write the samples each GlintRaven played as CSV (named\nas the picture)", section_run,
         text_into(&o.samples_path)},
        {"count-only", 0, nullptr, "keep counts only (refuses --png and --samples)", section_run,
         flag_into(&o.count_only)},
        {"scanner", 0, "PPS",
         "simulate scanners rated PPS points/s: the picture,\n"
         "table and report show where the beam really went",
         section_view, real_into(&o.scanner_pps, 1, 1e7)},
        {"scanner-hz", 0, "F", "their natural frequency in Hz (PPS / 20)", section_view,
         noting(&o.scanner_tuned, real_into(&o.scanner_hz, 1, 1e6))},
        {"scanner-damping", 0, "Z", "their damping ratio (0.7)", section_view,
         noting(&o.scanner_tuned, real_into(&o.scanner_damping, 0.01, 100))},
        {"scanner-slew", 0, "U", "their speed limit in field widths per ms (none)", section_view,
         noting(&o.scanner_tuned, above_zero_into(&o.scanner_slew, 1e6))},
        {"reference", 0, "FILE",
         "judge the beam's shape against the command stream\nFILE, frames matched by their f",
         section_view, text_into(&o.reference_path)},
        {"serve", 0, "[ADDRESS:]PORT",
         "show the beams live in a browser at\n"
         "http://ADDRESS:PORT/ (ADDRESS 127.0.0.1 unless given;\n"
         "PORT 0: any free one)",
         section_view,
         [&o](const char *value) {
             uint16_t port = 0;
             if (!glintraven_live_view::parse_serve_address(value, &o.serve_address, &port)) {
                 return std::string("[ADDRESS:]PORT with an IP address and PORT from 0 to 65535");
             }
             o.serve_port = port;
             return std::string();
         }},
        {"afterglow", 0, "MS", "the live view's light fades by 1/e in MS ms (60)", section_view,
         noting(&o.afterglow_given, real_into(&o.afterglow_ms, 1, 60000))},
    };
    const device_config defaults;
    for (const device_parameter &parameter : device_parameters) {
        table.push_back(
            {parameter.name, 0, "N",
             std::string(parameter.help) + " (" + std::to_string(defaults.*(parameter.field)) + ")",
             section_parameters, whole_into(&(o.device.*(parameter.field)), 0, UINT32_MAX)});
    }
    // The help lists the sections in this order, each option in the order of its rows.
    static const char *const sections[] = {section_bus,    section_parameters, section_playback,
                                           section_faults, section_run,        section_view};
    auto rank = [](const long_option &option) {
        return std::find_if(std::begin(sections), std::end(sections),
                            [&](const char *name) { return option.section == name; }) -
               std::begin(sections);
    };
    std::stable_sort(table.begin(), table.end(),
                     [&](const long_option &a, const long_option &b) { return rank(a) < rank(b); });
    return table;
}

void print_help(const char *program, const std::vector<long_option> &table, FILE *stream) {
    std::fprintf(stream,
                 "%s [OPTION]... -- COMMAND [ARG]...\n"
                 "Runs COMMAND against virtual GlintRavens on a virtual USB bus and reports what\n"
                 "they received and played. COMMAND is usually sh -c 'PIPELINE'.\n"
                 "\n",
                 program);
    glintraven_options::print_option_table(stream, table);
    std::fprintf(stream,
                 "\n"
                 "Ctrl+C reaches COMMAND; the report follows once it has shut down. The exit\n"
                 "status is COMMAND's, or 1 when it succeeded but a picture or table could not\n"
                 "be written.\n");
}

} // namespace

void print_usage(const char *program, FILE *stream) {
    tool_options unused;
    print_help(program, make_table(unused), stream);
}

int parse_options(int argc, char **argv, tool_options *options) {
    const std::vector<long_option> table = make_table(*options);
    // The first word that is not an option (or the one after "--") starts the command.
    glintraven_options::parsed_command_line parsed = glintraven_options::parse_long_options(
        argc, argv, table, glintraven_options::operands_rule::command,
        [&](FILE *stream) { print_help(argv[0], table, stream); }, 2);
    if (parsed.exit_now) {
        return parsed.status;
    }
    options->command = std::move(parsed.operands);
    if (options->command.empty()) {
        std::fprintf(stderr, "%s: no command given\n", argv[0]);
        print_help(argv[0], table, stderr);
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
    if (!options->reference_path.empty() && options->scanner_pps == 0) {
        std::fprintf(stderr, "%s: --reference goes with --scanner PPS only\n", argv[0]);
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
    return -1;
}

} // namespace glintraven_virtual
