// glintraven_idn: an IDN receiver. Answers IDN-Hello pings, scans and service map requests
// and writes the realtime stream of one sender at a time as a command stream on standard
// output, to be piped into glintraven_stdin.
//
// Two threads: the network thread reads the datagrams, answers at once and hands the
// samples to the main thread, which writes them and may block while the device is full.
// The network thread looks at the clock before every datagram and takes a bounded number
// of them per wake-up, so that a sender's silence ends its stream on time however many
// datagrams others send.
//
// By default it listens on every address and takes part only with senders on this
// machine (loopback); -a and --allow choose otherwise.
//
// Exit status: 0 after a stop signal (the output dark first), 1 when the socket could not
// be set up or read, or the stream not written, 2 for a bad command line.
#include "idn_playback.h"
#include "idn_protocol.h"
#include "idn_session.h"
#include "long_options.h"
#include "receiver_identity.h"
#include "receiver_options.h"
#include "receiver_output.h"
#include "receiver_socket.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace glintraven_idn;
using namespace glintraven_receiver;

namespace {
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;
constexpr const char *program = "glintraven_idn";

constexpr const char *synopsis =
    "Usage: glintraven_idn [-h] [-a ADDRESS] [-p PORT] [-n NAME] [--allow CIDR]...\n"
    "                      [-m MAX] [-r MAXRATE] [--latency MS]\n";

struct options {
    std::string address; // empty: every address, loopback senders only
    uint32_t port = idn_port;
    std::string name;
    std::vector<allow_network> allow;
    uint32_t dac_max = 4095;
    uint32_t max_rate = 30000;
    uint32_t latency_ms = 100;
};

std::vector<glintraven_options::long_option> option_table(options *chosen) {
    using namespace glintraven_options;
    return {
        {"address", 'a', "ADDRESS",
         "address to listen on, IPv4 or IPv6; with it, every\n"
         "sender that reaches it takes part (default: every\n"
         "address, and only senders on this machine take part)",
         "",
         [chosen](const char *value) -> std::string {
             socket_address probe;
             if (!parse_listen_address(value, idn_port, &probe)) {
                 return "a numeric IPv4 or IPv6 address";
             }
             chosen->address = value;
             return "";
         }},
        {"port", 'p', "PORT", "UDP port, 1 to 65535 (default 7255)", "",
         whole_into(&chosen->port, 1, 65535)},
        {"name", 'n', "NAME",
         "host name that scans report, 1 to 20 bytes (default\n"
         "this machine's name cut to 20)",
         "",
         [chosen](const char *value) -> std::string {
             size_t length = std::strlen(value);
             if (length == 0 || length > 20) {
                 return "a name of 1 to 20 bytes";
             }
             chosen->name = value;
             return "";
         }},
        {"allow", 0, "CIDR",
         "only senders in this network are answered and may\n"
         "stream (repeatable; for example 192.168.1.0/24,\n"
         "fd00::/8, 127.0.0.1)",
         "", allow_into(&chosen->allow)},
        {"converter-max", 'm', "MAX", "converter maximum, 1 to 65535 (default 4095)", "",
         whole_into(&chosen->dac_max, 1, 65535)},
        {"max-rate", 'r', "MAXRATE",
         "highest point rate written, 1 to 1000000\n"
         "(default 30000)",
         "", whole_into(&chosen->max_rate, 1, 1000000)},
        {"latency", 0, "MS",
         "wave samples that would wait longer are dropped,\n"
         "1 to 10000 (default 100)",
         "", whole_into(&chosen->latency_ms, 1, 10000)},
    };
}

void print_help(FILE *stream, const std::vector<glintraven_options::long_option> &table) {
    std::fputs(synopsis, stream);
    std::fputs("Receives an IDN (ILDA Digital Network) laser stream and writes it as a\n"
               "GlintRaven command stream on standard output: glintraven_idn | glintraven_stdin\n",
               stream);
    glintraven_options::print_option_table(stream, table);
    std::fputs("SIGINT, SIGTERM and SIGHUP turn the output dark and end it; SIGUSR1 prints the\n"
               "counts on standard error, as the end does.\n",
               stream);
}

// Returns -1 to go on, or the exit status.
int parse_options(int argc, char **argv, options *chosen) {
    std::vector<glintraven_options::long_option> table = option_table(chosen);
    // The messages name the program as every other message of it does, however it was run.
    glintraven_options::parsed_command_line parsed = glintraven_options::parse_long_options(
        argc, argv, table, glintraven_options::operands_rule::none,
        [&table](FILE *stream) { print_help(stream, table); }, exit_usage, program);
    return parsed.exit_now ? parsed.status : -1;
}

struct receiver {
    int socket = -1;
    std::vector<allow_network> allow;
    idn_session session;
    idn_counts counts;
    idn_playback playback;
    std::atomic<uint32_t> kernel_drops{0};
    std::atomic<uint64_t> replies_not_sent{0};
    std::atomic<bool> network_failed{false};
};

// Datagrams taken per wake-up: the timeouts are looked at and the output fed after each
// batch, and the clock before each datagram.
constexpr int datagrams_per_wake = 64;

// The network thread: reads the datagrams as they come, answers and hands on samples.
void network_loop(receiver *state) {
    std::vector<uint8_t> buffer(65536);
    std::vector<std::vector<uint8_t>> replies;
    std::vector<idn_output_event> events;
    while (!receiver_stop_requested()) {
        wait_result waited = wait_readable(state->socket, receiver_wake_fd(), 20);
        if (waited == wait_result::failed) {
            std::fprintf(stderr, "%s: waiting for datagrams failed: %s\n", program,
                         std::strerror(errno));
            state->network_failed.store(true);
            request_receiver_stop();
            return;
        }
        for (int taken = 0; taken < datagrams_per_wake; ++taken) {
            socket_address from;
            bool truncated = false;
            uint32_t drops = state->kernel_drops.load();
            ssize_t length = receive_datagram(state->socket, buffer.data(), buffer.size(), &from,
                                              &truncated, &drops);
            if (length < 0) {
                // A reply that found no listener comes back as ECONNREFUSED: not ours.
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ||
                    errno == ECONNREFUSED) {
                    break;
                }
                std::fprintf(stderr, "%s: receiving a datagram failed: %s\n", program,
                             std::strerror(errno));
                state->network_failed.store(true);
                request_receiver_stop();
                return;
            }
            state->kernel_drops.store(drops);
            int64_t now = playback_now_us();
            // A silence that has lasted ends the stream before anything else is looked at.
            idn_session_tick(&state->session, now, &events);
            bool allowed = allow_list_permits(state->allow, from);
            idn_session_handle(&state->session,
                               std::span<const uint8_t>(buffer.data(), static_cast<size_t>(length)),
                               from, allowed, now, &replies, &events);
            for (const std::vector<uint8_t> &reply : replies) {
                if (!send_datagram(state->socket, reply.data(), reply.size(), from)) {
                    state->replies_not_sent.fetch_add(1);
                }
            }
            replies.clear();
            playback_push(&state->playback, &events);
        }
        idn_session_tick(&state->session, playback_now_us(), &events);
        playback_push(&state->playback, &events);
    }
}

