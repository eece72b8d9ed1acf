// glintraven_etherdream: a receiver for the network laser DAC protocol that much laser
// software speaks. It announces itself on UDP, takes one client at a time on TCP, keeps
// the protocol's buffer and state machine, and writes what it plays as the command
// stream on standard output: glintraven_etherdream | glintraven_stdin.
//
// Two threads: the main thread owns the sockets and answers every command at once; the
// output thread hands the points on as the command stream and blocks when the front end
// is full, so a slow device never delays an answer. They share the protocol state under
// ed_lock.
#include "etherdream_protocol.h"
#include "etherdream_state.h"
#include "receiver_output.h"
#include "receiver_socket.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
const char *const program_name = "glintraven_etherdream";

// Options.
const char *ed_address_text = nullptr;   // -a: where to listen (127.0.0.1)
const char *ed_beacon_to_text = nullptr; // --beacon-to: where the beacon goes
std::vector<allow_network> ed_allow;     // --allow: who may connect (empty: anyone)
uint16_t ed_capacity = 1800;             // --buffer: the buffer size reported, in points
uint32_t ed_converter_max = 4095;        // -m
uint32_t ed_max_rate = 30000;            // -r: the highest point rate accepted

// Shared by the two threads, under ed_lock.
std::mutex ed_lock;
std::condition_variable ed_wake; // the output thread waits on it
etherdream_state ed_state;
uint64_t ed_dark_requests = 0; // darkness asked for; the output thread follows each
bool ed_finish = false;        // the output thread turns dark and ends
bool ed_write_failed = false;
int ed_write_errno = 0;

// Counts, printed at exit and on SIGUSR1 (under ed_lock).
struct counts {
    uint64_t connections = 0;
    uint64_t refused_busy = 0;
    uint64_t refused_not_allowed = 0;
    uint64_t commands = 0;
    uint64_t points_received = 0;
    uint64_t points_written = 0;
    uint64_t answered_invalid = 0;
    uint64_t answered_full = 0;
    uint64_t answered_stop_condition = 0;
    uint64_t unknown_commands = 0;
    uint64_t emergency_stops = 0;
    uint64_t clients_gone = 0;
    uint64_t beacons_sent = 0;
    uint64_t beacons_failed = 0;
    uint64_t rate_bits_without_rate = 0; // of connections that ended
    uint64_t underflows = 0;             // of connections that ended
} ed_counts;

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void print_usage(FILE *to) {
    std::fprintf(to,
                 "Usage: %s [-h] [-a ADDRESS] [--beacon-to ADDRESS] [--allow CIDR]...\n"
                 "       [--buffer N] [-m MAX] [-r MAXRATE]\n"
                 "Receives a laser DAC network stream (TCP 7765, beacon on UDP 7654) and\n"
                 "writes it as the command stream: %s | glintraven_stdin\n"
                 "  -a ADDRESS          listen on this address (default 127.0.0.1;\n"
                 "                      0.0.0.0 for every interface)\n"
                 "  --beacon-to ADDRESS send the beacon there (default: the broadcast address\n"
                 "                      of the listening interface, 127.0.0.1 on loopback)\n"
                 "  --allow CIDR        only clients from this network may connect (repeatable)\n"
                 "  --buffer N          buffer capacity reported and kept, in points (1800)\n"
                 "  -m MAX              converter maximum of the samples (4095)\n"
                 "  -r MAXRATE          highest point rate accepted, in points per second (30000)\n"
                 "  -h                  print this help\n",
                 program_name, program_name);
}

// A whole decimal number in min..max.
bool parse_number(const char *text, uint64_t min, uint64_t max, uint64_t *out) {
    if (text == nullptr || *text < '0' || *text > '9') {
        return false;
    }
    errno = 0;
    char *end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < min || value > max) {
        return false;
    }
    *out = value;
    return true;
}

