// The main of every benchmark that opens sockets: it runs only inside a network namespace
// where loopback is the one interface up (scripts/run_benchmarks.sh starts it under
// tests/network/run_in_namespace.sh), so that nothing it sends can leave the machine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>

namespace {
// True when no interface but loopback is up.
bool only_loopback_up() {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    bool only = true;
    for (ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
        if ((entry->ifa_flags & IFF_UP) != 0 && std::strcmp(entry->ifa_name, "lo") != 0) {
            only = false;
        }
    }
    freeifaddrs(list);
    return only;
}
} // namespace

int main(int argc, char **argv) {
    if (!only_loopback_up()) {
        std::fprintf(stderr,
                     "%s runs only in a network namespace with just loopback up "
                     "(tests/network/run_in_namespace.sh)\n",
                     argv[0]);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
