#include "live_ilda.h"

#include "artnet_reader.h"
#include "frame_conversion.h"
#include "ilda_cues.h"
#include "osc_reader.h"
#include "stream_writer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <unistd.h>

const char *const ilda_cue_help =
    "Show control (the show is held in memory and written in real time until SIGINT):\n"
    "  --osc [ADDRESS:]PORT  cues over OSC on UDP (127.0.0.1 unless an address is given):\n"
    "            /glintraven/ilda/file i N, /frame i N (from 1), /play, /pause, /stop,\n"
    "            /fps f F, /loop i 0|1; each applies at the next frame\n"
    "  --allow CIDR          take cues and timecode only from these senders (repeatable)\n"
    "  --timecode artnet     show the frame that Art-Net timecode (UDP 6454) names: its\n"
    "            time from --timecode-start times -f; held 1 s when it stops, then dark\n"
    "  --timecode-start HH:MM:SS:FF  the timecode of the show's first frame (00:00:00:00)\n"
    "  --timecode-bind ADDR  the address timecode is taken on (default 127.0.0.1)\n";

namespace {
constexpr int exit_usage = 2;
constexpr int64_t lead_us = 100000;           // written ahead of real time at most
constexpr int64_t timecode_hold_us = 1000000; // a stopped timecode's last frame, then dark

volatile sig_atomic_t stop_wanted = 0;
void on_stop(int) {
    stop_wanted = 1;
}

int64_t now_us() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000 + t.tv_nsec / 1000;
}

bool parse_endpoint(const std::string &text, socket_address *out) {
    std::string address;
    std::string port = text;
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        address = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
            address = address.substr(1, address.size() - 2);
        }
    }
    char *end = nullptr;
    const long number = std::strtol(port.c_str(), &end, 10);
    if (port.empty() || *end != '\0' || number < 1 || number > 65535 || port[0] == '+' ||
        port[0] == '-') {
        return false;
    }
    return parse_listen_address(address.empty() ? nullptr : address.c_str(),
                                static_cast<uint16_t>(number), out);
}

int open_or_say(const socket_address &address, const char *what) {
    const int fd = open_udp_socket(address, 1 << 20);
    if (fd < 0) {
        if (errno == EADDRINUSE) {
            std::fprintf(stderr,
                         "glintraven_ilda: %s port %s is taken by another program (only one "
                         "program on a machine can take it)\n",
                         what, socket_address_text(address).c_str());
        } else {
            std::fprintf(stderr, "glintraven_ilda: cannot take %s on %s: %s\n", what,
                         socket_address_text(address).c_str(), std::strerror(errno));
        }
    }
    return fd;
}

struct timecode_seen {
    bool have = false;
    timecode_value value;
    timecode_rate rate = timecode_rate::ebu;
    int64_t at_us = 0;
};
} // namespace

bool take_ilda_cue_options(int *argc, char **argv, ilda_cue_settings *s) {
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        std::string word = argv[i];
        if (word == "--") {
            for (; i < *argc; ++i) {
                argv[kept++] = argv[i];
            }
            break;
        }
        std::string value;
        bool has_value = false;
        const size_t equals = word.find('=');
        if (word.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = word.substr(equals + 1);
            word.resize(equals);
            has_value = true;
        }
        const bool ours = word == "--osc" || word == "--allow" || word == "--timecode" ||
                          word == "--timecode-start" || word == "--timecode-bind";
        if (!ours) {
            argv[kept++] = argv[i];
            continue;
        }
        if (!has_value) {
            if (i + 1 >= *argc) {
                std::fprintf(stderr, "glintraven_ilda: %s needs a value\n", word.c_str());
                return false;
            }
            value = argv[++i];
        }
        bool good = true;
        if (word == "--osc") {
            good = !s->osc && parse_endpoint(value, &s->osc_address);
            s->osc = true;
        } else if (word == "--allow") {
            allow_network network;
            good = parse_allow_network(value.c_str(), &network);
            s->allow.push_back(network);
        } else if (word == "--timecode") {
            good = value == "artnet";
            s->timecode = true;
        } else if (word == "--timecode-start") {
            good = parse_timecode_text(value.c_str(), &s->timecode_start);
        } else {
            socket_address check;
            good = parse_listen_address(value.c_str(), artnet_port, &check) &&
                   check.storage.ss_family == AF_INET;
            s->timecode_bind = argv[i] + (has_value ? std::strlen(argv[i]) - value.size() : 0);
        }
        if (!good) {
            std::fprintf(stderr, "glintraven_ilda: %s does not take \"%s\" (-h lists the forms)\n",
                         word.c_str(), value.c_str());
            return false;
        }
    }
    argv[kept] = nullptr;
    *argc = kept;
    if (s->osc && s->timecode) {
        std::fprintf(stderr, "glintraven_ilda: --osc and --timecode are one or the other: the "
                             "timecode names every frame\n");
        return false;
    }
    return true;
}

