// glintraven_virtual: runs a command against virtual GlintRavens and reports what they saw.
//
// The command runs with umockdev's preload, so any program that talks to the device
// through libusb finds the virtual ones instead of real hardware. When it has ended,
// and every process it started with it, the report goes to standard output and the
// picture and table to their files; the exit status is the command's.
#include "playback_picture.h"
#include "run_report.h"
#include "virtual_harness.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <vector>

using namespace glintraven_virtual;

namespace {

struct tool_options {
    device_config device;
    int device_count = 1;
    std::vector<std::string> serials;
    bool foreign = false;
    double seconds = -1;
    std::string png_path;
    int png_size = 800;
    std::string samples_path;
    std::vector<std::string> command;
};

void print_usage(const char *program, FILE *stream) {
    std::fprintf(
        stream,
        "%s [OPTION]... -- COMMAND [ARG]...\n"
        "Runs COMMAND against virtual GlintRavens on a virtual USB bus and reports what\n"
        "they received and played. COMMAND is usually sh -c 'PIPELINE'.\n"
        "\n"
        "Bus:\n"
        "  --devices N          number of GlintRavens (1)\n"
        "  --serial TEXT        serial of the next GlintRaven (repeat for more; VGR000001...)\n"
        "  --foreign            add a device with other ids, which must be skipped\n"
        "Parameters (of every GlintRaven):\n"
        "  --fw-major N --fw-minor N     firmware version (2.3)\n"
        "  --packet N                    bulk packet sample count (64)\n"
        "  --max-rate N                  highest point rate (30000)\n"
        "  --dac-min N --dac-max N       converter range (0, 4095)\n"
        "  --ring N                      ring buffer capacity in samples (4096)\n"
        "  --sample-elements N           sample element count (4)\n"
        "  --iso-packet N                isochronous packet sample count (32)\n"
        "  --initial-rate N              point rate before any is set (0)\n"
        "Playback:\n"
        "  --playback MODE      real-time, instant or stuck (real-time)\n"
        "  --speed FACTOR       real time sped up by FACTOR (1)\n"
        "  --stuck-until MS     stuck until MS after the start, then real time\n"
        "Faults:\n"
        "  --fault KIND[:NTH[:FILTER[:TIMES]]]\n"
        "                       on the NTH (1) occurrence matching FILTER (any) and the\n"
        "                       TIMES-1 after it (TIMES 0: all); KIND and its FILTER:\n"
        "                       command-status (code), short-reply (code), short-write\n"
        "                       (code), stall (endpoint), vanish-at-command (code),\n"
        "                       vanish-at-data, claim-refused (interface), alt-refused,\n"
        "                       serial-fails\n"
        "  --vanish-after MS    the device is gone MS after the start\n"
        "  --short-reply N      bytes a short-reply fault delivers (8)\n"
        "Run and results:\n"
        "  --seconds N          send SIGINT to COMMAND's process group after N seconds\n"
        "  --png FILE           draw what the first GlintRaven played\n"
        "  --png-size PIXELS    size of the picture (800)\n"
        "  --samples FILE       write the samples it played as CSV\n"
        "  --count-only         count samples without keeping each (long runs; no picture)\n"
        "  -h, --help           print this help\n"
        "\n"
        "Ctrl+C reaches COMMAND; the report follows once it has shut down. The exit status\n"
        "is COMMAND's.\n",
        program);
}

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

enum option_id {
    opt_devices = 256,
    opt_serial,
    opt_foreign,
    opt_fw_major,
    opt_fw_minor,
    opt_packet,
    opt_max_rate,
    opt_dac_min,
    opt_dac_max,
    opt_ring,
    opt_sample_elements,
    opt_iso_packet,
    opt_playback,
    opt_speed,
    opt_stuck_until,
    opt_fault,
    opt_vanish_after,
    opt_seconds,
    opt_png,
    opt_png_size,
    opt_samples,
    opt_initial_rate,
    opt_short_reply,
    opt_count_only,
};

// Returns 0 to run, or the exit status to end with at once (-1 for a successful -h).
int parse_options(int argc, char **argv, tool_options *options) {
    static const option long_options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"devices", required_argument, nullptr, opt_devices},
        {"serial", required_argument, nullptr, opt_serial},
        {"foreign", no_argument, nullptr, opt_foreign},
        {"fw-major", required_argument, nullptr, opt_fw_major},
        {"fw-minor", required_argument, nullptr, opt_fw_minor},
        {"packet", required_argument, nullptr, opt_packet},
        {"max-rate", required_argument, nullptr, opt_max_rate},
        {"dac-min", required_argument, nullptr, opt_dac_min},
        {"dac-max", required_argument, nullptr, opt_dac_max},
        {"ring", required_argument, nullptr, opt_ring},
        {"sample-elements", required_argument, nullptr, opt_sample_elements},
        {"iso-packet", required_argument, nullptr, opt_iso_packet},
        {"playback", required_argument, nullptr, opt_playback},
        {"speed", required_argument, nullptr, opt_speed},
        {"stuck-until", required_argument, nullptr, opt_stuck_until},
        {"fault", required_argument, nullptr, opt_fault},
        {"vanish-after", required_argument, nullptr, opt_vanish_after},
        {"seconds", required_argument, nullptr, opt_seconds},
        {"png", required_argument, nullptr, opt_png},
        {"png-size", required_argument, nullptr, opt_png_size},
        {"samples", required_argument, nullptr, opt_samples},
        {"initial-rate", required_argument, nullptr, opt_initial_rate},
        {"short-reply", required_argument, nullptr, opt_short_reply},
        {"count-only", no_argument, nullptr, opt_count_only},
        {nullptr, 0, nullptr, 0},
    };
    device_config &device = options->device;
    // Stop at the first word that is not an option: it starts the command.
    int option;
    while ((option = getopt_long(argc, argv, "+h", long_options, nullptr)) != -1) {
        uint32_t value = 0;
        double number = 0;
        bool ok = true;
        auto set = [&](uint32_t *field) { ok = parse_unsigned(optarg, field); };
        switch (option) {
        case 'h':
            print_usage(argv[0], stdout);
            return -1;
        case opt_devices:
            ok = parse_unsigned(optarg, &value) && value >= 1 && value <= 100;
            options->device_count = static_cast<int>(value);
            break;
        case opt_serial:
            options->serials.emplace_back(optarg);
            break;
        case opt_foreign:
            options->foreign = true;
            break;
        case opt_fw_major:
            set(&device.fw_major_version);
            break;
        case opt_fw_minor:
            set(&device.fw_minor_version);
            break;
        case opt_packet:
            set(&device.bulk_packet_sample_count);
            break;
        case opt_max_rate:
            set(&device.max_ilda_rate);
            break;
        case opt_dac_min:
            set(&device.dac_min);
            break;
        case opt_dac_max:
            set(&device.dac_max);
            break;
        case opt_ring:
            set(&device.ringbuffer_sample_count);
            break;
        case opt_sample_elements:
            set(&device.samp_element_count);
            break;
        case opt_iso_packet:
            set(&device.iso_packet_sample_count);
            break;
        case opt_playback:
            if (std::strcmp(optarg, "real-time") == 0) {
                device.playback = playback_mode::real_time;
            } else if (std::strcmp(optarg, "instant") == 0) {
                device.playback = playback_mode::instant;
            } else if (std::strcmp(optarg, "stuck") == 0) {
                device.playback = playback_mode::stuck;
            } else {
                ok = false;
            }
            break;
        case opt_speed:
            ok = parse_number(optarg, &device.speed) && device.speed > 0;
            break;
        case opt_stuck_until:
            ok = parse_number(optarg, &device.stuck_until_ms);
            break;
        case opt_fault: {
            fault parsed{fault_kind::command_status};
            ok = parse_fault(optarg, &parsed);
            device.faults.push_back(parsed);
            break;
        }
        case opt_vanish_after:
            ok = parse_number(optarg, &device.vanish_after_ms);
            break;
        case opt_seconds:
            ok = parse_number(optarg, &number);
            options->seconds = number;
            break;
        case opt_png:
            options->png_path = optarg;
            break;
        case opt_png_size:
            ok = parse_unsigned(optarg, &value) && value >= 16 && value <= 8192;
            options->png_size = static_cast<int>(value);
            break;
        case opt_samples:
            options->samples_path = optarg;
            break;
        case opt_initial_rate:
            set(&device.initial_ilda_rate);
            break;
        case opt_short_reply:
            set(&device.short_reply_length);
            break;
        case opt_count_only:
            device.record_samples = false;
            break;
        default:
            print_usage(argv[0], stderr);
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "%s: bad value for --%s: %s\n", argv[0],
                         long_options[option - opt_devices + 1].name, optarg);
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
    return 0;
}

