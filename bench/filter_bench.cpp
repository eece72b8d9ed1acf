// glintraven_filter as a whole program with every stage on: the sample lines per second it
// passes from a file to /dev/null, against cat on the same file in the same iteration; and
// its peak resident memory over an endless stream (the circle generator piped in), early and
// late, which must not grow. In process, the stages' point interface against the text path
// that libglintraven and Python took before it (each point a sample line through filter_line,
// the output read back), in points per second.
#include "bench_support.h"
#include "child_process.h"
#include "circle_generator.h"
#include "filter_pipeline.h"
#include "profile_keys.h"
#include "stream_reader.h"
#include "stream_writer.h"
#include "virtual_harness.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The circle stream of `count` sample lines in a file, written once per run.
std::string circle_file(uint64_t count) {
    static std::string path;
    if (!path.empty()) {
        return path;
    }
    path = "/tmp/glintraven_filter_bench_" + std::to_string(getpid());
    write_circle_stream(path, count);
    return path;
}

// `words` with its standard input from the file `in_path` and its output to /dev/null, to
// its end: true when it ended with status 0.
bool ran(const std::vector<std::string> &words, const std::string &in_path) {
    glintraven_virtual::spawn_options options;
    options.input = glintraven_virtual::stdin_source::file;
    options.stdin_path = in_path;
    options.stdout_path = "/dev/null";
    glintraven_virtual::child_process child(words, options);
    glintraven_virtual::exit_status status = child.wait(std::chrono::minutes(10));
    return !status.timed_out && status.shell_status() == 0;
}

void filter_every_stage(benchmark::State &state) {
    const uint64_t lines = static_cast<uint64_t>(state.range(0));
    const std::string input = circle_file(lines);
    std::vector<std::string> filter = {glintraven_virtual::bin_path("glintraven_filter")};
    filter.insert(filter.end(), every_stage_options.begin(), every_stage_options.end());
    for (auto _ : state) {
        bool ok = true;
        const double filter_s = [&] {
            auto start = std::chrono::steady_clock::now();
            ok = ran(filter, input) && ok;
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }();
        const double cat_s = [&] {
            auto start = std::chrono::steady_clock::now();
            ok = ran({"/bin/cat"}, input) && ok;
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }();
        if (!ok) {
            state.SkipWithError("a program failed");
            break;
        }
        state.SetIterationTime(filter_s);
        state.counters["sample_lines_per_s"] = static_cast<double>(lines) / filter_s;
        state.counters["cat_lines_per_s"] = static_cast<double>(lines) / cat_s;
        state.counters["ratio_to_cat"] = cat_s / filter_s;
    }
}
BENCHMARK(filter_every_stage)->Arg(5'000'000)->UseManualTime()->Unit(benchmark::kMillisecond);

// VmHWM of a process in KiB, or -1.
long peak_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// The circle generator's endless stream through the filter for 30 s.
void filter_endless_memory(benchmark::State &state) {
    std::vector<std::string> filter = {glintraven_virtual::bin_path("glintraven_filter")};
    filter.insert(filter.end(), every_stage_options.begin(), every_stage_options.end());
    for (auto _ : state) {
        // The generator writes into a pipe; the filter reads it.
        glintraven_virtual::spawn_options source_options;
        source_options.input = glintraven_virtual::stdin_source::null;
        source_options.stdout_to_caller = true;
        glintraven_virtual::child_process source(
            {glintraven_virtual::bin_path("glintraven_stdin_circlemaker")}, source_options);
        const int stream = source.take_stdout();
        glintraven_virtual::spawn_options sink_options;
        sink_options.input = glintraven_virtual::stdin_source::descriptor;
        sink_options.stdin_fd = stream;
        sink_options.stdout_path = "/dev/null";
        glintraven_virtual::child_process sink(filter, sink_options);
        if (stream >= 0) {
            close(stream);
        }
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const long early = peak_kib(sink.pid());
        std::this_thread::sleep_for(std::chrono::seconds(27));
        const long late = peak_kib(sink.pid());
        // Still running at both looks (a process that has ended has no VmHWM): stop both.
        sink.send_signal(SIGTERM);
        source.send_signal(SIGTERM);
        sink.wait(std::chrono::seconds(10));
        source.wait(std::chrono::seconds(10));
        if (early < 0 || late < 0) {
            state.SkipWithError("the filter did not keep running on the endless stream");
            break;
        }
        state.SetIterationTime(30);
        state.counters["hwm_kib_after_3s"] = static_cast<double>(early);
        state.counters["hwm_kib_after_30s"] = static_cast<double>(late);
        state.counters["hwm_growth_kib"] = static_cast<double>(late - early);
    }
}
BENCHMARK(filter_endless_memory)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
// The profile of every_stage_options; with `on` false, the default (no stage).
glintraven_filter::filter_profile bench_profile(bool on) {
    glintraven_filter::filter_profile profile;
    profile.dac_max = 4095;
    for (size_t i = 0; on && i < every_stage_options.size(); ++i) {
        const std::string name = every_stage_options[i].substr(2);
        const bool has_value =
            i + 1 < every_stage_options.size() && every_stage_options[i + 1].rfind("--", 0) != 0;
        std::string why;
        if (!glintraven_filter::set_profile_key(&profile, name,
                                                has_value ? every_stage_options[++i] : "true", &why,
                                                glintraven_filter::key_change::add)) {
            std::fprintf(stderr, "filter_bench: %s\n", why.c_str());
        }
    }
    return profile;
}

