// glintraven_virtual: runs a command against virtual GlintRavens and reports what they saw.
//
// The command runs with umockdev's preload, so any program that talks to the device
// through libusb finds the virtual ones instead of real hardware. While it runs, each
// device's model hands every sample it plays to the device's followers (the counts, the
// picture, the samples table). When the command has ended, and every process it started
// with it, the report goes to standard output and the picture and table to their
// files; the exit status is the command's, or 1 when it succeeded but a result could
// not be written.
#include "beam_view.h"
#include "live_view_server.h"
#include "playback_picture.h"
#include "process_group_signal.h"
#include "run_report.h"
#include "samples_table.h"
#include "tool_options.h"
#include "virtual_harness.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <vector>

using namespace glintraven_virtual;

namespace {

std::vector<device_config> bus_devices(const tool_options &options) {
    std::vector<device_config> devices;
    device_config device = options.device;
    // The record keeps counts only; the followers take the samples as they play.
    device.record_history = false;
    device.record_samples = false;
    int count = std::max<int>(options.device_count, static_cast<int>(options.serials.size()));
    std::vector<std::string> serials = options.serials;
    // The devices without a given serial are numbered, past the numbers given ones hold.
    for (int number = static_cast<int>(serials.size()) + 1;
         static_cast<int>(serials.size()) < count; ++number) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "VGR%06d", number);
        if (std::find(serials.begin(), serials.end(), serial) == serials.end()) {
            serials.emplace_back(serial);
        }
    }
    for (const std::string &serial : serials) {
        device_config config = device;
        config.serial = serial;
        if (!options.vanish_serial.empty() && config.serial != options.vanish_serial) {
            config.vanish_after_ms = -1;
        }
        devices.push_back(config);
    }
    if (options.foreign) {
        device_config foreign;
        foreign.serial = "FOREIGN1";
        foreign.vendor_id = 0x1234;
        foreign.product_id = 0x5678;
        foreign.record_history = false;
        devices.push_back(foreign);
    }
    return devices;
}

bool is_glintraven(const device_config &config) {
    return config.vendor_id == device_vendor_id && config.product_id == device_product_id;
}

// `path` for one of several devices: the serial before the extension (circle.png gives
// circle-VGR000002.png), kept to characters that are safe in a file name.
std::string path_for(const std::string &path, const std::string &serial, bool several) {
    if (!several) {
        return path;
    }
    std::string safe;
    for (char c : serial) {
        bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                     c == '-' || c == '_' || c == '.';
        safe += plain ? c : '_';
    }
    size_t name_start = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= name_start) {
        return path + "-" + safe;
    }
    return path.substr(0, dot) + "-" + safe + path.substr(dot);
}

// What follows one GlintRaven's beam while the command runs: each is a play_observer on
// the device's model, told of every sample as it plays. Something new that follows the
// beam is one more member here and one line in follow().
struct device_followers {
    device_model *model = nullptr;
    play_tally tally;
    std::unique_ptr<beam_view> beam;       // --scanner, --serve
    std::unique_ptr<beam_picture> picture; // --png (the ideal path)
    std::unique_ptr<samples_table> table;  // --samples
    std::string picture_path;
    std::string table_path;
    // Made before the command starts, so that a path that cannot be written does not
    // lose a long run's results at its end.
    std::unique_ptr<FILE, int (*)(FILE *)> picture_file{nullptr, std::fclose};
    device_record record; // at the end: what the followers were told
};

// The scanner model the options ask for, if any.
std::optional<glintraven_scanner::scanner_parameters> scanner_of(const tool_options &options) {
    if (options.scanner_pps <= 0) {
        return std::nullopt;
    }
    glintraven_scanner::scanner_parameters parameters =
        glintraven_scanner::scanner_defaults(options.scanner_pps);
    if (options.scanner_hz > 0) {
        parameters.natural_hz = options.scanner_hz;
    }
    parameters.damping = options.scanner_damping;
    parameters.slew = options.scanner_slew;
    return parameters;
}

