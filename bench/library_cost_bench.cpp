// libglintraven's own cost, over the null link (no USB: a device that plays at its rate and
// takes every transfer at once): the process's CPU time per second of playing at 30,000
// points/s, in frame mode and in fill mode. What the library_bench rows over the virtual
// device add is the emulation's and the bus's.
#include "link.h"
#include "session.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

namespace {
using namespace glintraven_library;
using namespace std::chrono_literals;

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

device_parameters null_device() {
    device_parameters p;
    p.fw_major = 2;
    p.fw_minor = 3;
    p.packet = 64;
    p.max_rate = 100000;
    p.dac_max = 4095;
    p.ring = 4096;
    return p;
}

// A circle's worth of lit points, a frame of 300.
frame circle_frame() {
    frame f;
    for (int i = 0; i < 300; ++i) {
        f.points.push_back({static_cast<uint16_t>(i * 13 % 4096),
                            static_cast<uint16_t>(i * 7 % 4096), 4095, 0, 1, 0});
    }
    return f;
}

size_t fill_points(void *, glintraven_point *out, size_t, size_t max) {
    static uint16_t n = 0;
    for (size_t i = 0; i < max; ++i, ++n) {
        out[i] = {
            static_cast<uint16_t>(n % 4096), static_cast<uint16_t>(n * 3 % 4096), 4095, 0, 1, 0};
    }
    return max;
}

void library_null_link_cpu(benchmark::State &state) {
    const bool fill_mode = state.range(0) == 1;
    const uint32_t rate = 30000;
    const double seconds = 3;
    for (auto _ : state) {
        glintraven_options options;
        glintraven_options_init(&options);
        options.rate = rate;
        int error = 0;
        auto s = session::open("", options, &error, null_link_maker(null_device()));
        if (s == nullptr) {
            state.SkipWithError("the session over the null link did not open");
            return;
        }
        if (fill_mode) {
            s->set_fill(fill_functions{fill_points, nullptr, nullptr, nullptr, nullptr});
        } else {
            s->submit(circle_frame());
        }
        s->arm(true);
        std::this_thread::sleep_for(200ms); // past the first fill of the buffer
        glintraven_status before{};
        s->status(&before);
        const double cpu_before = process_cpu_seconds();
        const auto began = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double cpu = process_cpu_seconds() - cpu_before;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        glintraven_status after{};
        s->status(&after);
        s->close();
        const double points = static_cast<double>(after.points_submitted - before.points_submitted);
        state.counters["cpu_percent_of_a_core"] = 100 * cpu / wall;
        state.counters["cpu_us_per_point"] = points > 0 ? 1e6 * cpu / points : 0;
        state.counters["points_per_second"] = points / wall;
        state.counters["underruns"] = static_cast<double>(after.underruns - before.underruns);
    }
}
BENCHMARK(library_null_link_cpu)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("fill_mode")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
