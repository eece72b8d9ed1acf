// glintraven_filter as a whole program with every stage on: the sample lines per second it
// passes from a file to /dev/null, against cat on the same file in the same iteration; and
// its peak resident memory over an endless stream (the circle generator piped in), early and
// late, which must not grow.
#include "bench_support.h"
#include "child_process.h"
#include "virtual_harness.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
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
} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(("/tmp/glintraven_filter_bench_" + std::to_string(getpid())).c_str());
    return 0;
}
