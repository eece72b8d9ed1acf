#pragma once
// Inputs and timing shared by the benchmarks: the circle stream's lines, and a pass
// timed on the wall clock so that a benchmark can run its baseline beside it.
#include <chrono>
#include <cstdint>
#include <string>

// The circle generator's sample line for point number `counter`, newline included.
std::string circle_sample_line(uint32_t counter);

// Seconds that one call of `pass` takes.
template <class Pass> double timed_seconds(Pass &&pass) {
    auto start = std::chrono::steady_clock::now();
    pass();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