void print_counts(const receiver &state) {
    std::vector<receiver_count> counts;
    for (size_t i = 0; i < static_cast<size_t>(idn_count::count); ++i) {
        auto which = static_cast<idn_count>(i);
        counts.push_back({idn_count_name(which), state.counts.get(which)});
    }
    for (size_t i = 1; i < static_cast<size_t>(idn_fault::count); ++i) {
        auto which = static_cast<idn_fault>(i);
        counts.push_back({idn_fault_name(which), state.counts.get(which)});
    }
    for (size_t i = 0; i < static_cast<size_t>(playback_count::count); ++i) {
        auto which = static_cast<playback_count>(i);
        counts.push_back({playback_count_name(which), state.playback.get(which)});
    }
    counts.push_back({"datagrams dropped by the system", state.kernel_drops.load()});
    counts.push_back({"replies not sent", state.replies_not_sent.load()});
    print_receiver_counts(stderr, program, counts);
}
} // namespace

int main(int argc, char **argv) {
    options chosen;
    int parsed = parse_options(argc, argv, &chosen);
    if (parsed >= 0) {
        return parsed;
    }
    if (chosen.name.empty()) {
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') {
            std::strcpy(host, "glintraven");
        }
        chosen.name.assign(host, std::min<size_t>(std::strlen(host), 20));
    }

    static receiver state; // lives for the whole run; the network thread uses it
    state.allow = chosen.allow;
    if (chosen.address.empty() && chosen.allow.empty()) {
        for (const char *loopback : {"127.0.0.0/8", "::1/128"}) {
            allow_network network;
            parse_allow_network(loopback, &network);
            state.allow.push_back(network);
        }
    }
    state.session.counts = &state.counts;
    state.session.settings.dac_max = chosen.dac_max;
    state.session.settings.unit.unit_id = stable_unit_id(chosen.name, chosen.port);
    state.session.settings.unit.host_name = chosen.name;
    state.session.settings.unit.service_name = "GlintRaven laser";
    state.session.settings.unit.service_id = 1;
    state.playback.latency_us = static_cast<int64_t>(chosen.latency_ms) * 1000;

    // Every address: IPv6 and IPv4 on one socket, or IPv4 alone where the system has no
    // IPv6. Either takes a scan sent to this machine's loopback broadcast.
    socket_address address;
    parse_listen_address(chosen.address.empty() ? "::" : chosen.address.c_str(),
                         static_cast<uint16_t>(chosen.port), &address);
    if (!install_receiver_signals()) {
        std::fprintf(stderr, "%s: installing the signal handlers failed: %s\n", program,
                     std::strerror(errno));
        return exit_failure;
    }
    receiver_output output;
    if (!output_begin(&output, stdout, chosen.dac_max, chosen.max_rate)) {
        std::fprintf(stderr, "%s: writing the stream failed: %s\n", program, std::strerror(errno));
        return exit_failure;
    }
    state.socket = open_udp_socket(address, 4 << 20);
    if (state.socket < 0 && chosen.address.empty() && errno == EAFNOSUPPORT) {
        parse_listen_address("0.0.0.0", static_cast<uint16_t>(chosen.port), &address);
        state.socket = open_udp_socket(address, 4 << 20);
    }
    if (state.socket < 0) {
        std::fprintf(stderr, "%s: listening on %s failed: %s\n", program,
                     socket_address_text(address).c_str(), std::strerror(errno));
        return exit_failure;
    }
    std::fprintf(stderr, "%s: listening on %s as \"%s\"\n", program,
                 socket_address_text(address).c_str(), chosen.name.c_str());

    std::thread network(network_loop, &state);
    static std::atomic<bool> reader_gone{false};
    bool written = run_playback(&state.playback, &output, [](receiver_output *out) {
        if (receiver_take_counts_request()) {
            print_counts(state);
        }
        // Once asked to stop, a reader that goes is the pipeline stopping with us.
        if (!receiver_stop_requested() && !reader_gone.load() && output_reader_gone(out)) {
            reader_gone.store(true);
            request_receiver_stop();
        }
    });
    int saved_errno = errno;
    bool stop_signalled = receiver_stop_signalled() && !state.network_failed.load();
    request_receiver_stop();
    network.join();
    int status = 0;
    if (reader_gone.load() && !stop_signalled) {
        std::fprintf(stderr, "%s: the reader of the stream has gone\n", program);
        print_counts(state);
        close(state.socket);
        return exit_failure;
    }
    // Ctrl+C stops the front end too: a reader gone after a stop request is the normal end.
    if (written && !reader_gone.load() && !output_dark(&output)) {
        written = false;
        saved_errno = errno;
    }
    if (!written && stop_signalled && saved_errno == ETIMEDOUT) {
        std::fprintf(stderr,
                     "%s: writing the stream failed: its reader took nothing for 1 s after the "
                     "stop, so it ends without the darkness\n",
                     program);
        status = exit_failure;
    } else if (!written && !(stop_signalled && saved_errno == EPIPE)) {
        std::fprintf(stderr, "%s: writing the stream failed: %s\n", program,
                     std::strerror(saved_errno));
        status = exit_failure;
    }
    if (state.network_failed.load()) {
        status = exit_failure;
    }
    print_counts(state);
    close(state.socket);
    return status;
}
