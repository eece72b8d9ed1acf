#include "live_filter.h"

#include "filter_control.h"
#include "filter_pipeline.h"
#include "filter_stream.h"
#include "input_waiting.h"
#include "option_values.h"
#include "osc_reader.h"
#include "output_pipe.h"
#include "receiver_options.h"
#include "sacn_reader.h"
#include "stream_writer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace glintraven_receiver;
using glintraven_stream::format_sample_line;
using glintraven_stream::stream_line_max;

namespace glintraven_filter {

const char *const show_control_notes =
    "In DMX mode the output is dark until the desk opens the shutter. SIGUSR1 prints the\n"
    "counts and the effective profile on standard error.\n";

namespace {
// What waits to go out at most, in the filter and in its output pipe: one page each, about
// 7 ms of samples at 30,000 points/s, so that a change reaches the player soon.
constexpr size_t hold_size = 4096;
// What a pipe reader may find waiting: a reader's own buffer then takes no more than this.
constexpr int pipe_fill = 1024;
constexpr int datagrams_per_turn = 64; // per socket, before the input has its turn again
constexpr int exit_socket = 2;

volatile sig_atomic_t report_wanted = 0;

void on_report_signal(int) {
    report_wanted = 1;
}

int64_t now_us() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000 + t.tv_nsec / 1000;
}

struct sockets {
    int osc = -1;
    int dmx = -1;       // Art-Net, or sACN unicast
    int multicast = -1; // sACN: the universe's group
    ~sockets() {
        for (int fd : {osc, dmx, multicast}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
};

bool open_failed(const char *what, const std::string &where) {
    if (errno == EADDRINUSE) {
        std::fprintf(stderr,
                     "glintraven_filter: %s port %s is taken by another program (only one "
                     "program on a machine can take it)\n",
                     what, where.c_str());
    } else {
        std::fprintf(stderr, "glintraven_filter: cannot take %s on %s: %s\n", what, where.c_str(),
                     std::strerror(errno));
    }
    return false;
}

// The sACN group socket: bound to the group's address and port, joined on the interface of
// `bind` (any interface for 0.0.0.0).
int open_multicast_socket(uint16_t universe, const socket_address &bind_address) {
    socket_address group;
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(sacn_port);
    in.sin_addr.s_addr = htonl(sacn_multicast_group(universe));
    std::memcpy(&group.storage, &in, sizeof in);
    group.length = sizeof in;
    const int fd = open_udp_socket(group, 1 << 20);
    if (fd < 0) {
        return -1;
    }
    ip_mreq request{};
    request.imr_multiaddr = in.sin_addr;
    request.imr_interface.s_addr =
        reinterpret_cast<const sockaddr_in *>(bind_address.get())->sin_addr.s_addr;
    int off = 0;
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) < 0 ||
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off) < 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

bool open_sockets(const show_control_settings &s, sockets *out) {
    if (s.osc) {
        out->osc = open_udp_socket(s.osc_address, 1 << 20);
        if (out->osc < 0) {
            return open_failed("the OSC", socket_address_text(s.osc_address));
        }
    }
    if (s.dmx) {
        const uint16_t port = s.protocol == dmx_protocol::artnet ? artnet_port : sacn_port;
        const char *what = s.protocol == dmx_protocol::artnet ? "the Art-Net" : "the sACN";
        socket_address address;
        parse_listen_address(s.dmx_bind, port, &address);
        out->dmx = open_udp_socket(address, 1 << 20);
        if (out->dmx < 0) {
            return open_failed(what, socket_address_text(address));
        }
        if (s.protocol == dmx_protocol::sacn) {
            out->multicast = open_multicast_socket(static_cast<uint16_t>(s.universe), address);
            if (out->multicast < 0) {
                char group[32];
                const uint32_t g = sacn_multicast_group(static_cast<uint16_t>(s.universe));
                std::snprintf(group, sizeof group, "%u.%u.%u.%u:%u", g >> 24, g >> 16 & 0xFF,
                              g >> 8 & 0xFF, g & 0xFF, sacn_port);
                return open_failed("the sACN multicast", group);
            }
        }
    }
    return true;
}

// The address this machine sends to `to` from, into the 4 bytes at `ip`: what a node bound
// to every interface says of itself to a poller. Left as it is when there is no route.
void put_route_address(const socket_address &to, uint8_t *ip) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (fd >= 0 && to.storage.ss_family == AF_INET && connect(fd, to.get(), to.length) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) == 0) {
        std::memcpy(ip, &local.sin_addr, 4);
    }
    if (fd >= 0) {
        close(fd);
    }
}

