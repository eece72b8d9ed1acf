#pragma once
// What glintraven_stdin prints on a virtual GlintRaven, for exact comparison, and the
// time a child takes to end.
#include "virtual_harness.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace reliability {

using namespace glintraven_virtual;

// The program under test, build/bin/glintraven_stdin.
inline std::string front_end() {
    return bin_path("glintraven_stdin");
}

// The first `lines` lines of what a setup that succeeds prints on standard output on
// a device with `config`, up to and including "===Running===" (all of them by default).
std::string setup_stdout(const device_config &config, size_t lines = SIZE_MAX);

// Standard output of a shutdown whose device commands all succeed.
inline const std::string shutdown_stdout =
    "===Ending===\nDisable output worked\nClearing ringbuffer\nQuitting gracefully\n";

// The shutdown's warning on standard error about samples never sent or never played.
std::string leftover_warning(uint32_t not_sent, uint32_t capacity, uint32_t free_count);

// Polls until the child has ended and returns how long that took from `since`, or
// nullopt when it still runs at `timeout`.
std::optional<std::chrono::milliseconds> time_to_end(child_process &child,
                                                     std::chrono::steady_clock::time_point since,
                                                     std::chrono::milliseconds timeout);

// Lines "s=X,Y,A,B,C,D\n" for `count` distinct samples starting at number `first`.
std::string sample_lines(uint32_t first, uint32_t count);

} // namespace reliability
