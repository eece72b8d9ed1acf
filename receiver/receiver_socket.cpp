/*
 * Turns address text into socket addresses, opens and configures descriptors for them, and moves
 * data over them without blocking. An opened or accepted descriptor belongs to the caller, while a
 * failure halfway closes it here. Printing, comparing, the allow list and the choice of broadcast
 * routes share one normal form of an address, so an IPv4 peer seen through an IPv6 socket is
 * treated as IPv4. Callers wait in wait_readable and then use the receive or accept calls, which
 * return at once when nothing is there.
 */
#include "receiver_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

namespace glintraven_receiver {

namespace {
// The IPv4 address inside an IPv4-mapped IPv6 address, or false when it is not one.
bool mapped_ipv4(const sockaddr_in6 &address, uint8_t out[4]) {
    if (!IN6_IS_ADDR_V4MAPPED(&address.sin6_addr)) {
        return false;
    }
    std::memcpy(out, address.sin6_addr.s6_addr + 12, 4);
    return true;
}

// The family, address bytes and port of `address`, IPv4-mapped addresses as IPv4.
struct plain_address {
    int family = 0;
    uint8_t bytes[16]{};
    uint16_t port = 0;
};

// Any other family leaves family 0, which the callers take as no address: it prints as "?", equals
// nothing and matches no parsed network. Bytes past an IPv4 address stay zero, which
// broadcast_routes relies on.
plain_address plain_of(const socket_address &address) {
    plain_address plain;
    if (address.storage.ss_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&address.storage);
        plain.family = AF_INET;
        std::memcpy(plain.bytes, &in->sin_addr, 4);
        plain.port = ntohs(in->sin_port);
    } else if (address.storage.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&address.storage);
        plain.port = ntohs(in6->sin6_port);
        if (mapped_ipv4(*in6, plain.bytes)) {
            plain.family = AF_INET;
        } else {
            plain.family = AF_INET6;
            std::memcpy(plain.bytes, &in6->sin6_addr, 16);
        }
    }
    return plain;
}

bool set_close_on_exec_nonblocking(int fd) {
    // The flags are read first and added to, so that those already set survive.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        return false;
    }
    int fd_flags = fcntl(fd, F_GETFD);
    return fd_flags >= 0 && fcntl(fd, F_SETFD, fd_flags | FD_CLOEXEC) >= 0;
}

// Closes `fd` keeping the errno of the failure that made us give it up.
int close_failed(int fd) {
    // close may set errno itself and would hide the reason the caller is to report.
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
}
} // namespace

bool parse_listen_address(const char *text, uint16_t port, socket_address *out) {
    if (text == nullptr) {
        text = receiver_default_address;
    }
    addrinfo hints{};
    // The numeric flags keep getaddrinfo from any name lookup, so this cannot wait for a name
    // server. Unlike inet_pton, it also understands an interface scope such as %eth0.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    std::string port_text = std::to_string(port);
    if (getaddrinfo(text, port_text.c_str(), &hints, &found) != 0 || found == nullptr) {
        // getaddrinfo reports by its return value, so errno is set here for the caller's message.
        errno = EINVAL;
        return false;
    }
    bool fits = found->ai_addrlen <= sizeof out->storage;
    if (fits) {
        *out = socket_address{};
        std::memcpy(&out->storage, found->ai_addr, found->ai_addrlen);
        out->length = found->ai_addrlen;
    }
    freeaddrinfo(found);
    return fits;
}

std::string socket_address_text(const socket_address &address) {
    plain_address plain = plain_of(address);
    char text[INET6_ADDRSTRLEN] = "?";
    if (plain.family == 0 || inet_ntop(plain.family, plain.bytes, text, sizeof text) == nullptr) {
        return "?";
    }
    std::string port = std::to_string(plain.port);
    return plain.family == AF_INET6 ? "[" + std::string(text) + "]:" + port
                                    : std::string(text) + ":" + port;
}

bool same_socket_address(const socket_address &a, const socket_address &b) {
    plain_address pa = plain_of(a);
    plain_address pb = plain_of(b);
    // For family 0 the length is 16, but the family test below fails before the bytes are
    // compared.
    size_t length = pa.family == AF_INET ? 4 : 16;
    return pa.family != 0 && pa.family == pb.family && pa.port == pb.port &&
           std::memcmp(pa.bytes, pb.bytes, length) == 0;
}