std::vector<device_config> bus_devices(const tool_options &options) {
    std::vector<device_config> devices;
    int count = std::max<int>(options.device_count, static_cast<int>(options.serials.size()));
    for (int i = 0; i < count; ++i) {
        device_config config = options.device;
        if (static_cast<size_t>(i) < options.serials.size()) {
            config.serial = options.serials[i];
        } else {
            char serial[16];
            std::snprintf(serial, sizeof serial, "VGR%06d", i + 1);
            config.serial = serial;
        }
        devices.push_back(config);
    }
    if (options.foreign) {
        device_config foreign;
        foreign.serial = "FOREIGN1";
        foreign.vendor_id = 0x1234;
        foreign.product_id = 0x5678;
        devices.push_back(foreign);
    }
    return devices;
}

sigset_t handled_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) {
        sigaddset(&set, signal_number);
    }
    return set;
}

// Waits for the command and, since this process is their subreaper, for every process
// it left behind; passes signals on meanwhile. Returns the command's status.
exit_status wait_for_everything(child_process &command, bool own_group, double seconds) {
    sigset_t set = handled_signals();
    auto started = std::chrono::steady_clock::now();
    bool interrupt_sent = false;
    bool command_running = true;
    for (;;) {
        timespec tick = {0, 20 * 1000 * 1000};
        siginfo_t info;
        int signal_number = sigtimedwait(&set, &info, &tick);
        if (signal_number > 0 && signal_number != SIGCHLD && command_running) {
            // From the terminal, the signal reached the command's group already when it
            // shares ours; anything else is passed on.
            bool from_terminal = info.si_code == SI_KERNEL;
            if (own_group) {
                kill(-command.pid(), signal_number);
            } else if (!from_terminal) {
                kill(command.pid(), signal_number);
            }
        }
        if (seconds >= 0 && !interrupt_sent && command_running &&
            std::chrono::steady_clock::now() - started >= std::chrono::duration<double>(seconds)) {
            kill(own_group ? -command.pid() : command.pid(), SIGINT);
            interrupt_sent = true;
        }
        if (command_running && !command.running()) {
            command_running = false;
        }
        if (!command_running) {
            // Reap what the command left; done when no child is left.
            pid_t reaped;
            while ((reaped = waitpid(-1, nullptr, WNOHANG)) > 0) {
            }
            if (reaped < 0 && errno == ECHILD) {
                break;
            }
        }
    }
    return command.wait(std::chrono::milliseconds(0));
}

} // namespace