bool ilda_cues_active(const ilda_cue_settings &s) {
    return s.osc || s.timecode;
}

int run_cued_show(const char *const files[], int file_count, const show_settings &settings,
                  const ilda_cue_settings &cues, FILE *out) {
    if (cues.timecode && settings.frame_rate == 0) {
        std::fprintf(stderr, "glintraven_ilda: --timecode needs a frame rate: -f must not be 0\n");
        return exit_usage;
    }
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    int fd = -1;
    if (cues.osc) {
        fd = open_or_say(cues.osc_address, "the OSC");
    } else {
        socket_address address;
        parse_listen_address(cues.timecode_bind, artnet_port, &address);
        fd = open_or_say(address, "the Art-Net");
    }
    if (fd < 0) {
        return exit_usage;
    }
    show_frames show;
    if (!load_show_frames(files, file_count, settings.converter_max, &show)) {
        close(fd);
        return show_failed;
    }
    cue_state state;
    state.fps = settings.frame_rate == 0 ? 0 : settings.frame_rate;
    state.loop = settings.loops != 1;
    timecode_seen seen;
    if (!write_stream_start(out, settings.point_rate)) {
        close(fd);
        return show_failed;
    }
    stream_sample last{};
    const int64_t start_us = now_us();
    uint64_t samples_written = 0;
    std::vector<osc_message> messages;
    uint8_t datagram[65536];
    std::string dark_lines;
    for (;;) {
        const int64_t due =
            start_us + static_cast<int64_t>(samples_written * 1000000.0 / settings.point_rate) -
            lead_us;
        const int64_t wait = due - now_us();
        pollfd waiting = {fd, POLLIN, 0};
        poll(&waiting, 1, wait > 0 ? static_cast<int>(wait / 1000 + 1) : 0);
        for (int i = 0; i < 64; ++i) {
            socket_address from;
            bool truncated = false;
            const ssize_t got =
                receive_datagram(fd, datagram, sizeof datagram, &from, &truncated, nullptr);
            if (got < 0) {
                break;
            }
            if (truncated || !allow_list_permits(cues.allow, from)) {
                continue;
            }
            if (cues.osc) {
                messages.clear();
                read_osc_datagram(datagram, static_cast<size_t>(got), &messages);
                for (const osc_message &message : messages) {
                    apply_ilda_osc(&state, show, message);
                }
                continue;
            }
            const artnet_packet packet = read_artnet_packet(datagram, static_cast<size_t>(got));
            const timecode_value value = {packet.timecode.hours, packet.timecode.minutes,
                                          packet.timecode.seconds, packet.timecode.frames};
            const timecode_rate rate = static_cast<timecode_rate>(packet.timecode.type);
            if (packet.kind == artnet_kind::timecode && timecode_valid(value, rate)) {
                seen = {true, value, rate, now_us()};
            }
        }
        if (stop_wanted != 0) {
            close(fd);
            return write_stream_end(out, last) ? show_played : show_failed;
        }
        if (now_us() < due) {
            continue;
        }
        // A frame boundary: the frame the cues or the timecode name, or darkness.
        bool dark = state.dark;
        size_t frame = state.frame;
        const double fps = cues.timecode ? settings.frame_rate : state.fps;
        if (cues.timecode) {
            dark = !seen.have || now_us() - seen.at_us > timecode_hold_us;
            if (!dark) {
                const int64_t shown =
                    timecode_show_frame(seen.value, cues.timecode_start, seen.rate, fps);
                dark = shown < 0 || static_cast<uint64_t>(shown) >= show.frame_count();
                frame = dark ? 0 : static_cast<size_t>(shown);
            }
        }
        bool written = true;
        if (dark) {
            const uint32_t count = fps > 0 ? cue_repetitions(1, settings.point_rate, fps) : 1;
            stream_sample blank = last;
            blank.a = blank.b = blank.c = blank.d = 0;
            char line[stream_line_max];
            const std::string text(line, format_sample_line(line, blank));
            dark_lines.clear();
            for (uint32_t i = 0; i < count; ++i) {
                dark_lines += text;
            }
            written = write_frame_lines(out, dark_lines, 1);
            last = blank;
            samples_written += count;
        } else {
            const uint32_t repetitions =
                fps > 0 ? cue_repetitions(show.points[frame], settings.point_rate, fps) : 1;
            written = write_frame_lines(out, show.lines[frame], repetitions);
            if (show.points[frame] != 0) {
                last = show.last[frame];
            }
            samples_written +=
                uint64_t{show.points[frame] == 0 ? 1u : show.points[frame]} * repetitions;
            if (!cues.timecode) {
                advance_cue(&state, show);
            }
        }
        if (!written || std::fflush(out) != 0) {
            std::fprintf(stderr, "glintraven_ilda: writing the command stream failed: %s\n",
                         std::strerror(errno));
            close(fd);
            return show_failed;
        }
    }
}
