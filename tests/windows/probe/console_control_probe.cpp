// Registers a handler through add_console_ctrl_handler, prints "ready", then waits in
// 50 ms sleeps for a console control event. Prints "event N" with the code the handler
// received and exits 0 once one came, "no event" and 3 after 10 s without one. If the
// handler did not mark the event as handled, the system would end the process instead.
#include "console_control.h"
#include "sleep_ms.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<long> received_event{-1};

bool record_event(unsigned long event) {
    received_event.store(static_cast<long>(event));
    return true;
}
} // namespace

int main() {
    if (!add_console_ctrl_handler(record_event)) {
        std::fprintf(stderr, "add_console_ctrl_handler failed\n");
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (int waited_ms = 0; received_event.load() < 0 && waited_ms < 10000; waited_ms += 50) {
        sleep_milliseconds(50);
    }
    long event = received_event.load();
    if (event < 0) {
        std::printf("no event\n");
        return 3;
    }
    std::printf("event %ld\n", event);
    return 0;
}