// Returns 0 when the options are good, 2 (after the message) when not, -1 after -h.
int parse_options(int argc, char **argv) {
    enum { beacon_to_option = 1000, allow_option, buffer_option };
    static const option long_options[] = {
        {"beacon-to", required_argument, nullptr, beacon_to_option},
        {"allow", required_argument, nullptr, allow_option},
        {"buffer", required_argument, nullptr, buffer_option},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    int option;
    while ((option = getopt_long(argc, argv, ":ha:m:r:", long_options, nullptr)) != -1) {
        uint64_t value = 0;
        switch (option) {
        case 'h':
            print_usage(stdout);
            return -1;
        case 'a':
            ed_address_text = optarg;
            break;
        case beacon_to_option:
            ed_beacon_to_text = optarg;
            break;
        case allow_option: {
            allow_network network;
            if (!parse_allow_network(optarg, &network)) {
                std::fprintf(stderr, "%s: bad network for --allow: %s\n", program_name, optarg);
                return 2;
            }
            ed_allow.push_back(network);
            break;
        }
        case buffer_option:
            if (!parse_number(optarg, 1, 65535, &value)) {
                std::fprintf(stderr, "%s: bad buffer capacity (1 to 65535 points): %s\n",
                             program_name, optarg);
                return 2;
            }
            ed_capacity = static_cast<uint16_t>(value);
            break;
        case 'm':
            if (!parse_number(optarg, 1, 65535, &value)) {
                std::fprintf(stderr, "%s: bad converter maximum (1 to 65535): %s\n", program_name,
                             optarg);
                return 2;
            }
            ed_converter_max = static_cast<uint32_t>(value);
            break;
        case 'r':
            if (!parse_number(optarg, 1, 4294967295u, &value)) {
                std::fprintf(stderr, "%s: bad maximum rate (1 to 4294967295): %s\n", program_name,
                             optarg);
                return 2;
            }
            ed_max_rate = static_cast<uint32_t>(value);
            break;
        case ':':
            std::fprintf(stderr, "%s: option needs a value: %s\n", program_name, argv[optind - 1]);
            print_usage(stderr);
            return 2;
        default:
            std::fprintf(stderr, "%s: unknown option: %s\n", program_name, argv[optind - 1]);
            print_usage(stderr);
            return 2;
        }
    }
    if (optind < argc) {
        std::fprintf(stderr, "%s: unexpected argument: %s\n", program_name, argv[optind]);
        print_usage(stderr);
        return 2;
    }
    return 0;
}

// Prints the counts (ed_lock held by the caller).
void print_counts() {
    const counts &c = ed_counts;
    print_receiver_counts(stderr, program_name,
                          {
                              {"connections", c.connections},
                              {"connections refused while busy", c.refused_busy},
                              {"connections refused by the allow list", c.refused_not_allowed},
                              {"clients gone", c.clients_gone},
                              {"commands", c.commands},
                              {"points received", c.points_received},
                              {"points written", c.points_written},
                              {"answered invalid", c.answered_invalid},
                              {"answered buffer full", c.answered_full},
                              {"answered emergency stop", c.answered_stop_condition},
                              {"unknown commands", c.unknown_commands},
                              {"emergency stops", c.emergency_stops},
                              {"underflows", c.underflows + ed_state.underflows},
                              {"rate bits without a queued rate",
                               c.rate_bits_without_rate + ed_state.rate_bits_without_rate},
                              {"beacons sent", c.beacons_sent},
                              {"beacons not sent", c.beacons_failed},
                          });
}

// ---- Output thread ------------------------------------------------------------------

// How long the output thread may sleep while playing: until the point clock would have
// played everything, so that an underflow turns the output dark on time.
std::chrono::nanoseconds time_to_dry(const etherdream_state &state) {
    if (state.playback != etherdream_playback_playing || state.clock_rate == 0) {
        return std::chrono::milliseconds(100);
    }
    double left = static_cast<double>(state.received) - state.clock_played;
    auto ns = static_cast<int64_t>(left / state.clock_rate * 1e9) + 100000;
    return std::chrono::nanoseconds(std::clamp<int64_t>(ns, 200000, 100000000));
}

void run_output(receiver_output *output) {
    std::unique_lock<std::mutex> lock(ed_lock);
    uint64_t dark_done = 0;
    // Playback that ran dry, wherever the clock was advanced, turns the output dark.
    uint64_t underflows_seen = ed_state.underflows;
    std::vector<etherdream_output_point> batch;
    while (!ed_write_failed) {
        etherdream_advance(&ed_state, now_ns());
        if (ed_state.underflows != underflows_seen) {
            underflows_seen = ed_state.underflows;
            ++ed_dark_requests;
        }
        bool written = true;
        batch.clear();
        if (ed_dark_requests != dark_done) {
            dark_done = ed_dark_requests;
            lock.unlock();
            written = output_dark(output);
            lock.lock();
        } else if (ed_finish) {
            break;
        } else {
            etherdream_output_point point;
            while (batch.size() < 64 && etherdream_take_point(&ed_state, &point)) {
                batch.push_back(point);
            }
            if (batch.empty()) {
                // Idle: a reader that has gone ends the receiver, rather than it answering
                // clients as if it played.
                if (output_reader_gone(output)) {
                    errno = EPIPE;
                    written = false;
                } else {
                    ed_wake.wait_for(lock, time_to_dry(ed_state));
                    continue;
                }
            }
        }
        if (written && !batch.empty()) {
            lock.unlock();
            for (const etherdream_output_point &taken : batch) {
                const etherdream_point &p = taken.point;
                output_enable(output);
                output_set_exact_rate(output, taken.rate);
                output_sample(
                    output, receiver_sample(p.x, p.y, std::max({p.r, p.g, p.b}), ed_converter_max));
            }
            written = output_commit(output);
            lock.lock();
            ed_counts.points_written += batch.size();
        }
        if (!written) {
            ed_write_failed = true;
            ed_write_errno = errno;
            request_receiver_stop();
        }
    }
}

// Asks the output thread to turn dark (ed_lock held by the caller).
void request_dark() {
    ++ed_dark_requests;
    ed_wake.notify_one();
}

// ---- Network ------------------------------------------------------------------------

struct beacon_socket {
    int fd = -1;
    socket_address to;
};

// The sockets that announce the receiver: one for each route, or one for --beacon-to.
// Returns false (after the message) when none can be set up.
bool open_beacons(const socket_address &listen, std::vector<beacon_socket> *beacons) {
    std::vector<broadcast_route> routes;
    if (ed_beacon_to_text != nullptr) {
        broadcast_route route;
        if (!parse_listen_address(ed_beacon_to_text, etherdream_beacon_port, &route.to) ||
            route.to.storage.ss_family != AF_INET) {
            std::fprintf(stderr, "%s: bad address for --beacon-to (IPv4): %s\n", program_name,
                         ed_beacon_to_text);
            return false;
        }
        // From the listening address when it is one, so that clients connect back to it.
        route.from = listen;
        if (listen.storage.ss_family != AF_INET) {
            parse_listen_address("0.0.0.0", 0, &route.from);
        }
        set_socket_address_port(&route.from, 0);
        routes.push_back(route);
    } else if (!broadcast_routes(listen, etherdream_beacon_port, &routes)) {
        std::fprintf(stderr, "%s: cannot read the network interfaces: %s\n", program_name,
                     std::strerror(errno));
        return false;
    }
    for (const broadcast_route &route : routes) {
        beacon_socket beacon;
        beacon.fd = open_broadcast_socket(route.from);
        if (beacon.fd < 0) {
            std::fprintf(stderr, "%s: cannot open the beacon socket on %s: %s\n", program_name,
                         socket_address_text(route.from).c_str(), std::strerror(errno));
            continue;
        }
        beacon.to = route.to;
        beacons->push_back(beacon);
        std::fprintf(stderr, "%s: beacon from %s to %s\n", program_name,
                     socket_address_text(route.from).c_str(),
                     socket_address_text(route.to).c_str());
    }
    if (beacons->empty()) {
        std::fprintf(stderr, "%s: no beacon: no interface to announce on (see --beacon-to)\n",
                     program_name);
    }
    return true;
}

// A stable, locally administered MAC address for the beacon, from the listening address
// and port (a receiver has no hardware address of its own to report).
std::array<uint8_t, 6> beacon_mac(const socket_address &listen) {
    std::string text = socket_address_text(listen);
    uint32_t hash = 2166136261u;
    for (char c : text) {
        hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    }
    return {0x02,
            0x47,
            static_cast<uint8_t>(hash >> 24),
            static_cast<uint8_t>(hash >> 16),
            static_cast<uint8_t>(hash >> 8),
            static_cast<uint8_t>(hash)};
}

void send_beacons(const std::vector<beacon_socket> &beacons, const std::array<uint8_t, 6> &mac) {
    etherdream_beacon beacon;
    beacon.mac = mac;
    beacon.hardware_revision = 0;
    beacon.software_revision = 2;
    beacon.buffer_capacity = ed_capacity;
    beacon.max_point_rate = ed_max_rate;
    std::lock_guard<std::mutex> guard(ed_lock);
    if (etherdream_advance(&ed_state, now_ns())) {
        request_dark(); // ran dry just now: the output thread must not miss it
    }
    beacon.status = etherdream_current_status(ed_state);
    auto bytes = pack_beacon(beacon);
    for (const beacon_socket &socket : beacons) {
        if (send_datagram(socket.fd, bytes.data(), bytes.size(), socket.to)) {
            ++ed_counts.beacons_sent;
        } else {
            ++ed_counts.beacons_failed;
        }
    }
}

// The connected client, if any.
struct client {
    int fd = -1;
    socket_address peer;
    std::vector<uint8_t> in;  // bytes received, not yet a whole command
    std::vector<uint8_t> out; // responses not yet sent
    bool closing = false;     // close once `out` is sent (after an unknown command)
};

// Ends the connection: its playback stops and the output turns dark.
void end_client(client *c, const char *why) {
    std::fprintf(stderr, "%s: client %s %s\n", program_name, socket_address_text(c->peer).c_str(),
                 why);
    close(c->fd);
    *c = client{};
    std::lock_guard<std::mutex> guard(ed_lock);
    etherdream_disconnect(&ed_state);
    ++ed_counts.clients_gone;
    request_dark();
}

void queue_response(client *c, uint8_t response, uint8_t command, const etherdream_status &status) {
    auto bytes = pack_response({response, command, status});
    c->out.insert(c->out.end(), bytes.begin(), bytes.end());
}

void accept_client(int listener, client *c) {
    socket_address peer;
    int fd = accept_connection(listener, &peer);
    if (fd < 0) {
        return; // gone before it was taken, or out of descriptors: the next try will tell
    }
    if (c->fd >= 0 || !allow_list_permits(ed_allow, peer)) {
        bool busy = c->fd >= 0;
        close(fd);
        std::lock_guard<std::mutex> guard(ed_lock);
        ++(busy ? ed_counts.refused_busy : ed_counts.refused_not_allowed);
        return;
    }
    // A peer that vanishes without a word is found by the probes within about 5 s.
    (void)enable_keepalive(fd, 2, 1, 3);
    c->fd = fd;
    c->peer = peer;
    std::fprintf(stderr, "%s: client %s connected\n", program_name,
                 socket_address_text(peer).c_str());
    std::lock_guard<std::mutex> guard(ed_lock);
    ed_counts.rate_bits_without_rate += ed_state.rate_bits_without_rate;
    ed_counts.underflows += ed_state.underflows;
    etherdream_reset(&ed_state, {ed_capacity, ed_max_rate});
    ++ed_counts.connections;
    // On connect the DAC answers as if it had been pinged.
    queue_response(c, etherdream_ack, '?', etherdream_current_status(ed_state));
}

// Carries out the whole commands received; an unknown one is answered 'I' and ends the
// connection once the answer is out.
void handle_commands(client *c) {
    size_t at = 0;
    std::unique_lock<std::mutex> lock(ed_lock);
    while (!c->closing) {
        etherdream_command command;
        etherdream_parse_result parsed =
            parse_command(c->in.data() + at, c->in.size() - at, &command);
        if (parsed.status == etherdream_parse_status::incomplete) {
            break;
        }
        ++ed_counts.commands;
        if (parsed.status == etherdream_parse_status::unknown) {
            ++ed_counts.unknown_commands;
            etherdream_disconnect(&ed_state);
            request_dark();
            queue_response(c, etherdream_nak_invalid, c->in[at],
                           etherdream_current_status(ed_state));
            c->closing = true;
            break;
        }
        at += parsed.consumed;
        etherdream_outcome outcome = etherdream_apply(&ed_state, command, now_ns());
        switch (outcome.response) {
        case etherdream_nak_invalid:
            ++ed_counts.answered_invalid;
            break;
        case etherdream_nak_full:
            ++ed_counts.answered_full;
            break;
        case etherdream_nak_stop_condition:
            ++ed_counts.answered_stop_condition;
            break;
        default:
            break;
        }
        ed_counts.points_received += outcome.points_taken;
        ed_counts.emergency_stops += command.kind == etherdream_command_kind::emergency_stop;
        if (outcome.go_dark) {
            request_dark();
        }
        queue_response(c, outcome.response, command.byte, etherdream_current_status(ed_state));
    }
    lock.unlock();
    ed_wake.notify_one();
    c->in.erase(c->in.begin(), c->in.begin() + static_cast<std::ptrdiff_t>(at));
}

// Sends what waits. Returns false when the connection failed.
bool send_responses(client *c) {
    while (!c->out.empty()) {
        ssize_t sent = send_stream(c->fd, c->out.data(), c->out.size());
        if (sent < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
        c->out.erase(c->out.begin(), c->out.begin() + sent);
    }
    return true;
}

// Reads what the client sent and answers it. Returns false when the connection ended.
bool serve_client(client *c, short revents) {
    if ((revents & POLLOUT) != 0 && !send_responses(c)) {
        end_client(c, "vanished (send failed)");
        return false;
    }
    if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && c->out.empty() && !c->closing) {
        uint8_t buffer[65536];
        ssize_t length = receive_stream(c->fd, buffer, sizeof buffer);
        if (length == 0) {
            end_client(c, "disconnected");
            return false;
        }
        if (length < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                return true;
            }
            end_client(c, "vanished");
            return false;
        }
        c->in.insert(c->in.end(), buffer, buffer + length);
        handle_commands(c);
        if (!send_responses(c)) {
            end_client(c, "vanished (send failed)");
            return false;
        }
    }
    if (c->closing && c->out.empty()) {
        end_client(c, "sent an unknown command");
        return false;
    }
    return true;
}

