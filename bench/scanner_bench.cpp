// The scanner model's cost per sample: the simulated beam traced from a circle played at
// 30,000 and 100,000 points/s, alone and with the exposure picture drawn from it. At
// 100,000 points/s one core has 10 us per sample; the model must take a small share.
#include "beam_exposure.h"
#include "beam_trace.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using namespace glintraven_scanner;

void scanner_trace(benchmark::State &state) {
    const double rate = static_cast<double>(state.range(0));
    const bool picture = state.range(1) != 0;
    // 600 points a turn, lit, as a circle test pattern plays.
    std::vector<double> xs(600), ys(600);
    for (size_t i = 0; i < xs.size(); ++i) {
        const double angle = 2 * std::numbers::pi * static_cast<double>(i) / 600;
        xs[i] = 0.5 + 0.45 * std::cos(angle);
        ys[i] = 0.5 + 0.45 * std::sin(angle);
    }
    beam_trace trace(scanner_defaults(30000));
    beam_exposure exposure(800);
    if (picture) {
        trace.on_segment([&](const beam_segment &segment) { exposure.add(segment); });
    }
    const double period = 1 / rate;
    int64_t time_ns = 0;
    size_t i = 0;
    for (auto _ : state) {
        trace.play(time_ns, period, xs[i], ys[i], {1});
        time_ns += static_cast<int64_t>(period * 1e9);
        i = i + 1 == xs.size() ? 0 : i + 1;
    }
    benchmark::DoNotOptimize(trace.figures().peak_speed);
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
    state.counters["rate"] = rate;
}

} // namespace

BENCHMARK(scanner_trace)
    ->ArgNames({"rate", "picture"})
    ->Args({30000, 0})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->MinTime(1.0);

BENCHMARK_MAIN();
