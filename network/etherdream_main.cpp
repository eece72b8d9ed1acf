// glintraven_etherdream: a receiver for the network laser DAC protocol that much laser
// software speaks. It announces itself on UDP, takes one client at a time on TCP, keeps
// the protocol's buffer and state machine, and writes what it plays as the command
// stream on standard output: glintraven_etherdream | glintraven_stdin.
//
// Two threads: the main thread (here) owns the options, the sockets and the poll loop,
// and answers every command at once through the connection module; the output thread
// (etherdream_output.h) hands the points on as the command stream and blocks when the
// front end is full, so a slow device never delays an answer.
#include "etherdream_connection.h"
#include "etherdream_output.h"
#include "etherdream_protocol.h"
#include "etherdream_state.h"
#include "long_options.h"
#include "option_values.h"
#include "receiver_identity.h"
#include "receiver_options.h"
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
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
using namespace glintraven_etherdream;
using namespace glintraven_receiver;

const char *const program_name = "glintraven_etherdream";

// How long a vanished client's unacknowledged answers or keepalive probes may go
// unanswered before the system drops the connection (TCP_USER_TIMEOUT): with the
// keepalive below (a probe after 1 s of silence, then every second), a client that
// vanished is found within about 4 s whatever the state of the connection, and the 5 s
// rule for a client that completes no command stands behind it.
constexpr int vanished_timeout_ms = 3000;

struct options {
    const char *address_text = nullptr;   // --address: where to listen (127.0.0.1)
    const char *beacon_to_text = nullptr; // --beacon-to: where the beacon goes
    std::vector<allow_network> allow;     // --allow: who may connect (empty: anyone)
    uint16_t capacity = 1800;             // --buffer: the buffer size reported, in points
    uint32_t dac_max = 4095;              // --converter-max
    uint32_t max_rate = 30000;            // --max-rate: the highest point rate accepted
};

// Counts of the network side, printed at exit and on SIGUSR1 (under the link's lock).
struct network_counts {
    uint64_t connections = 0;
    uint64_t refused_busy = 0;
    uint64_t refused_not_allowed = 0;
    uint64_t clients_gone = 0;
    uint64_t clients_idle = 0;
    uint64_t beacons_sent = 0;
    uint64_t beacons_failed = 0;
    uint64_t rate_bits_without_rate = 0; // of connections that ended
    uint64_t underflows = 0;             // of connections that ended
};

constexpr const char *synopsis =
    "Usage: glintraven_etherdream [-h] [-a ADDRESS] [--beacon-to ADDRESS] [--allow CIDR]...\n"
    "                             [--buffer N] [-m MAX] [-r MAXRATE]\n";

std::vector<glintraven_options::long_option> option_table(options *chosen) {
    using namespace glintraven_options;
    return {
        {"address", 'a', "ADDRESS",
         "listen on this numeric IPv4 or IPv6 address\n"
         "(default 127.0.0.1; 0.0.0.0 for every interface)",
         "",
         [chosen](const char *value) -> std::string {
             socket_address probe;
             if (!parse_listen_address(value, etherdream_stream_port, &probe)) {
                 return "a numeric IPv4 or IPv6 address";
             }
             chosen->address_text = value;
             return "";
         }},
        {"beacon-to", 0, "ADDRESS",
         "send the beacon to this IPv4 address (default: the\n"
         "broadcast address of the listening interface,\n"
         "127.0.0.1 on loopback)",
         "",
         [chosen](const char *value) -> std::string {
             socket_address probe;
             if (!parse_listen_address(value, etherdream_beacon_port, &probe) ||
                 probe.storage.ss_family != AF_INET) {
                 return "a numeric IPv4 address";
             }
             chosen->beacon_to_text = value;
             return "";
         }},
        {"allow", 0, "CIDR",
         "only clients from this network may connect\n"
         "(repeatable; for example 192.168.1.0/24, 10.0.0.7)",
         "", allow_into(&chosen->allow)},
        {"buffer", 0, "N",
         "buffer capacity reported and kept, 1 to 65535\n"
         "points (default 1800)",
         "",
         [chosen](const char *value) -> std::string {
             uint32_t points = 0;
             if (!parse_whole(value, 1, 65535, &points)) {
                 return whole_range_text(1, 65535);
             }
             chosen->capacity = static_cast<uint16_t>(points); // within 1..65535
             return "";
         }},
        {"converter-max", 'm', "MAX", "converter maximum, 1 to 65535 (default 4095)", "",
         whole_into(&chosen->dac_max, 1, 65535)},
        {"max-rate", 'r', "MAXRATE",
         "highest point rate accepted, in points per second,\n"
         "1 to 4294967295 (default 30000)",
         "", whole_into(&chosen->max_rate, 1, 4294967295u)},
    };
}