struct live_state {
    bool reply_ip_from_route = false; // bound to 0.0.0.0: no one address to name
    const show_control_settings *settings = nullptr;
    filter_control control;
    dmx_receiver receiver;
    std::vector<osc_message> messages;
    std::vector<uint8_t> reply;
    uint8_t datagram[65536];
};

void take_osc(live_state *state, int fd) {
    for (int i = 0; i < datagrams_per_turn; ++i) {
        socket_address from;
        bool truncated = false;
        const ssize_t got = receive_datagram(fd, state->datagram, sizeof state->datagram, &from,
                                             &truncated, nullptr);
        if (got < 0) {
            return;
        }
        if (!allow_list_permits(state->settings->allow, from)) {
            ++state->control.counts.denied;
            continue;
        }
        state->messages.clear();
        const bool whole =
            !truncated &&
            read_osc_datagram(state->datagram, static_cast<size_t>(got), &state->messages);
        if (!whole) {
            ++state->control.counts.osc_malformed;
        }
        for (const osc_message &message : state->messages) {
            filter_control_osc(&state->control, message);
        }
    }
}

void take_dmx(live_state *state, int fd) {
    for (int i = 0; i < datagrams_per_turn; ++i) {
        socket_address from;
        bool truncated = false;
        const ssize_t got = receive_datagram(fd, state->datagram, sizeof state->datagram, &from,
                                             &truncated, nullptr);
        if (got < 0) {
            return;
        }
        if (!allow_list_permits(state->settings->allow, from)) {
            ++state->control.counts.denied;
            continue;
        }
        dmx_receive(&state->receiver, &state->control, state->datagram,
                    truncated ? 0 : static_cast<size_t>(got), from, now_us(), &state->reply);
        if (!state->reply.empty()) {
            // Answered on the poller's Art-Net port, where controllers listen.
            socket_address to = from;
            set_socket_address_port(&to, artnet_port);
            if (state->reply_ip_from_route) {
                put_route_address(to, state->reply.data() + 10);
                std::memcpy(state->reply.data() + 207, state->reply.data() + 10, 4);
            }
            (void)send_datagram(fd, state->reply.data(), state->reply.size(), to);
        }
    }
}

// The filter's loop: the pipeline, its output on the way out, and the sockets read while it
// waits for either end.
struct live_loop {
    live_state *state = nullptr;
    const sockets *fds = nullptr;
    filter_pipeline pipeline;
    filter_output out;
    std::string blanked;
    bool dark = false;   // the control's last word: what has not gone out goes out dark
    bool failed = false; // a write or a wait failed (reported)
    bool pipe = false;   // standard output is a pipe that does not block
    // The last sample line that went out whole, and whether the darkness has been written
    // there for an input that was idle when it came.
    std::string last_sample;
    bool idle_dark_written = false;
};

// Waits for standard input, for room on standard output or for `cap_ms` (as `end` says), taking
// what the sockets bring and keeping DMX's loss time meanwhile. Returns whether the end waited for
// is ready; with a change the control's `changed` is set and loop->dark follows at once.
enum class wait_for { input, output, time };

bool wait_and_take(live_loop *loop, wait_for end, int cap_ms = -1) {
    live_state &state = *loop->state;
    const show_control_settings &settings = *state.settings;
    pollfd waits[4];
    nfds_t count = 0;
    waits[count++] = end == wait_for::output  ? pollfd{STDOUT_FILENO, POLLOUT, 0}
                     : end == wait_for::input ? pollfd{STDIN_FILENO, POLLIN, 0}
                                              : pollfd{-1, 0, 0};
    for (int fd : {loop->fds->osc, loop->fds->dmx, loop->fds->multicast}) {
        if (fd >= 0) {
            waits[count++] = {fd, POLLIN, 0};
        }
    }
    int timeout_ms = -1;
    const int64_t to_loss = dmx_time_to_loss_us(state.receiver.ownership, now_us());
    if (settings.dmx && to_loss >= 0) {
        timeout_ms = static_cast<int>(to_loss / 1000 + 1);
    }
    if (cap_ms >= 0 && (timeout_ms < 0 || timeout_ms > cap_ms)) {
        timeout_ms = cap_ms;
    }
    int ready = poll(waits, count, timeout_ms);
    if (ready < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "glintraven_filter: cannot wait: %s\n", std::strerror(errno));
            loop->failed = true;
            return false;
        }
        // A signal ended the wait: what has arrived is still taken in before the report.
        ready = poll(waits, count, 0);
    }
    bool end_ready = false;
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
        if (waits[i].revents == 0) {
            continue;
        }
        if (i == 0) {
            end_ready = true;
        } else if (waits[i].fd == loop->fds->osc) {
            take_osc(&state, loop->fds->osc);
        } else {
            take_dmx(&state, waits[i].fd);
        }
    }
    if (settings.dmx) {
        dmx_receiver_tick(&state.receiver, &state.control, now_us());
    }
    if (state.control.changed) {
        filter_control_effective(state.control, &loop->dark);
    }
    if (report_wanted != 0) {
        report_wanted = 0;
        const std::string report = filter_control_report(state.control);
        std::fputs(report.c_str(), stderr);
        std::fflush(stderr);
    }
    return end_ready;
}

