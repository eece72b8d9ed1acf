#include "live_filter.h"

#include "datagram_sources.h"
#include "filter_control.h"
#include "filter_pipeline.h"
#include "filter_stream.h"
#include "option_values.h"
#include "osc_reader.h"
#include "output_pipe.h"
#include "receiver_options.h"
#include "sacn_reader.h"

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

// The handler does no more than set this flag, since printing is not allowed in a signal handler;
// the main loop prints the report and clears it.
volatile sig_atomic_t report_wanted = 0;

void on_report_signal(int) {
    report_wanted = 1;
}

// The monotonic clock does not jump when the system time is set, which would otherwise end an
// ownership early or stretch it.
int64_t now_us() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000 + t.tv_nsec / 1000;
}

// Owns its descriptors: -1 means not open, and the rest are closed on every way out of
// run_live_filter. It must not be copied, or the same descriptors would be closed twice.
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

// Chooses its message by errno, so the failed call's errno must still be in place. It returns
// false so that open_sockets can pass the result straight on.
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
    // The cast relies on an IPv4 address, which is why --dmx-bind accepts no other family.
    request.imr_interface.s_addr =
        reinterpret_cast<const sockaddr_in *>(bind_address.get())->sin_addr.s_addr;
    int off = 0;
    // On Linux a socket may also be given groups that other sockets on the machine have joined;
    // turning IP_MULTICAST_ALL off limits this one to the group it joined itself.
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) < 0 ||
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off) < 0) {
        // close() may overwrite errno, and open_failed still needs the reason for the setsockopt
        // failure.
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// On failure, sockets opened before the failing one stay in *out, whose destructor closes them.
// sACN takes two sockets, one on the bound address for unicast and one for the universe's group;
// Art-Net takes only the first.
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
void route_address(const socket_address &to, uint8_t ip[4]) {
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

// The live filter's part of the stream loop: its sockets, read while it waits for input or
// for room on the output and between the pieces it writes, and the control they apply.
class live_hooks : public filter_loop_hooks {
  public:
    const show_control_settings *settings = nullptr;
    sigset_t wait_mask{}; // the signal mask inside the wait: the report's signal let in
    filter_control control;
    dmx_receiver receiver;
    datagram_sources sources;
    bool pipe = false; // standard output is a pipe that does not block

    bool wait_for_input() override { return wait_and_take(wait_for::input); }
    const bool *change_pending() override { return &control.changed; }
    void apply_changes(filter_pipeline *pipeline) override {
        while (control.changed) {
            control.changed = false;
            filter_control_apply(control, pipeline);
            dark_now = pipeline->dark;
        }
    }
    bool dark() override { return dark_now; }
    long write_some(const char *bytes, size_t size) override;
    void between_pieces() override { wait_and_take(wait_for::time, 0); }
    // A permitted datagram on the OSC socket, and on a DMX one (answered on it).
    void take_osc(const uint8_t *data, size_t size, bool truncated) {
        messages.clear();
        if (truncated || !read_osc_datagram(data, size, &messages)) {
            ++control.counts.osc_malformed;
        }
        for (const osc_message &message : messages) {
            filter_control_osc(&control, message);
        }
    }
    void take_dmx(int fd, const uint8_t *data, size_t size, bool truncated,
                  const socket_address &from) {
        dmx_receive(&receiver, &control, data, truncated ? 0 : size, from, now_us(), &reply);
        if (!reply.empty()) {
            (void)send_datagram(fd, reply.data(), reply.size(), dmx_reply_to(from));
        }
    }

  private:
    enum class wait_for { input, output, time };
    bool wait_and_take(wait_for end, int cap_ms = -1);
    bool dark_now = false;        // the control's last word: what has not gone out goes out dark
    bool room_shows_drain = true; // the pipe shows room once its reader has emptied it
    std::vector<pollfd> waits;
    std::vector<osc_message> messages;
    std::vector<uint8_t> reply;
};

// Waits for standard input, for room on standard output or for `cap_ms` (as `end` says),
// taking what the sockets bring and keeping DMX's loss time meanwhile. Returns whether the
// end waited for is ready; with a change the control's `changed` is set and the darkness
// follows at once.
bool live_hooks::wait_and_take(wait_for end, int cap_ms) {
    waits.clear();
    waits.push_back(end == wait_for::output  ? pollfd{STDOUT_FILENO, POLLOUT, 0}
                    : end == wait_for::input ? pollfd{STDIN_FILENO, POLLIN, 0}
                                             : pollfd{-1, 0, 0});
    datagram_sources_watch(sources, &waits);
    int timeout_ms = -1;
    const int64_t to_loss = dmx_time_to_loss_us(receiver.ownership, now_us());
    if (settings->dmx && to_loss >= 0) {
        timeout_ms = static_cast<int>(to_loss / 1000 + 1);
    }
    if (cap_ms >= 0 && (timeout_ms < 0 || timeout_ms > cap_ms)) {
        timeout_ms = cap_ms;
    }
    // The report's signal is let in only inside the wait, so that one that comes while the
    // loop works is taken by this wait instead of slipping in just before a wait without end.
    timespec timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    int ready = ppoll(waits.data(), waits.size(), timeout_ms < 0 ? nullptr : &timeout, &wait_mask);
    if (ready < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "glintraven_filter: cannot wait: %s\n", std::strerror(errno));
            write_failed = true;
            return false;
        }
        // A signal ended the wait: what has arrived is still taken in before the report.
        ready = poll(waits.data(), waits.size(), 0);
    }
    const bool end_ready = ready > 0 && waits[0].revents != 0;
    if (ready > 0) {
        datagram_sources_take(&sources, waits.data() + 1);
    }
    if (settings->dmx) {
        dmx_receiver_tick(&receiver, &control, now_us());
    }
    if (control.changed) {
        filter_control_effective(control, &dark_now);
    }
    if (report_wanted != 0) {
        report_wanted = 0;
        const std::string report = filter_control_report(control);
        std::fputs(report.c_str(), stderr);
        std::fflush(stderr);
    }
    return end_ready;
}

