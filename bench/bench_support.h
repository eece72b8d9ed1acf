#pragma once
// Inputs and timing shared by the benchmarks: the circle stream's lines, and a pass
// timed on the wall clock so that a benchmark can run its baseline beside it.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The circle generator's sample line for point number `counter`, newline included.
std::string circle_sample_line(uint32_t counter);

// Writes the circle stream of `count` sample lines, after r=30000 and e=1, into the file
// `path`.
void write_circle_stream(const std::string &path, uint64_t count);

// Seconds that one call of `pass` takes.
template <class Pass> double timed_seconds(Pass &&pass) {
    auto start = std::chrono::steady_clock::now();
    pass();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The filter's options with every stage on (the filter and show-control benchmarks): a flipped,
// turned and keystoned picture with its colours scaled, thresholded and delayed, steps limited,
// inside a window, with a mute zone that the circle crosses twice a turn, and the dwell limit.
extern const std::vector<std::string> every_stage_options;