int main(int argc, char **argv) {
    tool_options options;
    int parsed = parse_options(argc, argv, &options);
    if (parsed != 0) {
        return parsed < 0 ? 0 : parsed;
    }

    // Signals are taken by sigtimedwait only: held in every thread from here on.
    sigset_t set = handled_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    prctl(PR_SET_CHILD_SUBREAPER, 1);

    std::vector<device_config> devices = bus_devices(options);
    virtual_bus bus(devices);
    spawn_options spawn;
    spawn.input = stdin_source::inherit;
    spawn.capture_output = false;
    spawn.own_process_group = options.seconds >= 0;
    exit_status status;
    {
        child_process command = spawn_under(bus, options.command, spawn);
        if (command.pid() < 0) {
            std::fprintf(stderr, "%s: %s", argv[0], command.stderr_text().c_str());
        }
        status = command.pid() < 0
                     ? command.wait(std::chrono::milliseconds(0))
                     : wait_for_everything(command, spawn.own_process_group, options.seconds);
    }

    std::fflush(stdout);
    std::string report = "=== glintraven_virtual ===\n" + command_report(status);
    const device_record *first = nullptr;
    std::vector<device_record> records;
    for (size_t i = 0; i < bus.device_count(); ++i) {
        records.push_back(bus.device(i).snapshot());
    }
    for (size_t i = 0; i < bus.device_count(); ++i) {
        const device_config &config = bus.device(i).config();
        if (config.vendor_id != device_vendor_id || config.product_id != device_product_id) {
            continue;
        }
        report += device_report(config, records[i]);
        if (first == nullptr) {
            first = &records[i];
        }
    }
    std::fputs(report.c_str(), stdout);
    if (!options.png_path.empty() && first != nullptr) {
        if (write_playback_png(*first, options.device.dac_max, options.png_size,
                               options.png_path)) {
            std::printf("picture: %s\n", options.png_path.c_str());
        } else {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], options.png_path.c_str());
        }
    }
    if (!options.samples_path.empty() && first != nullptr) {
        if (write_played_samples_csv(*first, options.samples_path)) {
            std::printf("samples: %s\n", options.samples_path.c_str());
        } else {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], options.samples_path.c_str());
        }
    }
    std::fflush(stdout);
    return status.shell_status();
}