// The main loop: beacons, connections and commands until a stop is requested. Returns
// the exit status.
int run_network(int listener, const std::vector<beacon_socket> &beacons,
                const std::array<uint8_t, 6> &mac) {
    client c;
    int64_t next_beacon = now_ns();
    while (!receiver_stop_requested()) {
        if (receiver_take_counts_request()) {
            std::lock_guard<std::mutex> guard(ed_lock);
            print_counts();
        }
        int64_t now = now_ns();
        if (now >= next_beacon) {
            send_beacons(beacons, mac);
            next_beacon = now + 1000000000;
        }
        pollfd fds[3] = {{receiver_wake_fd(), POLLIN, 0}, {listener, POLLIN, 0}, {-1, 0, 0}};
        nfds_t count = 2;
        if (c.fd >= 0) {
            fds[2].fd = c.fd;
            fds[2].events = c.out.empty() ? POLLIN : POLLOUT;
            count = 3;
        }
        // Bounded, so that a SIGUSR1 is answered soon.
        int timeout_ms =
            static_cast<int>(std::clamp<int64_t>((next_beacon - now) / 1000000, 1, 100));
        int ready = poll(fds, count, timeout_ms);
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "%s: cannot wait for the network: %s\n", program_name,
                         std::strerror(errno));
            return 1;
        }
        if (ready <= 0) {
            continue;
        }
        if (count == 3 && fds[2].revents != 0) {
            serve_client(&c, fds[2].revents);
        }
        if ((fds[1].revents & POLLIN) != 0) {
            accept_client(listener, &c);
            if (c.fd >= 0 && !send_responses(&c)) {
                end_client(&c, "vanished (send failed)");
            }
        }
    }
    if (c.fd >= 0) {
        end_client(&c, "left: the receiver stops");
    }
    return 0;
}
} // namespace

