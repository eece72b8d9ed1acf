// glintraven_virtual's own memory over a long run: the circle pipeline in instant
// playback (the fastest the emulation carries samples) with the picture and the samples
// table on, for a short and a ten times longer run. The peak resident memory of the
// tool must not grow with the length of the run.
#include "virtual_harness.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {
using namespace glintraven_virtual;
using namespace std::chrono_literals;

struct tool_run {
    long peak_kib = -1; // of the tool (and the processes it waited for), from wait4
    uint64_t played = 0;
};

tool_run run_tool_for(double seconds) {
    std::string png = "/tmp/virtual_tool_bench_" + std::to_string(getpid()) + ".png";
    spawn_options options;
    options.input = stdin_source::null;
    options.environment = {"PATH=" + std::string(GLINTRAVEN_BIN_DIR) + ":" + std::getenv("PATH")};
    child_process run({bin_path("glintraven_virtual"), "--playback", "instant", "--seconds",
                       std::to_string(seconds), "--png", png, "--samples", "/dev/null", "--", "sh",
                       "-c", "glintraven_stdin_circlemaker | glintraven_stdin"},
                      options);
    exit_status status =
        run.wait(std::chrono::milliseconds(static_cast<int>(seconds * 1000)) + 60s);
    std::remove(png.c_str());
    tool_run result;
    if (status.timed_out || status.shell_status() != 0) {
        return result;
    }
    std::string out = run.stdout_text();
    size_t played = out.find(", played ");
    if (played != std::string::npos) {
        result.played = std::strtoull(out.c_str() + played + 9, nullptr, 10);
    }
    result.peak_kib = status.max_rss_kib;
    return result;
}

void virtual_tool_memory(benchmark::State &state) {
    constexpr double short_s = 2;
    constexpr double long_s = 20;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        tool_run brief = run_tool_for(short_s);
        tool_run lengthy = run_tool_for(long_s);
        if (brief.peak_kib < 0 || lengthy.peak_kib < 0 || lengthy.played <= brief.played) {
            state.SkipWithError("glintraven_virtual failed");
            break;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        double growth = static_cast<double>(lengthy.peak_kib - brief.peak_kib);
        state.counters["peak_kib_short"] = static_cast<double>(brief.peak_kib);
        state.counters["peak_kib_long"] = static_cast<double>(lengthy.peak_kib);
        state.counters["samples_short"] = static_cast<double>(brief.played);
        state.counters["samples_long"] = static_cast<double>(lengthy.played);
        state.counters["growth_kib"] = growth;
        state.counters["growth_bytes_per_sample"] =
            growth * 1024 / static_cast<double>(lengthy.played - brief.played);
    }
}

} // namespace

BENCHMARK(virtual_tool_memory)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