void print_help(FILE *stream, const std::vector<glintraven_options::long_option> &table) {
    std::fputs(synopsis, stream);
    std::fputs("Receives a laser DAC network stream (TCP 7765, beacon on UDP 7654) and writes\n"
               "it as the command stream: glintraven_etherdream | glintraven_stdin\n",
               stream);
    glintraven_options::print_option_table(stream, table);
    std::fputs("SIGINT, SIGTERM and SIGHUP turn the output dark and end it; SIGUSR1 prints the\n"
               "counts on standard error, as the end does.\n",
               stream);
}

// Returns -1 to go on, or the exit status (0 after the help, 2 after a message).
int parse_options(int argc, char **argv, options *chosen) {
    std::vector<glintraven_options::long_option> table = option_table(chosen);
    // The messages name the program as every other message of it does, however it was run.
    glintraven_options::parsed_command_line parsed = glintraven_options::parse_long_options(
        argc, argv, table, glintraven_options::operands_rule::none,
        [&table](FILE *stream) { print_help(stream, table); }, 2, program_name);
    return parsed.exit_now ? parsed.status : -1;
}

// Everything the main thread holds.
struct receiver {
    options opts;
    output_link link;         // shared with the output thread
    network_counts counts;    // under link.lock
    connection_counts served; // of every connection, under link.lock
};

// Prints the counts (link.lock held by the caller).
void print_counts(const receiver &r) {
    const network_counts &c = r.counts;
    const connection_counts &s = r.served;
    print_receiver_counts(stderr, program_name,
                          {
                              {"connections", c.connections},
                              {"connections refused while busy", c.refused_busy},
                              {"connections refused by the allow list", c.refused_not_allowed},
                              {"clients gone", c.clients_gone},
                              {"clients closed for completing no command", c.clients_idle},
                              {"commands", s.commands},
                              {"points received", s.points_received},
                              {"points written", r.link.points_written},
                              {"answered invalid", s.answered_invalid},
                              {"answered buffer full", s.answered_full},
                              {"answered emergency stop", s.answered_stop_condition},
                              {"unknown commands", s.unknown_commands},
                              {"emergency stops", s.emergency_stops},
                              {"underflows", c.underflows + r.link.state.underflows},
                              {"rate bits without a queued rate",
                               c.rate_bits_without_rate + r.link.state.rate_bits_without_rate},
                              {"beacons sent", c.beacons_sent},
                              {"beacons not sent", c.beacons_failed},
                          });
}

// ---- Beacons ------------------------------------------------------------------------

struct beacon_socket {
    int fd = -1;
    socket_address to;
};