std::vector<std::unique_ptr<device_followers>> follow(virtual_bus &bus, const tool_options &options,
                                                      glintraven_live_view::live_server *live) {
    size_t glintravens = 0;
    for (size_t i = 0; i < bus.device_count(); ++i) {
        if (is_glintraven(bus.device(i).config())) {
            ++glintravens;
        }
    }
    std::vector<std::unique_ptr<device_followers>> all;
    for (size_t i = 0; i < bus.device_count(); ++i) {
        device_model &model = bus.device(i);
        if (!is_glintraven(model.config())) {
            continue;
        }
        auto followers = std::make_unique<device_followers>();
        followers->model = &model;
        model.add_play_observer(&followers->tally);
        const std::string &serial = model.config().serial;
        beam_view_options view;
        view.scanner = scanner_of(options);
        view.live = live;
        view.live_device = all.size();
        view.dac_max = options.device.dac_max;
        view.playback = options.device.playback;
        view.speed = options.device.speed;
        view.reference_path = options.reference_path;
        if (!options.png_path.empty()) {
            followers->picture_path = path_for(options.png_path, serial, glintravens > 1);
            if (view.scanner) {
                view.picture_size = options.png_size; // the simulated beam's picture
            } else {
                followers->picture =
                    std::make_unique<beam_picture>(options.device.dac_max, options.png_size);
            }
        }
        if (view.scanner || live != nullptr) {
            // Before the table, which takes the beam's columns from it.
            followers->beam = std::make_unique<beam_view>(view);
            model.add_play_observer(followers->beam.get());
        }
        if (followers->picture) {
            model.add_play_observer(followers->picture.get());
        }
        if (!options.samples_path.empty()) {
            followers->table_path = path_for(options.samples_path, serial, glintravens > 1);
            const table_columns *beam_columns =
                followers->beam && followers->beam->simulated() ? followers->beam.get() : nullptr;
            followers->table = std::make_unique<samples_table>(followers->table_path, beam_columns);
            model.add_play_observer(followers->table.get());
        }
        all.push_back(std::move(followers));
    }
    return all;
}

sigset_t handled_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) {
        sigaddset(&set, signal_number);
    }
    return set;
}

struct command_end {
    exit_status status;
    bool interrupt_sent = false; // the tool sent the SIGINT of --seconds
};