// The lines of bytes[0, size) with every sample line blanked, into loop->blanked; a sample
// line that cannot be read is left out, as it could not be made dark.
void blank_lines(live_loop *loop, const char *bytes, size_t size) {
    loop->blanked.clear();
    size_t at = 0;
    while (at < size) {
        const void *newline = std::memchr(bytes + at, '\n', size - at);
        const size_t end =
            newline ? static_cast<size_t>(static_cast<const char *>(newline) - bytes) + 1 : size;
        const uint32_t length = static_cast<uint32_t>(end - at);
        if (length >= 2 && bytes[at] == 's' && bytes[at + 1] == '=') {
            stream_sample sample;
            if (parse_sample_line(bytes + at, length, loop->pipeline.bounds, &sample)) {
                sample.a = sample.b = sample.c = sample.d = 0;
                char line[stream_line_max];
                loop->blanked.append(line, format_sample_line(line, sample));
            }
        } else {
            loop->blanked.append(bytes + at, length);
        }
        at = end;
    }
}

// Keeps the last whole sample line of what has just gone out.
void note_last_sample(live_loop *loop, const char *bytes, size_t size) {
    size_t end = size;
    while (end > 0) {
        const void *newline = memrchr(bytes, '\n', end - 1);
        const size_t start =
            newline ? static_cast<size_t>(static_cast<const char *>(newline) - bytes) + 1 : 0;
        if (start == 0 && newline == nullptr) {
            return; // the line may have begun in what went out before
        }
        if (bytes[end - 1] == '\n' && end - start >= 2 && bytes[start] == 's' &&
            bytes[start + 1] == '=') {
            loop->last_sample.assign(bytes + start, end - start);
            return;
        }
        end = start;
    }
}

// The output's sender: what waits goes out a page at a time, each when the pipe has room,
// the sockets read between; from a blackout on, what has not gone out goes dark.
void send_output(filter_output *out) {
    live_loop *loop = static_cast<live_loop *>(out->owner);
    const char *bytes = out->bytes.data();
    size_t size = out->size;
    size_t sent = 0;
    bool blanked = false;
    bool room_shows_drain = true;
    while (sent < size && !loop->failed) {
        if (loop->dark && !blanked) {
            blank_lines(loop, bytes + sent, size - sent);
            bytes = loop->blanked.data();
            size = loop->blanked.size();
            sent = 0;
            blanked = true;
            continue;
        }
        // A page at most (in a pipe, what keeps its fill down), ending with a line where one
        // ends within it.
        size_t piece =
            std::min(loop->pipe ? static_cast<size_t>(pipe_fill) : hold_size, size - sent);
        if (sent + piece < size) {
            const void *last = memrchr(bytes + sent, '\n', piece);
            if (last != nullptr) {
                piece = static_cast<size_t>(static_cast<const char *>(last) - (bytes + sent)) + 1;
            }
        }
        int queued = 0;
        if (loop->pipe && ioctl(STDOUT_FILENO, FIONREAD, &queued) == 0 && queued > 0 &&
            piece > static_cast<size_t>(std::max(pipe_fill - queued, 0))) {
            // The reader has not taken the last page yet. A pipe of one page shows room once
            // the reader has emptied it; a longer one shows room at once, and is looked at
            // again a millisecond on instead.
            if (!wait_and_take(loop, room_shows_drain ? wait_for::output : wait_for::time, 1)) {
                continue;
            }
            int left = 0;
            room_shows_drain = ioctl(STDOUT_FILENO, FIONREAD, &left) == 0 && left < queued;
            continue;
        }
        // The report's signal held off while it writes: a write it cut short would leave half a
        // line, whose rest a blackout could not darken.
        sigset_t report, before;
        sigemptyset(&report);
        sigaddset(&report, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &report, &before);
        const ssize_t wrote = write(STDOUT_FILENO, bytes + sent, piece);
        const int write_error = errno;
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        errno = write_error;
        if (wrote > 0) {
            note_last_sample(loop, bytes + sent, static_cast<size_t>(wrote));
            sent += static_cast<size_t>(wrote);
            if (sent < size) {
                // Between pages: a blackout that has arrived darkens the rest.
                wait_and_take(loop, wait_for::time, 0);
            }
        } else if (wrote < 0 && (errno == EAGAIN || errno == EINTR)) {
            wait_and_take(loop, wait_for::output);
        } else {
            std::fprintf(stderr, "glintraven_filter: cannot write the output: %s\n",
                         std::strerror(errno));
            loop->failed = true;
        }
    }
    out->size = 0;
    out->failed = loop->failed;
}

