#pragma once
// Shared pieces of the tests that run real programs on virtual GlintRavens: the input
// builders, what glintraven_stdin prints for a device's configuration (for exact
// comparison) and runners on top of the harness.
#include "stream_sample.h"
#include "virtual_harness.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace glintraven_test {

using glintraven_stream::stream_sample;

using namespace glintraven_virtual;
using namespace std::chrono_literals;

// The program under test, glintraven_stdin of this build.
std::string front_end();

// Runs glintraven_stdin (with `args`) on the bus with `input` to its end.
run_result run_front_end(const virtual_bus &bus, const std::string &input,
                         std::vector<std::string> args = {});

// The sample number `i` of sample_lines: x, y, a and b distinct values in 0..4095, c 1 (so
// every sample is lit), d alternating.
stream_sample numbered_sample(uint32_t i);

// The number of the first sample of sample_lines, named at the call so that a count and a
// first number cannot be swapped: sample_lines(1, first_sample(127)).
struct first_sample {
    explicit constexpr first_sample(uint32_t first) : number(first) {}
    uint32_t number;
};

// `count` sample lines, for the samples numbered from `first` on, written by the stream
// writer.
std::string sample_lines(uint32_t count, first_sample first = first_sample(0));

// The first `lines` lines of what a setup that succeeds prints on standard output on a
// device with `config`, up to and including "===Running===" (all of them by default).
std::string setup_stdout(const device_config &config = {}, size_t lines = SIZE_MAX);

// Standard output of a shutdown whose device commands all succeed.
extern const std::string shutdown_stdout;

// The shutdown's warning on standard error about samples never sent or never played.
std::string leftover_warning(uint32_t not_sent, uint32_t capacity, uint32_t free_count);

// "Error on line N: TEXT", the line's own newline included in `text`.
std::string error_on(uint64_t line, const std::string &text);

// Polls until the child has ended and returns how long that took from `since`, or
// nullopt when it still runs at `timeout`.
std::optional<std::chrono::milliseconds> time_to_end(child_process &child,
                                                     std::chrono::steady_clock::time_point since,
                                                     std::chrono::milliseconds timeout);

// `text` with every occurrence of `line` removed; *erased says how many there were.
std::string erase_all(std::string text, const std::string &line, int *erased);

} // namespace glintraven_test