// Waits for the command and, since this process is their subreaper, for every process
// it left behind; passes signals on meanwhile (Ctrl+\ too, so that the tool outlives the
// command and removes its testbed).
command_end wait_for_everything(child_process &command, bool own_group, double seconds) {
    sigset_t set = handled_signals();
    auto started = std::chrono::steady_clock::now();
    command_end end;
    bool command_running = true;
    for (;;) {
        timespec tick = {0, 20 * 1000 * 1000};
        siginfo_t info;
        int signal_number = sigtimedwait(&set, &info, &tick);
        if (signal_number > 0 && signal_number != SIGCHLD && command_running) {
            // From the terminal, the signal reached the command's group already when it
            // shares ours; one sent to the tool alone is passed on to every process the
            // command started in the group, as the terminal's would reach them (not to
            // the command alone, which would leave the rest of a pipeline playing).
            bool from_terminal = info.si_code == SI_KERNEL;
            if (own_group) {
                kill(-command.pid(), signal_number);
            } else if (!from_terminal) {
                if (signal_descendants_in_group(signal_number) == 0) {
                    kill(command.pid(), signal_number);
                }
            }
        }
        if (seconds >= 0 && !end.interrupt_sent && command_running &&
            std::chrono::steady_clock::now() - started >= std::chrono::duration<double>(seconds)) {
            kill(own_group ? -command.pid() : command.pid(), SIGINT);
            end.interrupt_sent = true;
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
    end.status = command.wait(std::chrono::milliseconds(0));
    return end;
}

// The interrupt that --seconds sent ended the command as it should: by the signal
// itself, or with the status a shell gives for it.
bool ended_by_own_interrupt(const command_end &end) {
    const exit_status &status = end.status;
    return end.interrupt_sent && ((status.signaled && status.signal == SIGINT) ||
                                  (!status.signaled && status.code == 128 + SIGINT));
}

// Makes the picture and table files of every device; false (with a message) when one
// cannot be made.
bool make_result_files(const char *program,
                       const std::vector<std::unique_ptr<device_followers>> &devices) {
    for (const auto &device : devices) {
        if (!device->picture_path.empty()) {
            device->picture_file.reset(std::fopen(device->picture_path.c_str(), "wb"));
            if (!device->picture_file) {
                std::fprintf(stderr, "%s: cannot write %s: %s\n", program,
                             device->picture_path.c_str(), std::strerror(errno));
                return false;
            }
        }
        if (device->beam && !device->beam->reference_error().empty()) {
            std::fprintf(stderr, "%s: cannot read %s: %s\n", program,
                         device->beam->reference_path().c_str(),
                         device->beam->reference_error().c_str());
            return false;
        }
        if (device->table && !device->table->open()) {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", program, device->table_path.c_str(),
                         device->table->error().c_str());
            return false;
        }
    }
    return true;
}

// Writes the picture and table of every device that played (of the only one, even when
// it played nothing) and says which file is which. False when one could not be written.
bool write_results(const char *program,
                   const std::vector<std::unique_ptr<device_followers>> &devices) {
    bool several = devices.size() > 1;
    bool written = true;
    bool any_played = false;
    for (const auto &device : devices) {
        const std::string &serial = device->model->config().serial;
        bool played = device->record.samples_played > 0;
        any_played = any_played || played;
        if (!played && several) {
            // Made at the start for a device that might play: not kept empty.
            if (device->picture_file) {
                device->picture_file.reset();
                std::remove(device->picture_path.c_str());
            }
            if (device->table) {
                device->table->finish();
                std::remove(device->table_path.c_str());
            }
            continue;
        }
        std::string of = several ? " of " + serial : "";
        bool simulated_picture =
            device->beam && !device->picture_path.empty() && device->beam->simulated();
        if (device->picture || simulated_picture) {
            FILE *file = device->picture_file.get();
            bool picture_written =
                device->picture ? device->picture->write_png(file) : device->beam->write_png(file);
            picture_written = std::fclose(device->picture_file.release()) == 0 && picture_written;
            if (picture_written) {
                std::printf("picture%s: %s\n", of.c_str(), device->picture_path.c_str());
            } else {
                std::fprintf(stderr, "%s: cannot write %s\n", program,
                             device->picture_path.c_str());
                written = false;
            }
        }
        if (device->table) {
            if (device->table->finish()) {
                std::printf("samples%s: %s\n", of.c_str(), device->table_path.c_str());
            } else {
                std::fprintf(stderr, "%s: cannot write %s: %s\n", program,
                             device->table_path.c_str(), device->table->error().c_str());
                written = false;
            }
        }
    }
    if (several && !any_played && !devices.empty() &&
        (!devices.front()->picture_path.empty() || devices.front()->table)) {
        std::printf("no GlintRaven played: no picture, no table\n");
    }
    return written;
}

} // namespace

