#include "live_ilda.h"

#include "artnet_reader.h"
#include "datagram_sources.h"
#include "frame_conversion.h"
#include "ilda_cues.h"
#include "osc_reader.h"
#include "output_pipe.h"
#include "receiver_options.h"
#include "stream_reader.h"
#include "stream_writer.h"
#include "timecode_follower.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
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
constexpr int64_t lead_us = 100000; // written ahead of real time at most
// A pipe on the output holds one page: what waits there cannot be darkened by a cue.
constexpr int pipe_bytes = 4096;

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

// What is being written: `lines` (a frame's sample lines, or the one dark line) over and
// over, `left` samples more, from the byte `offset`; `end` is where the last line written
// of them ends (0: none yet).
struct frame_cursor {
    const std::string *lines = nullptr;
    size_t offset = 0;
    uint64_t left = 0;
    bool lit = false;
    size_t end = 0;
};

// Writes up to `most` samples of the cursor, in whole lines. False on a write error.
bool write_cursor(FILE *out, frame_cursor *cursor, uint64_t most) {
    const std::string_view text = *cursor->lines;
    size_t from = cursor->offset;
    size_t at = from;
    for (uint64_t n = std::min(most, cursor->left); n > 0; --n) {
        at = text.find('\n', at) + 1; // every line ends with its newline
        --cursor->left;
        cursor->end = at;
        if (at == text.size()) {
            if (!write_stream_text(out, text.substr(from, at - from))) {
                return false;
            }
            from = at = 0;
        }
    }
    cursor->offset = at;
    return write_stream_text(out, text.substr(from, at - from));
}

// The last sample the cursor wrote into *last, when it wrote one.
void last_sample(const frame_cursor &cursor, const sample_bounds &bounds, stream_sample *last) {
    if (cursor.end == 0) {
        return;
    }
    const std::string_view text = *cursor.lines;
    const size_t start = cursor.end < 2 ? 0 : text.rfind('\n', cursor.end - 2) + 1;
    stream_sample sample;
    if (parse_sample_line(text.data() + start, static_cast<uint32_t>(cursor.end - start), bounds,
                          &sample)) {
        *last = sample;
    }
}
} // namespace