// A blanked sample where the last one went out, and a flush, so that a reader that holds
// samples (a device's packet) plays the darkness now.
void write_dark_where_it_stands(live_loop *loop) {
    stream_sample sample;
    if (loop->last_sample.empty() ||
        !parse_sample_line(loop->last_sample.data(),
                           static_cast<uint32_t>(loop->last_sample.size()), loop->pipeline.bounds,
                           &sample)) {
        return;
    }
    sample.a = sample.b = sample.c = sample.d = 0;
    char line[stream_line_max];
    const size_t length = static_cast<size_t>(format_sample_line(line, sample) - line);
    char *room = output_room(&loop->out, length + 2);
    std::memcpy(room, line, length);
    std::memcpy(room + length, "f\n", 2);
    loop->out.size += length + 2;
    send_output(&loop->out);
}

// The changes that have arrived, in force from the next line on.
void apply_change(live_loop *loop) {
    filter_control &control = loop->state->control;
    while (control.changed) {
        control.changed = false;
        filter_control_apply(control, &loop->pipeline);
        loop->dark = loop->pipeline.dark;
    }
}

// A pipe on standard output holds one page and does not block, so that the loop can read
// its sockets while the reader is slow (a system without the calls keeps the pipe as it is).
// The flags come back at the end, for whoever shares the pipe.
struct output_pipe {
    int flags = -1;
    explicit output_pipe(live_loop *loop)
        : flags(output_pipe_make_short(STDOUT_FILENO, static_cast<int>(hold_size))) {
        loop->pipe = flags >= 0;
    }
    ~output_pipe() { output_pipe_restore(STDOUT_FILENO, flags); }
    output_pipe(const output_pipe &) = delete;
    output_pipe &operator=(const output_pipe &) = delete;
};
} // namespace

std::vector<glintraven_options::long_option> show_control_options(show_control_settings *s) {
    using glintraven_options::long_option;
    using glintraven_options::whole_range_text;
    return {
        {"osc", 0, "[ADDRESS:]PORT",
         "take OSC on UDP (127.0.0.1 unless an address is\n"
         "given): /glintraven/filter/KEY with the key's value,\n"
         "and /glintraven/filter/blackout 1|0",
         "Show control (the changes apply from the next sample)",
         endpoint_into("osc", &s->osc_address, &s->osc, &s->osc_text)},
        {"allow", 0, "CIDR", "take OSC and DMX only from these senders (repeatable)", "",
         allow_into(&s->allow, allow_cidr_form)},
        {"remote-safety", 0, nullptr,
         "let OSC change the safety keys: window, mute,\n"
         "dwell-limit, dwell-radius and the zone- keys",
         "", glintraven_options::flag_into(&s->remote_safety)},
        {"dmx", 0, "artnet|sacn",
         "follow a lighting desk: Art-Net (UDP 6454) or sACN\n"
         "(UDP 5568)",
         "",
         [s](const char *value) -> std::string {
             if (std::strcmp(value, "artnet") == 0) {
                 s->protocol = dmx_protocol::artnet;
             } else if (std::strcmp(value, "sacn") == 0) {
                 s->protocol = dmx_protocol::sacn;
             } else {
                 return "artnet or sacn";
             }
             s->dmx = true;
             return "";
         }},
        {"universe", 0, "U", "Art-Net 0-32767 (default 0), sACN 1-63999 (default 1)", "",
         [s](const char *value) -> std::string {
             uint32_t universe = 0;
             if (!glintraven_options::parse_whole(value, 0, sacn_universe_max, &universe)) {
                 return whole_range_text(0, sacn_universe_max);
             }
             s->universe = universe;
             s->dmx_options_given = true;
             return "";
         }},
        {"dmx-address", 0, "A", "the first of the 11 channels, 1-502 (default 1)", "",
         [s](const char *value) -> std::string {
             if (!glintraven_options::parse_whole(value, 1, dmx_address_max, &s->dmx_address)) {
                 return whole_range_text(1, dmx_address_max);
             }
             s->dmx_options_given = true;
             return "";
         }},
        {"dmx-bind", 0, "ADDR", "the address DMX is taken on (default 127.0.0.1)", "",
         [s](const char *value) -> std::string {
             socket_address check;
             if (!parse_listen_address(value, 1, &check) || check.storage.ss_family != AF_INET) {
                 return "a numeric IPv4 address";
             }
             s->dmx_bind = value;
             s->dmx_options_given = true;
             return "";
         }},
    };
}