int main(int argc, char **argv) {
    int status = parse_options(argc, argv);
    if (status != 0) {
        return status < 0 ? 0 : status;
    }
    socket_address listen_address;
    if (!parse_listen_address(ed_address_text, etherdream_stream_port, &listen_address)) {
        std::fprintf(stderr, "%s: bad address for -a (a numeric IPv4 or IPv6 address): %s\n",
                     program_name, ed_address_text);
        return 2;
    }
    if (!install_receiver_signals()) {
        std::fprintf(stderr, "%s: cannot install the signal handlers: %s\n", program_name,
                     std::strerror(errno));
        return 1;
    }
    int listener = open_tcp_listener(listen_address, 4);
    if (listener < 0) {
        std::fprintf(stderr, "%s: cannot listen on %s: %s\n", program_name,
                     socket_address_text(listen_address).c_str(), std::strerror(errno));
        return 1;
    }
    std::vector<beacon_socket> beacons;
    if (!open_beacons(listen_address, &beacons)) {
        close(listener);
        return 2;
    }
    receiver_output output;
    if (!output_begin(&output, stdout, ed_converter_max, ed_max_rate)) {
        std::fprintf(stderr, "%s: cannot write the command stream: %s\n", program_name,
                     std::strerror(errno));
        status = 1;
    } else {
        std::fprintf(stderr, "%s: listening on %s\n", program_name,
                     socket_address_text(listen_address).c_str());
        etherdream_reset(&ed_state, {ed_capacity, ed_max_rate});
        std::thread output_thread(run_output, &output);
        status = run_network(listener, beacons, beacon_mac(listen_address));
        {
            std::lock_guard<std::mutex> guard(ed_lock);
            etherdream_disconnect(&ed_state);
            request_dark();
            ed_finish = true;
        }
        output_thread.join();
        std::lock_guard<std::mutex> guard(ed_lock);
        if (ed_write_failed) {
            std::fprintf(stderr, "%s: cannot write the command stream: %s\n", program_name,
                         std::strerror(ed_write_errno));
            status = 1;
        }
        print_counts();
    }
    for (auto it = beacons.rbegin(); it != beacons.rend(); ++it) {
        close(it->fd);
    }
    close(listener);
    return status;
}