std::vector<glintraven_options::long_option> ilda_cue_options(ilda_cue_settings *s) {
    return {
        {"osc", 0, "[ADDRESS:]PORT",
         "cues over OSC on UDP (127.0.0.1 unless an address\n"
         "is given): /glintraven/ilda/file i N, /frame i N\n"
         "(from 1), /play, /pause, /stop, /fps f F (1 to\n"
         "4294967295), /loop i 0|1; each applies at the next\n"
         "frame, /stop and /play at once",
         "Show control (the show is held in memory and written in real time until SIGINT)",
         endpoint_into("osc", &s->osc_address, &s->osc)},
        {"allow", 0, "CIDR",
         "take cues and timecode only from these senders\n"
         "(repeatable)",
         "", allow_into(&s->allow, allow_cidr_form)},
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
             s->timecode_start_given = true;
             return parse_timecode_text(value, &s->timecode_start) ? "" : "HH:MM:SS:FF";
         }},
        {"timecode-bind", 0, "ADDR", "the address timecode is taken on (default 127.0.0.1)", "",
         [s](const char *value) -> std::string {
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
    if (cues.timecode && settings.frame_rate == 0) {
        std::fprintf(stderr, "glintraven_ilda: --timecode needs a frame rate: -f must not be 0\n");
        return exit_usage;
    }
    // Restarted, a write blocked on a slow reader finishes its lines before the stop is seen.
    struct sigaction action {};
    action.sa_handler = on_stop;
    action.sa_flags = SA_RESTART;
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
    if (!load_show_frames(files, file_count, settings.dac_max, &show)) {
        close(fd);
        return show_failed;
    }
    cue_state state;
    state.fps = settings.frame_rate;
    state.loop = settings.loops != 1;
    timecode_follower follower;
    follower.show_fps = settings.frame_rate;
    (void)output_pipe_shrink(fileno(out), pipe_bytes);
    if (!write_stream_start(out, settings.point_rate)) {
        close(fd);
        return show_failed;
    }
    const sample_bounds bounds = sample_bounds_for(settings.dac_max);
    const long double rate = settings.point_rate;
    // Sample n is due to be written at origin + n / rate, lead_us before it plays. A reader
    // that fell behind (it started late or stopped a while) moves the origin on, so that what
    // is written never runs more than lead_us ahead of real time: catching up instead would
    // fill the reader's buffer, and every cue would reach the light that much later.
    int64_t origin_us = now_us() - lead_us;
    const auto due_at = [&](uint64_t samples) {
        return origin_us + static_cast<int64_t>(static_cast<long double>(samples) * 1e6L / rate);
    };
    const auto samples_at = [&](int64_t at_us) {
        return static_cast<uint64_t>(
            std::ceil(static_cast<long double>(at_us - origin_us) * rate / 1e6L));
    };
    // About a millisecond at a time, so that cues and signals are seen between the writes.
    const uint64_t chunk = std::clamp<uint64_t>(settings.point_rate / 1000, 1, 4096);
    uint64_t samples_written = 0;
    frame_cursor cursor;
    stream_sample last{};
    std::string dark_line;
    std::vector<osc_message> messages;
    datagram_sources sources;
    sources.list.push_back(
        {fd, &cues.allow,
         [&](const uint8_t *data, size_t size, bool truncated, const socket_address &) {
             if (truncated) {
                 return;
             }
             if (cues.osc) {
                 messages.clear();
                 read_osc_datagram(data, size, &messages);
                 for (const osc_message &message : messages) {
                     apply_ilda_osc(&state, show, message);
                 }
                 return;
             }
             follow_artnet_timecode(&follower, read_artnet_packet(data, size), cues.timecode_start,
                                    now_us());
         },
         nullptr});
    std::vector<pollfd> waits;
    for (;;) {
        const int64_t behind = now_us() - lead_us - due_at(samples_written);
        if (behind > 0) {
            origin_us += behind;
        }
        const int64_t due = due_at(samples_written);
        const int64_t wait = due - now_us();
        waits.clear();
        datagram_sources_watch(sources, &waits);
        poll(waits.data(), waits.size(), wait > 0 ? static_cast<int>(wait / 1000 + 1) : 0);
        datagram_sources_take(&sources);
        if (stop_wanted != 0) {
            close(fd);
            last_sample(cursor, bounds, &last);
            return write_stream_end(out, last) ? show_played : show_failed;
        }
        if (now_us() < due) {
            continue;
        }
        // A stop darkens the frame being written at once; a play lights the darkness; the
        // show jumps with its timecode.
        if (follower.step_now) {
            cursor.left = 0;
        }
        if (state.cut) {
            state.cut = false;
            if (cursor.lit == state.dark) {
                cursor.left = 0;
            }
        }
        if (cursor.left == 0) {
            // A frame boundary: the frame the cues or the timecode name, or darkness.
            last_sample(cursor, bounds, &last);
            bool dark = state.dark;
            size_t frame = state.frame;
            uint64_t length = 0; // with timecode: the samples until the next boundary
            if (cues.timecode) {
                const timecode_step step = follow_timecode_step(&follower, due);
                const int64_t plays = timecode_step_frame(step, show.frame_count());
                dark = plays < 0;
                frame = dark ? 0 : static_cast<size_t>(plays);
                length = std::max<uint64_t>(samples_at(step.until_us), samples_written + 1) -
                         samples_written;
            } else if (!dark) {
                advance_cue(&state, show);
            }
            const uint32_t points = dark ? 0 : show.points[frame];
            if (points == 0) {
                stream_sample blank = last;
                blank.a = blank.b = blank.c = blank.d = 0;
                dark_line.clear();
                append_sample_line(&dark_line, blank);
                cursor = {&dark_line, 0,
                          cues.timecode ? length
                                        : cue_repetitions(1, settings.point_rate, state.fps),
                          false, 0};
            } else {
                const uint64_t repetitions =
                    cues.timecode ? std::max<uint64_t>(1, (length + points / 2) / points)
                                  : cue_repetitions(points, settings.point_rate, state.fps);
                cursor = {&show.lines[frame], 0, repetitions * points, true, 0};
            }
        }
        const uint64_t before = cursor.left;
        const bool written = write_cursor(out, &cursor, chunk);
        samples_written += before - cursor.left;
        if (!written || std::fflush(out) != 0) {
            std::fprintf(stderr, "glintraven_ilda: writing the command stream failed: %s\n",
                         std::strerror(errno));
            close(fd);
            return show_failed;
        }
    }
}
