/*
 * Plays a show held in memory as a stream of sample lines written at the pace of the point rate,
 * while cues or timecode arriving on one UDP socket choose the frame. The option handlers fill a
 * settings struct, which is checked as a whole before the player runs. The player opens its
 * socket, loads the frames and then loops: wait for a datagram or the next write time, apply what
 * arrived, write one frame or a stretch of darkness, flush. Cues change a state that is read only
 * at frame boundaries, so a frame in progress is never cut.
 */
#include "live_ilda.h"

#include "artnet_reader.h"
#include "control_endpoint.h"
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

using namespace glintraven_stream;
using namespace glintraven_receiver;

namespace {
constexpr int exit_usage = 2;
// Raising this guards better against a late wake-up but delays every cue, because a cue can only
// follow what is already written.
constexpr int64_t lead_us = 100000;           // written ahead of real time at most
constexpr int64_t timecode_hold_us = 1000000; // a stopped timecode's last frame, then dark

// The handler does nothing but set this flag; the loop tests it on each pass, and a signal also
// ends a poll in progress.
volatile sig_atomic_t stop_wanted = 0;
void on_stop(int) {
    stop_wanted = 1;
}

// Monotonic, so setting the system clock neither stalls the show nor makes it rush.
int64_t now_us() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000 + t.tv_nsec / 1000;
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

// The newest valid timecode and its arrival time on the clock of now_us; until have is set the
// show stays dark.
struct timecode_seen {
    bool have = false;
    timecode_value value;
    timecode_rate rate = timecode_rate::ebu;
    int64_t at_us = 0;
};
} // namespace

// Each handler returns an empty string to accept its value, or the text of what it expected.
std::vector<glintraven_options::long_option> ilda_cue_options(ilda_cue_settings *s) {
    return {
        {"osc", 0, "[ADDRESS:]PORT",
         "cues over OSC on UDP (127.0.0.1 unless an address\n"
         "is given): /glintraven/ilda/file i N, /frame i N\n"
         "(from 1), /play, /pause, /stop, /fps f F,\n"
         "/loop i 0|1; each applies at the next frame",
         "Show control (the show is held in memory and written in real time until SIGINT)",
         [s](const char *value) -> std::string {
             if (s->osc) {
                 return "one [ADDRESS:]PORT: --osc is given once";
             }
             if (!parse_control_endpoint(value, &s->osc_address)) {
                 return control_endpoint_form;
             }
             s->osc = true;
             return "";
         }},
        {"allow", 0, "CIDR",
         "take cues and timecode only from these senders\n"
         "(repeatable)",
         "",
         [s](const char *value) -> std::string {
             allow_network network;
             if (!parse_allow_network(value, &network)) {
                 return "a network as CIDR (192.0.2.0/24) or one address";
             }
             s->allow.push_back(network);
             return "";
         }},
        {"timecode", 0, "artnet",
         "show the frame that Art-Net timecode (UDP 6454)\n"
         "names: its time from --timecode-start times -f;\n"
         "held 1 s when it stops, then dark",
         "",
         [s](const char *value) -> std::string {
             if (std::strcmp(value, "artnet") != 0) {
                 return "artnet";
             }
             s->timecode = true;
             return "";
         }},
        {"timecode-start", 0, "HH:MM:SS:FF",
         "the timecode of the show's first frame (default\n"
         "00:00:00:00)",
         "",
         [s](const char *value) -> std::string {
             // Recorded separately because an explicit 00:00:00:00 equals the default and could
             // not be told apart later.
             s->timecode_start_given = true;
             return parse_timecode_text(value, &s->timecode_start) ? "" : "HH:MM:SS:FF";
         }},
        {"timecode-bind", 0, "ADDR", "the address timecode is taken on (default 127.0.0.1)", "",
         [s](const char *value) -> std::string {
             // The parsed address serves only as a check; the text is kept and parsed again when
             // the socket is opened.
             socket_address check;
             if (!parse_listen_address(value, artnet_port, &check) ||
                 check.storage.ss_family != AF_INET) {
                 return "a numeric IPv4 address";
             }
             s->timecode_bind = value;
             return "";
         }},
    };
}

bool finish_ilda_cue_settings(const ilda_cue_settings &s, std::string *message) {
    if (s.osc && s.timecode) {
        *message = "--osc and --timecode are one or the other: the timecode names every frame";
        return false;
    }
    // Options that would change nothing are refused, so that a show is not started believing
    // it is guarded or cued when it is not.
    if (!s.allow.empty() && !s.osc && !s.timecode) {
        *message = "--allow needs --osc or --timecode";
        return false;
    }
    if ((s.timecode_start_given || s.timecode_bind != nullptr) && !s.timecode) {
        *message = "--timecode-start and --timecode-bind need --timecode";
        return false;
    }
    return true;
}