int main(int argc, char **argv) {
    tool_options options;
    const int parsed = parse_options(argc, argv, &options);
    if (parsed >= 0) {
        return parsed;
    }

    // Signals are taken by sigtimedwait only: held in every thread from here on.
    sigset_t set = handled_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    prctl(PR_SET_CHILD_SUBREAPER, 1);

    virtual_bus bus(bus_devices(options));
    // The live view listens before the command starts, so that a page can be opened on
    // it from the first sample on; its thread holds the signals like every other.
    std::unique_ptr<glintraven_live_view::live_server> live;
    if (options.serve_port >= 0) {
        glintraven_live_view::server_options serve;
        serve.address = options.serve_address;
        serve.port = static_cast<uint16_t>(options.serve_port);
        serve.afterglow_ms = options.afterglow_ms;
        // The devices' clock: their play times count from the bus's start.
        serve.epoch = clock_type::now() - std::chrono::nanoseconds(bus.device(0).now_ns());
        for (size_t i = 0; i < bus.device_count(); ++i) {
            if (is_glintraven(bus.device(i).config())) {
                serve.serials.push_back(bus.device(i).config().serial);
            }
        }
        std::string error;
        live = glintraven_live_view::live_server::start(serve, &error);
        if (!live) {
            std::fprintf(stderr, "%s: live view: %s\n", argv[0], error.c_str());
            return 1;
        }
    }
    std::vector<std::unique_ptr<device_followers>> devices = follow(bus, options, live.get());
    if (!make_result_files(argv[0], devices)) {
        return 2;
    }
    std::string live_url;
    if (live) {
        // Each frame, the devices play what is due, and their figures go out with it.
        live->on_frame([&devices, server = live.get()] {
            for (size_t i = 0; i < devices.size(); ++i) {
                device_model &model = *devices[i]->model;
                device_record record = model.snapshot();
                glintraven_live_view::live_figures figures;
                figures.rate = devices[i]->beam->rate();
                figures.ring_capacity = model.config().ringbuffer_sample_count;
                figures.ring_fill = static_cast<uint32_t>(
                    record.samples_received - record.samples_played - record.samples_cleared);
                figures.underruns = record.underruns;
                figures.samples_played = record.samples_played;
                server->figures(i, figures);
            }
        });
        bool v6 = options.serve_address.find(':') != std::string::npos;
        live_url = "http://" + (v6 ? "[" + options.serve_address + "]" : options.serve_address) +
                   ":" + std::to_string(live->port()) + "/";
        std::fprintf(stderr, "%s: live view: %s\n", argv[0], live_url.c_str());
    }

    spawn_options spawn;
    spawn.input = stdin_source::inherit;
    spawn.capture_output = false;
    spawn.own_process_group = options.seconds >= 0;
    command_end end;
    {
        child_process command = spawn_under(bus, options.command, spawn);
        if (command.pid() < 0) {
            std::fprintf(stderr, "%s: %s", argv[0], command.stderr_text().c_str());
            end.status = command.wait(std::chrono::milliseconds(0));
        } else {
            end = wait_for_everything(command, spawn.own_process_group, options.seconds);
        }
    }
    std::string live_report;
    if (live) {
        live->stop();
        glintraven_live_view::server_statistics seen = live->statistics();
        char text[512];
        std::snprintf(text, sizeof text,
                      "live view %s: pages %" PRIu64 ", frames sent %" PRIu64 ", dropped %" PRIu64
                      "; delay median %.1f ms, p99 %.1f ms over %" PRIu64
                      " frames drawn; server CPU %.2f %% of one core\n",
                      live_url.c_str(), seen.pages_served, seen.frames_sent, seen.frames_dropped,
                      seen.delay_median_ms, seen.delay_p99_ms, seen.delays_measured,
                      seen.wall_seconds > 0 ? 100 * seen.cpu_seconds / seen.wall_seconds : 0.0);
        live_report = text;
    }
    for (auto &device : devices) {
        device->record = device->model->detach_play_observers();
    }

    bool own_interrupt = ended_by_own_interrupt(end);
    std::fflush(stdout);
    std::string report = "=== glintraven_virtual ===\n" + command_report(end.status, own_interrupt);
    for (const auto &device : devices) {
        report += device_report(device->model->config(), device->record, device->tally);
        if (device->beam) {
            device->beam->finish();
            report += device->beam->report();
        }
    }
    report += live_report;
    std::fputs(report.c_str(), stdout);
    bool written = write_results(argv[0], devices);
    std::fflush(stdout);

    int status = own_interrupt ? 0 : end.status.shell_status();
    return status == 0 && !written ? 1 : status;
}