// Into a pipe, a piece goes only while less than a page waits in it, so that what the
// reader finds waiting stays short; the sockets are read while it waits for room.
long live_hooks::write_some(const char *bytes, size_t size) {
    int queued = 0;
    if (pipe && ioctl(STDOUT_FILENO, FIONREAD, &queued) == 0 && queued > 0 &&
        size > static_cast<size_t>(std::max(pipe_fill - queued, 0))) {
        // The reader has not taken the last page yet. A pipe of one page shows room once
        // the reader has emptied it; a longer one shows room at once, and is looked at
        // again a millisecond on instead.
        if (wait_and_take(room_shows_drain ? wait_for::output : wait_for::time, 1)) {
            int left = 0;
            room_shows_drain = ioctl(STDOUT_FILENO, FIONREAD, &left) == 0 && left < queued;
        }
        return write_failed ? -1 : 0;
    }
    // The report's signal is held off here (it comes in only inside the wait): a write it
    // cut short would leave half a line, whose rest a blackout could not darken.
    const ssize_t wrote = write(STDOUT_FILENO, bytes, size);
    if (wrote >= 0) {
        room_shows_drain = true;
        return static_cast<long>(wrote);
    }
    if (errno == EAGAIN || errno == EINTR) {
        wait_and_take(wait_for::output);
        return write_failed ? -1 : 0;
    }
    std::fprintf(stderr, "glintraven_filter: cannot write the output: %s\n", std::strerror(errno));
    write_failed = true;
    return -1;
}

// A pipe on standard output holds one page and does not block, so that the loop can read
// its sockets while the reader is slow (a system without the calls keeps the pipe as it is).
// The flags come back at the end, for whoever shares the pipe.
struct output_pipe {
    int flags = -1;
    explicit output_pipe(live_hooks *hooks)
        : flags(output_pipe_make_short(STDOUT_FILENO, static_cast<int>(hold_size))) {
        hooks->pipe = flags >= 0;
        hooks->piece = hooks->pipe ? static_cast<size_t>(pipe_fill) : hold_size;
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

// To be called after the last option, since these rules depend on which others were given. The
// first broken rule sets *message and ends the check.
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
        // A negative universe means none was given and becomes the protocol's lowest: 0 for
        // Art-Net, 1 for sACN. An explicit 0 for sACN is refused below, as is 40000 for Art-Net,
        // though the option itself let both through.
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

    static live_hooks hooks;
    // From here on the report's signal waits, held, for the loop's next wait.
    sigset_t report;
    sigemptyset(&report);
    sigaddset(&report, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &report, &hooks.wait_mask);
    sigdelset(&hooks.wait_mask, SIGUSR1);
    hooks.settings = &settings;
    hooks.hold = hold_size;
    hooks.control.profile = profile;
    hooks.control.remote_safety = settings.remote_safety;
    hooks.control.dmx_on = settings.dmx;
    dmx_receiver_start(&hooks.receiver, settings.protocol, static_cast<uint16_t>(settings.universe),
                       settings.dmx_address);
    if (settings.dmx && settings.dmx_bind != nullptr) {
        in_addr bound{};
        inet_pton(AF_INET, settings.dmx_bind, &bound);
        std::memcpy(hooks.receiver.node.ip, &bound, 4);
        if (bound.s_addr == htonl(INADDR_ANY)) {
            hooks.receiver.route_address = route_address; // no one address to name
        }
    }
    const auto refused = [] { ++hooks.control.counts.denied; };
    if (fds.osc >= 0) {
        hooks.sources.list.push_back(
            {fds.osc, &settings.allow,
             [](const uint8_t *data, size_t size, bool truncated, const socket_address &) {
                 hooks.take_osc(data, size, truncated);
             },
             refused});
    }
    for (int fd : {fds.dmx, fds.multicast}) {
        if (fd >= 0) {
            hooks.sources.list.push_back({fd, &settings.allow,
                                          [fd](const uint8_t *data, size_t size, bool truncated,
                                               const socket_address &from) {
                                              hooks.take_dmx(fd, data, size, truncated, from);
                                          },
                                          refused});
        }
    }
    hooks.sources.per_turn = datagrams_per_turn;
    const output_pipe pipe(&hooks);
    hooks.control.changed = true; // the control's first word: DMX starts dark
    return run_filter_loop(profile, &hooks);
}

} // namespace glintraven_filter