// Works on a local network and assigns `out` at the very end, so a rejected text leaves the
// caller's entry as it was.
bool parse_allow_network(const char *text, allow_network *out) {
    if (text == nullptr) {
        return false;
    }
    std::string address(text);
    std::string prefix_text;
    size_t slash = address.find('/');
    if (slash != std::string::npos) {
        prefix_text = address.substr(slash + 1);
        address.resize(slash);
    }
    allow_network network;
    unsigned width = 0;
    if (inet_pton(AF_INET, address.c_str(), network.address) == 1) {
        network.family = AF_INET;
        width = 32;
    } else if (inet_pton(AF_INET6, address.c_str(), network.address) == 1) {
        network.family = AF_INET6;
        width = 128;
    } else {
        return false;
    }
    network.prefix = width;
    if (slash != std::string::npos) {
        // Digits only: no sign, no space, at most three of them.
        if (prefix_text.empty() || prefix_text.size() > 3 ||
            prefix_text.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        // Three digits make at most 999, so the conversion cannot overflow before the range test.
        unsigned prefix = static_cast<unsigned>(std::strtoul(prefix_text.c_str(), nullptr, 10));
        if (prefix > width) {
            return false;
        }
        network.prefix = prefix;
    }
    for (unsigned bit = network.prefix; bit < width; ++bit) {
        network.address[bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
    }
    *out = network;
    return true;
}

bool allow_list_permits(const std::vector<allow_network> &list, const socket_address &peer) {
    if (list.empty()) {
        return true;
    }
    plain_address plain = plain_of(peer);
    for (const allow_network &network : list) {
        if (network.family != plain.family) {
            continue;
        }
        unsigned whole = network.prefix / 8;
        unsigned rest = network.prefix % 8;
        // With prefix 0 no bytes are compared and no bits are left over, so the entry matches
        // every peer of its family.
        if (std::memcmp(network.address, plain.bytes, whole) != 0) {
            continue;
        }
        // This guard also keeps the index in range: at /128 `whole` is 16, one past the last byte.
        if (rest != 0) {
            auto mask = static_cast<uint8_t>(0xFFu << (8 - rest));
            if ((plain.bytes[whole] & mask) != network.address[whole]) {
                continue;
            }
        }
        return true;
    }
    return false;
}

int open_udp_socket(const socket_address &address, int receive_buffer) {
    int fd = socket(address.storage.ss_family, SOCK_DGRAM, 0);
    if (fd < 0) {
        return -1;
    }
    if (!set_close_on_exec_nonblocking(fd)) {
        return close_failed(fd);
    }
    int on = 1;
    int off = 0;
    // Set explicitly because the system's default may be IPv6 only, and before bind, after which
    // it can no longer be changed.
    if (address.storage.ss_family == AF_INET6 &&
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) < 0) {
        return close_failed(fd);
    }
    // Asking for a bigger buffer is a wish: the system caps it at its own maximum.
    if (receive_buffer > 0) {
        (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    (void)setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    // Bound last, so that the buffer size and drop counting are in place before the first datagram
    // can arrive.
    if (bind(fd, address.get(), address.length) < 0) {
        return close_failed(fd);
    }
    return fd;
}

int open_tcp_listener(const socket_address &address, int backlog) {
    int fd = socket(address.storage.ss_family, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    if (!set_close_on_exec_nonblocking(fd)) {
        return close_failed(fd);
    }
    int on = 1;
    int off = 0;
    // Without this, a restarted receiver could be refused its port while connections of the
    // previous run linger in TIME_WAIT. It has to come before bind.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        return close_failed(fd);
    }
    if (address.storage.ss_family == AF_INET6 &&
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) < 0) {
        return close_failed(fd);
    }
    if (bind(fd, address.get(), address.length) < 0 || listen(fd, backlog) < 0) {
        return close_failed(fd);
    }
    return fd;
}

wait_result wait_readable(int fd, int wake_fd, int timeout_ms) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    // Without a wake descriptor the second entry is left out of the poll altogether.
    nfds_t count = wake_fd >= 0 ? 2 : 1;
    int ready = poll(fds, count, timeout_ms);
    if (ready < 0) {
        return errno == EINTR ? wait_result::interrupted : wait_result::failed;
    }
    if (ready == 0) {
        return wait_result::timeout;
    }
    // Checked before `fd`, so that steady input cannot hold up a stop. Any event counts, including
    // an error or hang-up on the wake descriptor.
    if (count == 2 && fds[1].revents != 0) {
        return wait_result::interrupted;
    }
    return wait_result::ready;
}

// On failure `*truncated`, `*kernel_drops` and the length in `from` are left untouched, so they
// mean something only when the result is not -1.
ssize_t receive_datagram(int fd, uint8_t *buffer, size_t capacity, socket_address *from,
                         bool *truncated, uint32_t *kernel_drops) {
    iovec part{buffer, capacity};
    // The kernel writes cmsghdr structures here, so the buffer needs their alignment; it has room
    // for the one 32-bit counter.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t))];
    msghdr message{};
    message.msg_name = &from->storage;
    // Goes in as the room available and comes back as the sender's real address length.
    message.msg_namelen = sizeof from->storage;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t length = recvmsg(fd, &message, MSG_DONTWAIT);
    if (length < 0) {
        return -1;
    }
    from->length = message.msg_namelen;
    *truncated = (message.msg_flags & MSG_TRUNC) != 0;
    for (cmsghdr *header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (kernel_drops != nullptr && header->cmsg_level == SOL_SOCKET &&
            header->cmsg_type == SO_RXQ_OVFL) {
            // Copied bytewise, since the data behind a control header need not be aligned for a
            // uint32_t.
            std::memcpy(kernel_drops, CMSG_DATA(header), sizeof(uint32_t));
        }
    }
    return length;
}

bool send_datagram(int fd, const uint8_t *data, size_t length, const socket_address &to) {
    // With a full send buffer this fails with EAGAIN instead of waiting, so the datagram is not
    // queued for later.
    ssize_t sent = sendto(fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL, to.get(), to.length);
    // The sign is tested first, because -1 cast to size_t would be a huge count.
    return sent >= 0 && static_cast<size_t>(sent) == length;
}

int accept_connection(int listener, socket_address *peer) {
    peer->length = sizeof peer->storage;
    // On Linux an accepted socket does not inherit the listener's non-blocking flag. Setting both
    // flags in the call also leaves no moment in which a child process could inherit the
    // descriptor.
    int fd = accept4(listener, peer->get(), &peer->length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    int on = 1;
    // Turns off Nagle's algorithm, which could hold back small writes until earlier data is
    // acknowledged.
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0) {
        return close_failed(fd);
    }
    return fd;
}

// Success with an empty `out` is possible, when no interface that is up matches, so callers must
// not count on a route.
bool broadcast_routes(const socket_address &listen, uint16_t port,
                      std::vector<broadcast_route> *out) {
    out->clear();
    const plain_address listening = plain_of(listen);
    bool any = true;
    for (int i = 0; i < 16; ++i) {
        any = any && listening.bytes[i] == 0;
    }
    if (!any && listening.family != AF_INET) {
        return true; // an IPv6 address: no IPv4 broadcast reaches its listeners
    }
    ifaddrs *interfaces = nullptr;
    if (getifaddrs(&interfaces) < 0) {
        return false;
    }
    for (ifaddrs *entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            (entry->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        const auto *address = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr);
        if (!any && std::memcmp(&address->sin_addr, listening.bytes, 4) != 0) {
            continue;
        }
        broadcast_route route;
        auto *from = reinterpret_cast<sockaddr_in *>(&route.from.storage);
        *from = *address;
        // Port 0 lets the system pick a free port when the announcing socket is bound to this
        // address.
        from->sin_port = 0;
        route.from.length = sizeof(sockaddr_in);
        auto *to = reinterpret_cast<sockaddr_in *>(&route.to.storage);
        to->sin_family = AF_INET;
        to->sin_port = htons(port);
        route.to.length = sizeof(sockaddr_in);
        if ((entry->ifa_flags & IFF_LOOPBACK) != 0) {
            to->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        } else if ((entry->ifa_flags & IFF_BROADCAST) != 0 && entry->ifa_broadaddr != nullptr) {
            to->sin_addr = reinterpret_cast<const sockaddr_in *>(entry->ifa_broadaddr)->sin_addr;
        } else {
            // The half-filled route is local to this pass and is simply dropped.
            continue;
        }
        out->push_back(route);
    }
    // The routes hold copies of the addresses, so they stay valid after the list is freed.
    freeifaddrs(interfaces);
    return true;
}

int open_broadcast_socket(const socket_address &from) {
    int fd = socket(from.storage.ss_family, SOCK_DGRAM, 0);
    if (fd < 0) {
        return -1;
    }
    int on = 1;
    // The chain stops at the first failing call, whose errno is then preserved. Without
    // SO_BROADCAST the system refuses sends to a broadcast address with EACCES.
    if (!set_close_on_exec_nonblocking(fd) ||
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0 ||
        bind(fd, from.get(), from.length) < 0) {
        return close_failed(fd);
    }
    return fd;
}

bool enable_keepalive(int fd, int idle_s, int interval_s, int count) {
    int on = 1;
    // With idle 10, interval 5 and count 3, a silent peer is probed at 10, 15 and 20 seconds and
    // given up at about 25. A failure partway leaves the earlier options set.
    return setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
           setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s) == 0 &&
           setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s) == 0 &&
           setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) == 0;
}

bool set_user_timeout(int fd, int timeout_ms) {
    // The option takes an unsigned int of milliseconds, and 0 means the system's default.
    auto value = static_cast<unsigned>(timeout_ms);
    return setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &value, sizeof value) == 0;
}

// An address of another family is left unchanged, without any sign to the caller.
void set_socket_address_port(socket_address *address, uint16_t port) {
    if (address->storage.ss_family == AF_INET) {
        reinterpret_cast<sockaddr_in *>(&address->storage)->sin_port = htons(port);
    } else if (address->storage.ss_family == AF_INET6) {
        reinterpret_cast<sockaddr_in6 *>(&address->storage)->sin6_port = htons(port);
    }
}

ssize_t receive_stream(int fd, uint8_t *buffer, size_t capacity) {
    // `capacity` must be above 0: a read of no bytes can return 0 too, which looks like the peer's
    // end.
    return recv(fd, buffer, capacity, MSG_DONTWAIT);
}

ssize_t send_stream(int fd, const uint8_t *data, size_t length) {
    // May take only part of the data, so the caller has to go on from the returned count. A
    // connection closed by the peer gives EPIPE here instead of a signal that would end the
    // process.
    return send(fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
}

} // namespace glintraven_receiver
