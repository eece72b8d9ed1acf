// The main of every test that opens a socket: it runs only inside a network namespace of
// its own where loopback is the one interface up (CTest starts it under unshare --net,
// see run_in_namespace.sh), so that nothing a test sends can leave the machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <set>
#include <string>

namespace {
// The interfaces that are up, by name.
std::set<std::string> interfaces_up() {
    std::set<std::string> up;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        return up;
    }
    for (ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
        if ((entry->ifa_flags & IFF_UP) != 0) {
            up.insert(entry->ifa_name);
        }
    }
    freeifaddrs(list);
    return up;
}
} // namespace

int main(int argc, char **argv) {
    std::set<std::string> up = interfaces_up();
    if (up != std::set<std::string>{"lo"}) {
        std::fprintf(stderr, "network tests run only in a namespace with just loopback up "
                             "(unshare --net, then ip link set lo up); up here:");
        for (const std::string &name : up) {
            std::fprintf(stderr, " %s", name.c_str());
        }
        std::fprintf(stderr, "\n");
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
