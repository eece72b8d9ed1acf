#pragma once
// Shared pieces of the end-to-end tests: the front end's standard output for a whole
// setup and shutdown, and a runner for glintraven_stdin on a bus.
#include "virtual_harness.h"

#include <gtest/gtest.h>
#include <string>

namespace e2e {
using namespace glintraven_virtual;
using namespace std::chrono_literals;

inline std::string front_end() {
    return bin_path("glintraven_stdin");
}

// Standard output of a setup on a default device, up to "===Running===".
inline std::string setup_lines(const std::string &serial = device_config{}.serial,
                               uint32_t packet = 64) {
    return "iSerialNumber: " + serial +
           "\n"
           "Getting FW Major version: 2\n"
           "Getting FW Minor version: 3\n"
           "Clearing ringbuffer\n"
           "Getting bulk packet sample count: " +
           std::to_string(packet) +
           "\n"
           "Getting max ilda rate: 30000 pps\n"
           "Getting dac min: 0\n"
           "getting dac max: 4095\n"
           "Getting ringbuffer sample count: 4096\n"
           "Getting ringbuffer empty sample count: 4096\n"
           "Disable output worked\n"
           "===Running===\n";
}

inline const std::string shutdown_lines = "===Ending===\n"
                                          "Disable output worked\n"
                                          "Clearing ringbuffer\n"
                                          "Quitting gracefully\n";

// Runs glintraven_stdin (with `args`) on the bus with `input`.
inline run_result run_front_end(const virtual_bus &bus, const std::string &input,
                                std::vector<std::string> args = {}) {
    args.insert(args.begin(), front_end());
    return run_under(bus, args, input);
}

// `count` sample lines s=i,i,i,i,1,1 (i from `first`), each value kept within 4095.
inline std::string sample_lines(uint32_t count, uint32_t first = 0) {
    std::string text;
    for (uint32_t i = first; i < first + count; ++i) {
        std::string v = std::to_string(i % 4096);
        text += "s=" + v + "," + v + "," + v + "," + v + ",1,1\n";
    }
    return text;
}
} // namespace e2e