// The sockets that announce the receiver: one for each route, or one for --beacon-to.
// Returns false (after the message) when none can be set up.
bool open_beacons(const char *beacon_to_text, const socket_address &listen,
                  std::vector<beacon_socket> *beacons) {
    std::vector<broadcast_route> routes;
    if (beacon_to_text != nullptr) {
        broadcast_route route;
        if (!parse_listen_address(beacon_to_text, etherdream_beacon_port, &route.to) ||
            route.to.storage.ss_family != AF_INET) {
            std::fprintf(stderr, "%s\n",
                         glintraven_options::bad_value_message(
                             program_name, "beacon-to", beacon_to_text, "a numeric IPv4 address")
                             .c_str());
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

void send_beacons(receiver *r, const std::vector<beacon_socket> &beacons,
                  const std::array<uint8_t, 6> &mac) {
    etherdream_beacon beacon;
    beacon.mac = mac;
    beacon.hardware_revision = 0;
    beacon.software_revision = 2;
    beacon.buffer_capacity = r->opts.capacity;
    beacon.max_point_rate = r->opts.max_rate;
    std::lock_guard<std::mutex> guard(r->link.lock);
    if (etherdream_advance(&r->link.state, steady_now_ns())) {
        request_dark(&r->link); // ran dry just now: the output thread must not miss it
    }
    beacon.status = etherdream_current_status(r->link.state);
    auto bytes = pack_beacon(beacon);
    for (const beacon_socket &socket : beacons) {
        if (send_datagram(socket.fd, bytes.data(), bytes.size(), socket.to)) {
            ++r->counts.beacons_sent;
        } else {
            ++r->counts.beacons_failed;
        }
    }
}

// ---- The client ---------------------------------------------------------------------

// The connected client, if any.
struct client {
    int fd = -1;
    socket_address peer;
    connection conn;
};

// Ends the connection: its playback stops and the output turns dark.
void end_client(receiver *r, client *c, const char *why, bool idle = false) {
    std::fprintf(stderr, "%s: client %s %s\n", program_name, socket_address_text(c->peer).c_str(),
                 why);
    close(c->fd);
    *c = client{};
    std::lock_guard<std::mutex> guard(r->link.lock);
    etherdream_disconnect(&r->link.state);
    ++(idle ? r->counts.clients_idle : r->counts.clients_gone);
    request_dark(&r->link);
}

void accept_client(receiver *r, int listener, client *c) {
    socket_address peer;
    int fd = accept_connection(listener, &peer);
    if (fd < 0) {
        return; // gone before it was taken, or out of descriptors: the next try will tell
    }
    if (c->fd >= 0 || !allow_list_permits(r->opts.allow, peer)) {
        bool busy = c->fd >= 0;
        close(fd);
        std::lock_guard<std::mutex> guard(r->link.lock);
        ++(busy ? r->counts.refused_busy : r->counts.refused_not_allowed);
        return;
    }
    // A peer that vanishes without a word: the keepalive probes find it when nothing is
    // in flight, the user timeout when answers wait unacknowledged.
    (void)enable_keepalive(fd, 1, 1, 3);
    (void)set_user_timeout(fd, vanished_timeout_ms);
    c->fd = fd;
    c->peer = peer;
    std::fprintf(stderr, "%s: client %s connected\n", program_name,
                 socket_address_text(peer).c_str());
    std::lock_guard<std::mutex> guard(r->link.lock);
    r->counts.rate_bits_without_rate += r->link.state.rate_bits_without_rate;
    r->counts.underflows += r->link.state.underflows;
    connection_open(&c->conn, &r->link.state, {r->opts.capacity, r->opts.max_rate},
                    steady_now_ns());
    ++r->counts.connections;
}

// Sends what waits. Returns false when the connection failed.
bool send_answers(client *c) {
    for (;;) {
        std::span<const uint8_t> out = connection_output(c->conn);
        if (out.empty()) {
            return true;
        }
        ssize_t sent = send_stream(c->fd, out.data(), out.size());
        if (sent < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
        connection_sent(&c->conn, static_cast<size_t>(sent));
    }
}

// Ends the connection when a closing rule says so. Returns false when it ended.
bool apply_closing_rules(receiver *r, client *c) {
    switch (connection_should_end(c->conn, steady_now_ns())) {
    case connection_end::unknown_command:
        end_client(r, c, "sent an unknown command");
        return false;
    case connection_end::idle:
        end_client(r, c, "completed no command for 5 s", true);
        return false;
    case connection_end::open:
        break;
    }
    return true;
}

// Reads what the client sent and answers it. Returns false when the connection ended.
bool serve_client(receiver *r, client *c, short revents) {
    if ((revents & POLLOUT) != 0 && !send_answers(c)) {
        end_client(r, c, "vanished (send failed)");
        return false;
    }
    if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && connection_wants_input(c->conn)) {
        uint8_t buffer[65536];
        ssize_t length = receive_stream(c->fd, buffer, sizeof buffer);
        if (length == 0) {
            end_client(r, c, "disconnected");
            return false;
        }
        if (length < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                return true;
            }
            end_client(r, c, "vanished");
            return false;
        }
        {
            std::lock_guard<std::mutex> guard(r->link.lock);
            if (connection_receive(&c->conn, &r->link.state, {buffer, static_cast<size_t>(length)},
                                   steady_now_ns(), &r->served)) {
                request_dark(&r->link);
            }
        }
        r->link.wake.notify_one();
        if (!send_answers(c)) {
            end_client(r, c, "vanished (send failed)");
            return false;
        }
    } else if ((revents & (POLLHUP | POLLERR)) != 0 && !connection_output(c->conn).empty()) {
        // Answers wait and the connection failed under them.
        end_client(r, c, "vanished");
        return false;
    }
    return apply_closing_rules(r, c);
}

// ---- The poll loop ------------------------------------------------------------------

// Beacons, connections and commands until a stop is requested. Returns the exit status.
int run_network(receiver *r, int listener, const std::vector<beacon_socket> &beacons,
                const std::array<uint8_t, 6> &mac) {
    client c;
    int64_t next_beacon = steady_now_ns();
    while (!receiver_stop_requested()) {
        if (receiver_take_counts_request()) {
            std::lock_guard<std::mutex> guard(r->link.lock);
            print_counts(*r);
        }
        int64_t now = steady_now_ns();
        if (now >= next_beacon) {
            send_beacons(r, beacons, mac);
            next_beacon = now + 1000000000;
        }
        if (c.fd >= 0 && !apply_closing_rules(r, &c)) {
            continue;
        }
        pollfd fds[3] = {{receiver_wake_fd(), POLLIN, 0}, {listener, POLLIN, 0}, {-1, 0, 0}};
        nfds_t count = 2;
        int64_t wake_at = next_beacon;
        if (c.fd >= 0) {
            fds[2].fd = c.fd;
            fds[2].events = connection_wants_input(c.conn) ? POLLIN : POLLOUT;
            count = 3;
            wake_at = std::min(wake_at, connection_deadline_ns(c.conn));
        }
        // Bounded, so that a SIGUSR1 is answered soon.
        int timeout_ms =
            static_cast<int>(std::clamp<int64_t>((wake_at - now) / 1000000 + 1, 1, 100));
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
            serve_client(r, &c, fds[2].revents);
        }
        if ((fds[1].revents & POLLIN) != 0) {
            accept_client(r, listener, &c);
            if (c.fd >= 0 && !send_answers(&c)) {
                end_client(r, &c, "vanished (send failed)");
            }
        }
    }
    if (c.fd >= 0) {
        end_client(r, &c, "left: the receiver stops");
    }
    return 0;
}
} // namespace

