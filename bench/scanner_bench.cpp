// The scanner model's cost per sample: the simulated beam traced from a circle played at
// 30,000 and 100,000 points/s, alone and with the exposure picture drawn from it. At
// 100,000 points/s one core has 10 us per sample; the model must take a small share.
// Then the shape figures on a real show played at 30,000 points/s on scanners rated
// 30,000 and 12,000, beside the trace alone: the figures' cost is the difference.
#include "beam_exposure.h"
#include "beam_trace.h"
#include "shape_figures.h"
#include "stream_reader.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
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

struct show_sample {
    double x, y;
    bool lit;
};

// The show's samples as glintraven_ilda writes them, each frame once.
std::vector<show_sample> show_samples(const std::string &file) {
    std::vector<show_sample> samples;
    const std::string command =
        std::string(GLINTRAVEN_BIN_DIR) + "/glintraven_ilda -f 0 '" + file + "' 2>/dev/null";
    FILE *stream = popen(command.c_str(), "r");
    if (stream == nullptr) {
        return samples;
    }
    char line[256];
    const glintraven_stream::stream_limits limits;
    while (std::fgets(line, sizeof line, stream) != nullptr) {
        const auto command_read =
            glintraven_stream::read_stream_line(std::string_view(line), limits);
        if (command_read.kind == glintraven_stream::stream_command_kind::sample) {
            const auto &v = command_read.sample;
            samples.push_back({v.x / 4095.0, v.y / 4095.0, glintraven_stream::sample_is_lit(v)});
        }
    }
    pclose(stream);
    return samples;
}

void shape_figures_show(benchmark::State &state) {
    static const std::vector<show_sample> show =
        show_samples(std::string(GLINTRAVEN_ILDA_SAMPLES_DIR) + "/show-format0-19frames.ild");
    if (show.empty()) {
        state.SkipWithError("the show cannot be read");
        return;
    }
    const double scanner = static_cast<double>(state.range(0));
    const bool figures = state.range(1) != 0;
    const double period = 1 / 30000.0;
    double off = 0;
    for (auto _ : state) {
        beam_trace trace(scanner_defaults(scanner));
        shape_meter meter;
        if (figures) {
            trace.on_segment([&](const beam_segment &segment) { meter.beam_step(segment); });
        }
        int64_t time_ns = 0;
        for (const show_sample &s : show) {
            trace.play(time_ns, period, s.x, s.y, {s.lit ? 1.0f : 0.0f});
            if (figures) {
                meter.path_point(static_cast<double>(time_ns) / 1e9, s.x, s.y, s.lit);
            }
            time_ns += static_cast<int64_t>(period * 1e9);
        }
        meter.finish();
        off = meter.figures().off_share();
    }
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(show.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
    state.counters["samples"] = static_cast<double>(show.size());
    if (figures) {
        state.counters["off_path_pct"] = off;
    }
}

} // namespace

BENCHMARK(shape_figures_show)
    ->ArgNames({"scanner", "figures"})
    ->Args({30000, 0})
    ->Args({30000, 1})
    ->Args({12000, 0})
    ->Args({12000, 1})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

BENCHMARK(scanner_trace)
    ->ArgNames({"rate", "picture"})
    ->Args({30000, 0})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->MinTime(1.0);

BENCHMARK_MAIN();
