#pragma once
// The sockets of the network receivers (Linux): the listening address, UDP and TCP
// set-up, the allow list of senders and waiting for input with a timeout.
//
// Every function that can fail returns false (or -1) and leaves errno set; the caller
// prints the one message for its failure site. Nothing here prints.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <vector>

namespace glintraven_receiver {

// Where a receiver listens when -a is not given: this machine only, so that no laser can
// be driven from a network that nobody chose.
constexpr const char *receiver_default_address = "127.0.0.1";

// A socket address of either family with its length.
struct socket_address {
    sockaddr_storage storage{};
    socklen_t length = 0;

    const sockaddr *get() const { return reinterpret_cast<const sockaddr *>(&storage); }
    sockaddr *get() { return reinterpret_cast<sockaddr *>(&storage); }
};

// Parses a numeric IPv4 or IPv6 address ("0.0.0.0", "::", "fe80::1%eth0"; no host names,
// no brackets, no port) into `out` with `port`. A null `text` gives 127.0.0.1. Returns
// false for anything else.
bool parse_listen_address(const char *text, uint16_t port, socket_address *out);

// "192.0.2.1:7255" or "[2001:db8::1]:7255", for messages. IPv4-mapped IPv6 addresses are
// written as IPv4.
std::string socket_address_text(const socket_address &address);

// True when both are the same address and port (a sender is its address and port).
// An IPv4 address and its IPv4-mapped IPv6 form are the same.
bool same_socket_address(const socket_address &a, const socket_address &b);

// One entry of the allow list: a network given as CIDR.
struct allow_network {
    int family = 0;        // AF_INET or AF_INET6
    uint8_t address[16]{}; // network bytes, host bits cleared (first 4 used for IPv4)
    unsigned prefix = 0;   // 0..32 or 0..128
};

// Parses "192.0.2.0/24", "2001:db8::/32", or a bare address (a network of that one
// address). Host bits beyond the prefix are cleared ("192.0.2.7/24" is 192.0.2.0/24).
// Returns false for a bad address, a missing or out-of-range prefix after '/', or
// trailing characters.
bool parse_allow_network(const char *text, allow_network *out);

// True when `peer` may stream: the list is empty (no --allow given), or the peer's address
// lies in one of its networks. An IPv4-mapped IPv6 peer matches IPv4 networks.
bool allow_list_permits(const std::vector<allow_network> &list, const socket_address &peer);

// A bound UDP socket on `address`, non-blocking, close-on-exec, with a receive buffer
// of at least `receive_buffer` bytes where the system allows (0 leaves the default). An
// IPv6 socket on "::" also takes IPv4 senders. Returns the descriptor or -1.
int open_udp_socket(const socket_address &address, int receive_buffer);

// A listening TCP socket on `address` (SO_REUSEADDR, close-on-exec, non-blocking
// accept), with the given backlog. Returns the descriptor or -1.
int open_tcp_listener(const socket_address &address, int backlog);

enum class wait_result {
    ready,       // `fd` is readable (or has an error or hang-up to read)
    timeout,     // nothing within the timeout
    interrupted, // `wake_fd` is readable (a stop was requested), or a signal came in
    failed,      // poll failed; errno says why
};

// Waits until `fd` is readable, at most `timeout_ms` (-1 without a limit). `wake_fd`,
// when not -1, is watched too (receiver_wake_fd() of receiver_output.h), so that a stop
// request ends every wait at once.
wait_result wait_readable(int fd, int wake_fd, int timeout_ms);

// Receives one datagram into `buffer` without blocking. Returns its length (a datagram
// longer than `capacity` is cut, and `*truncated` set), 0 for an empty datagram, or -1
// when none is waiting (errno EAGAIN) or on an error. `from` receives the sender.
// `kernel_drops`, when not null and the system reports it, receives the number of
// datagrams the kernel has dropped on this socket so far for want of buffer space
// (SO_RXQ_OVFL, enabled by open_udp_socket); it is left as it was otherwise.
ssize_t receive_datagram(int fd, uint8_t *buffer, size_t capacity, socket_address *from,
                         bool *truncated, uint32_t *kernel_drops);

// Sends one datagram to `to`. Returns false when it was not sent whole.
bool send_datagram(int fd, const uint8_t *data, size_t length, const socket_address &to);

// Accepts one connection on a listener (non-blocking, close-on-exec, TCP_NODELAY).
// Returns its descriptor and the peer in `peer`, or -1.
int accept_connection(int listener, socket_address *peer);

// One way out for an announcement: from an interface's address to where its listeners are.
struct broadcast_route {
    socket_address from; // port 0
    socket_address to;
};

// The IPv4 announcement routes of a listening address, to `port`: for a specific address,
// the interface that holds it; for 0.0.0.0 or ::, every IPv4 interface that is up. A
// loopback interface's route goes to 127.0.0.1, any other to its broadcast address (an
// interface without one has no route). Returns false when the interfaces cannot be read.
bool broadcast_routes(const socket_address &listen, uint16_t port,
                      std::vector<broadcast_route> *out);

// A non-blocking UDP socket bound to `from` that may send to broadcast addresses. Returns
// the descriptor or -1.
int open_broadcast_socket(const socket_address &from);

// Turns on TCP keepalive probes on a connection: after `idle_s` seconds of silence, one
// probe every `interval_s` seconds, and the connection fails after `count` unanswered
// ones, so that a peer that vanished without a word does not hold it for ever.
bool enable_keepalive(int fd, int idle_s, int interval_s, int count);

// Drops a connection whose sent data (or keepalive probes) stay unacknowledged for
// `timeout_ms` (TCP_USER_TIMEOUT): without it, data in flight to a peer that vanished
// are retransmitted for many minutes, and keepalive probes do not start meanwhile.
bool set_user_timeout(int fd, int timeout_ms);

// Sets the port of an IPv4 or IPv6 address.
void set_socket_address_port(socket_address *address, uint16_t port);

// A connection's bytes without blocking: what recv and send do with MSG_DONTWAIT (and no
// SIGPIPE). Return the count, 0 at the peer's end (receive), or -1 with errno (EAGAIN
// when nothing can move now).
ssize_t receive_stream(int fd, uint8_t *buffer, size_t capacity);
ssize_t send_stream(int fd, const uint8_t *data, size_t length);

} // namespace glintraven_receiver
