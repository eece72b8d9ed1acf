#pragma once
// Trying again until something works or a time is up, for a test or a benchmark that
// waits on another program: a receiver that does not listen yet, a client that is still
// leaving. Header only, so that the benchmarks use it without the tests' libraries.
#include <chrono>
#include <thread>

namespace glintraven_test {

// Calls `attempt` until it returns true, at least once and until `limit` has passed,
// sleeping `pause` between tries. Returns whether an attempt succeeded.
template <class Attempt>
bool retry_until(Attempt &&attempt, std::chrono::milliseconds limit,
                 std::chrono::milliseconds pause = std::chrono::milliseconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (attempt()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(pause);
    }
}

} // namespace glintraven_test
