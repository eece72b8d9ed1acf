// The scan optimiser: its cost in process (the content's points a second through the
// stages with `optimise` on, against the same stages without it), and a row per case of
// show and rating with the figures on the scanner model (each frame looped and judged
// against itself as the file holds it; the worst frame's) and the points ratio (over the
// whole show).
#include "filter_pipeline.h"
#include "optimiser_judge.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

using glintraven_stream::stream_sample;

namespace {

const std::string ilda_dir = GLINTRAVEN_ILDA_SAMPLES_DIR;
const std::string more_shows_dir = "/usr/share/laserboy/ild"; // laserboy-indep's, when there

class count_sink final : public glintraven_filter::sample_sink {
  public:
    void sample(const stream_sample &s) override { sum += s.x; }
    void frame_end() override {}
    uint64_t sum = 0;
};

// The content's points a second through the stages, `optimise` the rating (0: off).
void optimiser_cost(benchmark::State &state) {
    const auto frames = ilda_file_frames(ilda_dir + "/show-format0-19frames.ild");
    if (frames.empty()) {
        state.SkipWithError("the show cannot be read");
        return;
    }
    glintraven_filter::filter_profile profile;
    profile.optimise = static_cast<uint32_t>(state.range(0));
    glintraven_filter::filter_pipeline pipeline;
    glintraven_filter::filter_start(&pipeline, profile);
    glintraven_filter::filter_set_rate(&pipeline, 30000);
    count_sink out;
    uint64_t points = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int pass = 0; pass < 20; ++pass) {
            for (const auto &frame : frames) {
                for (const stream_sample &s : frame) {
                    glintraven_filter::filter_sample(&pipeline, s, &out);
                }
                glintraven_filter::filter_frame_end(&pipeline, &out);
                points += frame.size();
            }
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    benchmark::DoNotOptimize(out.sum);
    state.counters["points_per_s"] =
        benchmark::Counter(static_cast<double>(points), benchmark::Counter::kIsRate);
}
BENCHMARK(optimiser_cost)
    ->Arg(30000)
    ->Arg(12000)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One case: the worst frame's figures before and after, the points ratio over the show.
void optimiser_case(benchmark::State &state, const std::string &path, uint32_t scanner) {
    const auto frames = ilda_file_frames(path);
    if (frames.empty()) {
        state.SkipWithError("the show cannot be read");
        return;
    }
    show_judgement j;
    for (auto _ : state) {
        j = judge_show(frames, 30000, scanner);
    }
    state.counters["off_path_before_pct"] = j.off_before;
    state.counters["path_drawn_before_pct"] = j.drawn_before;
    state.counters["off_path_pct"] = j.off;
    state.counters["path_drawn_pct"] = j.drawn;
    state.counters["points_ratio"] = j.ratio;
    state.counters["frames"] = static_cast<double>(frames.size());
}

int register_cases() {
    std::vector<std::string> shows;
    for (const char *name : {"show-format0-19frames.ild", "show-format5-12frames.ild",
                             "show-format5-2frames.ild", "title-format1.ild"}) {
        shows.push_back(ilda_dir + "/" + name);
    }
    for (const char *name : {"formatt.ild", "in.ild"}) {
        if (std::filesystem::exists(more_shows_dir + "/" + name)) {
            shows.push_back(more_shows_dir + "/" + name);
        }
    }
    for (const std::string &show : shows) {
        for (const uint32_t scanner : {30000u, 12000u}) {
            const std::string name = "optimiser_case/" +
                                     std::filesystem::path(show).stem().string() +
                                     "/scanner:" + std::to_string(scanner);
            benchmark::RegisterBenchmark(name.c_str(), optimiser_case, show, scanner)
                ->Iterations(1)
                ->Unit(benchmark::kSecond);
        }
    }
    return 0;
}
const int registered = register_cases();

} // namespace

BENCHMARK_MAIN();