int main(int argc, char **argv) {
    receiver r;
    int parsed = parse_options(argc, argv, &r.opts);
    if (parsed >= 0) {
        return parsed;
    }
    int status = 0;
    const options &o = r.opts;
    socket_address listen_address;
    if (!parse_listen_address(o.address_text, etherdream_stream_port, &listen_address)) {
        std::fprintf(stderr, "%s\n",
                     glintraven_options::bad_value_message(program_name, "address", o.address_text,
                                                           "a numeric IPv4 or IPv6 address")
                         .c_str());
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
    if (!open_beacons(o.beacon_to_text, listen_address, &beacons)) {
        close(listener);
        return 2;
    }
    receiver_output output;
    if (!output_begin(&output, stdout, o.dac_max, o.max_rate)) {
        std::fprintf(stderr, "%s: cannot write the command stream: %s\n", program_name,
                     std::strerror(errno));
        status = 1;
    } else {
        std::fprintf(stderr, "%s: listening on %s\n", program_name,
                     socket_address_text(listen_address).c_str());
        r.link.dac_max = o.dac_max;
        etherdream_reset(&r.link.state, {o.capacity, o.max_rate});
        std::thread output_thread(run_output, &r.link, &output);
        status = run_network(&r, listener, beacons, beacon_mac(listen_address));
        {
            std::lock_guard<std::mutex> guard(r.link.lock);
            etherdream_disconnect(&r.link.state);
            request_dark(&r.link);
            r.link.finish = true;
        }
        output_thread.join();
        std::lock_guard<std::mutex> guard(r.link.lock);
        if (r.link.write_failed) {
            std::fprintf(stderr, "%s: cannot write the command stream: %s\n", program_name,
                         std::strerror(r.link.write_errno));
            status = 1;
        }
        print_counts(r);
    }
    for (auto it = beacons.rbegin(); it != beacons.rend(); ++it) {
        close(it->fd);
    }
    close(listener);
    return status;
}