bool ilda_cues_active(const ilda_cue_settings &s) {
    return s.osc || s.timecode;
}

int run_cued_show(const char *const files[], int file_count, const show_settings &settings,
                  const ilda_cue_settings &cues, FILE *out) {
    // Timecode becomes a frame number by multiplying time by this rate, so zero would name no
    // frame but the first.
    if (cues.timecode && settings.frame_rate == 0) {
        std::fprintf(stderr, "glintraven_ilda: --timecode needs a frame rate: -f must not be 0\n");
        return exit_usage;
    }
    // Installed before loading, so a signal during a long load still ends in a properly closed
    // stream on the first pass of the loop.
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // The socket is opened before the files are read, so a taken port is reported at once and with
    // nothing written to the output.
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
    // Only whether the loop count is 1 matters here: 3 and 5 start the cue state alike.
    state.loop = settings.loops != 1;
    timecode_seen seen;
    if (!write_stream_start(out, settings.point_rate)) {
        close(fd);
        return show_failed;
    }
    // The last sample written, from which darkness and the end of the stream are made; all zero
    // until a frame with points is shown.
    stream_sample last{};
    const int64_t start_us = now_us();
    uint64_t samples_written = 0;
    std::vector<osc_message> messages;
    uint8_t datagram[65536];
    std::string dark_lines;
    for (;;) {
        // Computed from the total since the start, so rounding does not add up. At 30000 points a
        // second, 6000 samples written last 200 ms, and the next frame is due 100 ms after the
        // start. After a stall due lies in the past and frames follow without waiting until the
        // lead is regained.
        const int64_t due =
            start_us +
            static_cast<int64_t>(static_cast<double>(samples_written) * 1e6 / settings.point_rate) -
            lead_us;
        const int64_t wait = due - now_us();
        pollfd waiting = {fd, POLLIN, 0};
        // Rounded up to whole milliseconds: 500 us waits 1 ms, where a timeout of 0 would spin.
        // When a frame is already due the timeout is 0, and the socket is still read.
        poll(&waiting, 1, wait > 0 ? static_cast<int>(wait / 1000 + 1) : 0);
        // Bounded so that a flood of datagrams cannot hold up the output; refused ones count too.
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
                // The reader appends, so the list is emptied first. Its result is not needed:
                // messages ahead of a malformed element still apply, in order.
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
            // Only a valid timecode replaces the last one, so other Art-Net packets do not prolong
            // the hold.
            if (packet.kind == artnet_kind::timecode && timecode_valid(value, rate)) {
                seen = {true, value, rate, now_us()};
            }
        }
        if (stop_wanted != 0) {
            close(fd);
            return write_stream_end(out, last) ? show_played : show_failed;
        }
        // A datagram woke the loop early: its cue is stored and the wait resumes.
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
                // In a show of 100 frames, 99 is the last one shown; 100, or a time before the
                // start, is dark.
                dark = shown < 0 || static_cast<uint64_t>(shown) >= show.frame_count();
                frame = dark ? 0 : static_cast<size_t>(shown);
            }
        }
        bool written = true;
        if (dark) {
            // Darkness is written as samples too, so the stream keeps its pace. At 30000 points
            // and 25 frames a second one frame time is 1200 samples.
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
            // A frame is repeated to fill its time: 400 points in a frame time of 1200 samples
            // take about three passes. At rate 0 it is written once.
            const uint32_t repetitions =
                fps > 0 ? cue_repetitions(show.points[frame], settings.point_rate, fps) : 1;
            written = write_frame_lines(out, show.lines[frame], repetitions);
            if (show.points[frame] != 0) {
                last = show.last[frame];
            }
            // An empty frame counts as one sample per repetition; counted as none, it would leave
            // due unchanged and the loop would never wait.
            samples_written +=
                uint64_t{show.points[frame] == 0 ? 1u : show.points[frame]} * repetitions;
            // Timecode picks the frame anew each time, and in darkness this is not reached, so the
            // cue position stays put.
            if (!cues.timecode) {
                advance_cue(&state, show);
            }
        }
        // Flushed after each frame, since lines left in the buffer would reach the reader late and
        // in bursts.
        if (!written || std::fflush(out) != 0) {
            std::fprintf(stderr, "glintraven_ilda: writing the command stream failed: %s\n",
                         std::strerror(errno));
            close(fd);
            return show_failed;
        }
    }
}