// Counts the samples and adds up what they hold, so that none of the work is left out.
struct counting_sink final : glintraven_filter::sample_sink {
    uint64_t samples = 0;
    uint64_t sum = 0;
    void sample(const glintraven_stream::stream_sample &s) override {
        ++samples;
        sum += s.x + s.y + s.a + s.c;
    }
};

// Points per second through the stages (state.range(0): 1 every stage, 0 none), by points
// and by the text path, in the same iteration; points go in calls of 256, as a session
// stages them.
void filter_points_in_process(benchmark::State &state) {
    using namespace glintraven_filter;
    using namespace glintraven_stream;
    const filter_profile profile = bench_profile(state.range(0) != 0);
    constexpr uint32_t points = 1'000'000;
    constexpr uint32_t call = 256;
    std::vector<stream_sample> input(points);
    for (uint32_t i = 0; i < points; ++i) {
        uint16_t x, y;
        circle_point(i, &x, &y);
        input[i] = {x, y, 4095, 4095, 1, 1};
    }
    stream_limits limits;
    limits.dac_max = profile.dac_max;
    for (auto _ : state) {
        filter_pipeline pipeline;
        counting_sink by_points;
        const double points_s = timed_seconds([&] {
            filter_start(&pipeline, profile);
            filter_set_rate(&pipeline, 30000);
            for (const stream_sample &sample : input) {
                filter_sample(&pipeline, sample, &by_points);
            }
            filter_drain(&pipeline, &by_points);
        });
        counting_sink by_text;
        const double text_s = timed_seconds([&] {
            filter_start(&pipeline, profile);
            filter_output out;
            char line[stream_line_max];
            char *end = format_rate_line(line, 30000);
            filter_line(&pipeline, line, static_cast<uint32_t>(end - line), &out);
            out.size = 0;
            // The output read back, as the callers did.
            auto read_back = [&] {
                const char *p = out.bytes.data();
                const char *stop = p + out.size;
                while (p < stop) {
                    const char *newline = static_cast<const char *>(
                        std::memchr(p, '\n', static_cast<size_t>(stop - p)));
                    const char *line_end = newline != nullptr ? newline + 1 : stop;
                    const stream_command command =
                        read_stream_line(p, static_cast<uint32_t>(line_end - p), limits);
                    if (command.kind == stream_command_kind::sample) {
                        by_text.sample(command.sample);
                    }
                    p = line_end;
                }
                out.size = 0;
            };
            for (uint32_t at = 0; at < points; at += call) {
                for (uint32_t i = at; i < at + call && i < points; ++i) {
                    end = format_sample_line(line, input[i]);
                    filter_line(&pipeline, line, static_cast<uint32_t>(end - line), &out);
                }
                read_back();
            }
            filter_finish(&pipeline, &out);
            read_back();
        });
        if (by_points.samples != by_text.samples || by_points.sum != by_text.sum) {
            state.SkipWithError("the point path and the text path gave different samples");
            break;
        }
        state.SetIterationTime(points_s);
        state.counters["points_per_s"] = points / points_s;
        state.counters["text_path_points_per_s"] = points / text_s;
        state.counters["ratio_to_text"] = text_s / points_s;
        state.counters["samples_out"] = static_cast<double>(by_points.samples);
    }
}
BENCHMARK(filter_points_in_process)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(("/tmp/glintraven_filter_bench_" + std::to_string(getpid())).c_str());
    return 0;
}
