// The polled list of datagram sockets over loopback: a sender its allow list refuses reaches
// no handler, and a flood on one socket neither starves another nor keeps the turn.
#include "datagram_sources.h"
#include "receiver_socket.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace glintraven_receiver;

namespace {
// A UDP socket on a free loopback port, closed at the end.
struct loopback_socket {
    int fd = -1;
    socket_address address;
    loopback_socket() {
        // Port 0 leaves the choice of a free port to the kernel, so the address isn't usable as a
        // destination until getsockname has filled in the real port.
        parse_listen_address("127.0.0.1", 0, &address);
        fd = open_udp_socket(address, 1 << 20);
        // getsockname reads the length as the room available and overwrites it with the size used,
        // so it must hold the full storage size before the call.
        address.length = sizeof address.storage;
        getsockname(fd, address.get(), &address.length);
    }
    ~loopback_socket() { close(fd); }
    // A copy would close the same descriptor a second time, perhaps after the number had been
    // reused by another socket.
    loopback_socket(const loopback_socket &) = delete;
    loopback_socket &operator=(const loopback_socket &) = delete;
};

// Texts are numbered from 0 on each call, which lets a handler check order. A failed ASSERT_TRUE
// returns from this helper only; the calling test runs on.
void send_to(const loopback_socket &from, const loopback_socket &to, int count) {
    for (int i = 0; i < count; ++i) {
        const std::string text = "datagram " + std::to_string(i);
        ASSERT_TRUE(send_datagram(from.fd, reinterpret_cast<const uint8_t *>(text.data()),
                                  text.size(), to.address));
    }
}

// EXPECT_TRUE rather than ASSERT_TRUE, which can't be used in a function that returns a value. An
// entry that fails to parse still joins the list, with the test marked as failed.
std::vector<allow_network> networks(std::vector<const char *> texts) {
    std::vector<allow_network> list;
    for (const char *text : texts) {
        allow_network network;
        EXPECT_TRUE(parse_allow_network(text, &network)) << text;
        list.push_back(network);
    }
    return list;
}
} // namespace

TEST(datagram_sources, the_allow_list_decides_what_reaches_the_handler) {
    struct allow_case {
        std::vector<const char *> allow;
        bool taken;
    };
    // An empty list admits the sender, and one match among several entries is enough. The IPv6
    // loopback ::1 doesn't cover a sender on 127.0.0.1.
    for (const allow_case &c : std::vector<allow_case>{{{}, true},
                                                       {{"127.0.0.0/8"}, true},
                                                       {{"10.0.0.0/8", "127.0.0.1"}, true},
                                                       {{"10.0.0.0/8"}, false},
                                                       {{"::1"}, false}}) {
        const loopback_socket sender, receiver;
        // The source entry keeps a pointer to this list, so it has to stay alive for as long as
        // datagrams are taken.
        const std::vector<allow_network> allow = networks(c.allow);
        int handled = 0;
        int refused = 0;
        datagram_sources sources;
        sources.list.push_back(
            {receiver.fd, &allow,
             [&](const uint8_t *data, size_t size, bool truncated, const socket_address &from) {
                 // The count so far is also the number expected next: the first call must carry
                 // "datagram 0", so a lost or reordered datagram fails here.
                 EXPECT_EQ(std::string(reinterpret_cast<const char *>(data), size),
                           "datagram " + std::to_string(handled));
                 EXPECT_FALSE(truncated);
                 EXPECT_TRUE(same_socket_address(from, sender.address));
                 ++handled;
             },
             [&] { ++refused; }});
        send_to(sender, receiver, 3);
        datagram_sources_take(&sources);
        EXPECT_EQ(handled, c.taken ? 3 : 0) << c.allow.size();
        EXPECT_EQ(refused, c.taken ? 0 : 3) << c.allow.size();
    }
}

TEST(datagram_sources, a_flood_on_one_socket_takes_one_turn_of_it) {
    const loopback_socket sender, flooded, quiet;
    int from_flood = 0;
    int from_quiet = 0;
    datagram_sources sources;
    sources.list.push_back(
        {flooded.fd, nullptr,
         [&](const uint8_t *, size_t, bool, const socket_address &) { ++from_flood; }, nullptr});
    sources.list.push_back(
        {quiet.fd, nullptr,
         [&](const uint8_t *, size_t, bool, const socket_address &) { ++from_quiet; }, nullptr});
    send_to(sender, flooded, 1000);
    send_to(sender, quiet, 1);

    // poll ignores a negative descriptor and leaves its revents at 0. The sources are appended
    // behind it, flooded at index 1 and quiet at 2, hence the waits.data() + 1 below.
    std::vector<pollfd> waits = {{-1, 0, 0}}; // the caller's own entry first
    datagram_sources_watch(sources, &waits);
    ASSERT_EQ(waits.size(), 3u);
    ASSERT_EQ(poll(waits.data(), waits.size(), 1000), 2);
    datagram_sources_take(&sources, waits.data() + 1);
    // The turn ends after its share of the flood, with the quiet socket's datagram taken.
    EXPECT_EQ(from_flood, sources.per_turn);
    EXPECT_EQ(from_quiet, 1);

    // A socket whose entry shows nothing is not read; the flood's rest waits for its turns.
    waits[1].revents = 0;
    // The quiet entry still shows readable from the earlier poll although its datagram is gone, so
    // this call also covers a read that finds nothing: from_quiet stays 1.
    datagram_sources_take(&sources, waits.data() + 1);
    EXPECT_EQ(from_flood, sources.per_turn);
    // Without poll entries, every call may read the flooded socket. Even one datagram a turn would
    // finish within 1000 turns, and the bound ends the loop if some were lost.
    for (int turn = 0; turn < 1000 && from_flood < 1000; ++turn) {
        datagram_sources_take(&sources);
    }
    EXPECT_EQ(from_flood, 1000);
    EXPECT_EQ(from_quiet, 1);
}

TEST(datagram_sources, a_datagram_longer_than_the_buffer_reaches_the_handler_marked) {
    const loopback_socket sender, receiver;
    datagram_sources sources;
    // "datagram 0" has 10 bytes, so only "data" fits. The remaining 6 are discarded with the
    // datagram and must not show up as a second one.
    sources.buffer.resize(4);
    std::vector<std::string> seen;
    std::vector<bool> cut;
    sources.list.push_back(
        {receiver.fd, nullptr,
         [&](const uint8_t *data, size_t size, bool truncated, const socket_address &) {
             seen.emplace_back(reinterpret_cast<const char *>(data), size);
             cut.push_back(truncated);
         },
         nullptr});
    send_to(sender, receiver, 1);
    datagram_sources_take(&sources);
    EXPECT_EQ(seen, std::vector<std::string>{"data"});
    EXPECT_EQ(cut, std::vector<bool>{true});
}