bool finish_show_control_settings(show_control_settings *s, std::string *message) {
    if (s->dmx_options_given && !s->dmx) {
        *message = "--universe, --dmx-address and --dmx-bind need --dmx";
        return false;
    }
    if (s->remote_safety && !s->osc) {
        *message = "--remote-safety needs --osc";
        return false;
    }
    if (!s->allow.empty() && !s->osc && !s->dmx) {
        *message = "--allow needs --osc or --dmx";
        return false;
    }
    if (s->dmx) {
        const long lowest = s->protocol == dmx_protocol::artnet ? 0 : sacn_universe_min;
        const long highest =
            s->protocol == dmx_protocol::artnet ? artnet_universe_max : sacn_universe_max;
        if (s->universe < 0) {
            s->universe = lowest;
        }
        if (s->universe < lowest || s->universe > highest) {
            *message = std::string("--universe for ") +
                       (s->protocol == dmx_protocol::artnet ? "Art-Net" : "sACN") + " is " +
                       std::to_string(lowest) + " to " + std::to_string(highest);
            return false;
        }
    }
    return true;
}

bool show_control_active(const show_control_settings &s) {
    return s.osc || s.dmx;
}

int run_live_filter(const filter_profile &profile, const show_control_settings &settings) {
    // The report's signal first: whoever sees the port taken may ask for a report at once.
    struct sigaction action {};
    action.sa_handler = on_report_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no restart: a wait ends for the report
    sigaction(SIGUSR1, &action, nullptr);
    sockets fds;
    if (!open_sockets(settings, &fds)) {
        return exit_socket;
    }

    static live_state state;
    state.settings = &settings;
    state.control.profile = profile;
    state.control.remote_safety = settings.remote_safety;
    state.control.dmx_on = settings.dmx;
    dmx_receiver_start(&state.receiver, settings.protocol, static_cast<uint16_t>(settings.universe),
                       settings.dmx_address);
    if (settings.dmx && settings.dmx_bind != nullptr) {
        in_addr bound{};
        inet_pton(AF_INET, settings.dmx_bind, &bound);
        std::memcpy(state.receiver.node.ip, &bound, 4);
        state.reply_ip_from_route = bound.s_addr == htonl(INADDR_ANY);
    }

    static live_loop loop;
    loop.state = &state;
    loop.fds = &fds;
    filter_start(&loop.pipeline, profile);
    loop.out.bytes.resize(2 * hold_size);
    loop.out.send = send_output;
    loop.out.owner = &loop;
    loop.out.hold = hold_size;
    const output_pipe pipe(&loop);
    state.control.changed = true; // the control's first word: DMX starts dark
    apply_change(&loop);
    filter_input input;
    for (;;) {
        const bool input_ready = wait_and_take(&loop, wait_for::input);
        if (loop.failed) {
            return 1;
        }
        apply_change(&loop);
        if (!loop.dark) {
            loop.idle_dark_written = false;
        } else if (!input_ready && !loop.idle_dark_written) {
            // Dark while the input is idle: the beam is blanked where it stands and the reader
            // told to play what it holds, instead of the light waiting for the next line.
            loop.idle_dark_written = true;
            write_dark_where_it_stands(&loop);
            if (loop.failed) {
                return 1;
            }
        }
        if (!input_ready) {
            continue;
        }
        if (!filter_read(&input, &loop.out)) {
            return 1;
        }
        // A change that arrives while the lines go out applies from the next line.
        for (;;) {
            if (!filter_take_lines(&loop.pipeline, &input, &loop.out, &state.control.changed)) {
                return 1;
            }
            if (!state.control.changed) {
                break;
            }
            apply_change(&loop);
        }
        if (input.ended) {
            filter_finish(&loop.pipeline, &loop.out);
            send_output(&loop.out);
            return loop.failed ? 1 : 0;
        }
        // As the plain filter: written whenever no more input is waiting.
        if (!standard_input_waiting()) {
            send_output(&loop.out);
        }
        if (loop.failed) {
            return 1;
        }
    }
}

} // namespace glintraven_filter
