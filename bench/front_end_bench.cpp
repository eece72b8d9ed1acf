// The whole front end on the virtual GlintRaven: glintraven_stdin reading the circle
// stream from a file. The CPU time per sample line of the whole process, against the
// plain C way on the same file; instant playback gives the end-to-end rate and the CPU
// time per million samples; real-time playback gives the achieved point rate, the underruns and
// where the CPU time went; long runs give the peak resident memory.
//
// --record_dir=DIR writes the real-time runs' rates and ring fill there as CSV files.
#include "stream_writer.h"
#include "virtual_harness.h"
#include "virtual_runs.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

using namespace glintraven_stream;

namespace {
using namespace glintraven_virtual;
using namespace std::chrono_literals;

constexpr uint32_t device_max_rate = 100000;
constexpr uint32_t circle_rate = 20000;
constexpr double realtime_window_s = 10;
std::string record_dir;

// Samples are counted, not recorded one by one: the record's growth would stall the
// emulation at high rates.
device_config bench_device(playback_mode playback) {
    device_config config;
    config.max_ilda_rate = device_max_rate;
    config.playback = playback;
    config.record_samples = false;
    return config;
}

spawn_options from_file(const std::string &path) {
    spawn_options options;
    options.input = stdin_source::file;
    options.stdin_path = path;
    return options;
}

bool ran_cleanly(benchmark::State &state, child_process &run, std::chrono::milliseconds limit) {
    exit_status status = run.wait(limit);
    if (status.timed_out || status.shell_status() != 0) {
        state.SkipWithError(("glintraven_stdin failed: " + run.stderr_text()).c_str());
        return false;
    }
    return true;
}

// Instant playback: every packet is taken as soon as it arrives, so the rate is the
// host's (with the emulation's cost of every ioctl). Baseline: the device's top rate.
void front_end_instant(benchmark::State &state) {
    constexpr uint64_t sample_count = 1'000'000;
    std::string stream = circle_stream_file(circle_rate, sample_count);
    for (auto _ : state) {
        virtual_bus bus({bench_device(playback_mode::instant)});
        double cpu_before = reaped_children_cpu_seconds();
        auto start = std::chrono::steady_clock::now();
        child_process run = spawn_under(bus, {bin_path("glintraven_stdin")}, from_file(stream));
        if (!ran_cleanly(state, run, 300s)) {
            break;
        }
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double cpu_seconds = reaped_children_cpu_seconds() - cpu_before;
        uint64_t received = bus.device(0).snapshot().samples_received;
        state.SetIterationTime(seconds);
        state.counters["samples_per_s"] = static_cast<double>(received) / seconds;
        state.counters["ratio_to_device_max_rate"] =
            static_cast<double>(received) / seconds / device_max_rate;
        state.counters["cpu_s_per_million_samples"] =
            cpu_seconds / static_cast<double>(received) * 1e6;
        state.counters["samples"] = static_cast<double>(received);
    }
}

// The whole front end's cost per sample line, as a user would measure it: the CPU time
// (user and system) of the whole glintraven_stdin process over a stream of 2,000,000
// sample lines read from a file, on a virtual device whose packet is larger than the
// stream, so that no transfer happens. Beside it on the same file, in the same rounds:
// a small C program reading with glibc's getline and sscanf, and a bare getc_unlocked
// loop. Medians of interleaved rounds, so that a change in the machine's load hits all
// three alike.
double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double cpu_seconds_of(const exit_status &status) {
    return status.user_cpu_seconds + status.system_cpu_seconds;
}

void front_end_cpu_per_line(benchmark::State &state) {
    constexpr uint64_t sample_count = 2'000'000;
    constexpr int rounds = 9;
    std::string stream = circle_stream_file(circle_rate, sample_count);
    device_config device = bench_device(playback_mode::instant);
    device.bulk_packet_sample_count = sample_count + 1;
    const std::string baseline = bin_path("line_reader_baseline");
    for (auto _ : state) {
        std::vector<double> front, scanned, bare;
        for (int round = 0; round < rounds; ++round) {
            {
                virtual_bus bus({device});
                child_process run =
                    spawn_under(bus, {bin_path("glintraven_stdin")}, from_file(stream));
                exit_status status = run.wait(120s);
                if (status.timed_out || status.shell_status() != 0 ||
                    !bus.device(0).snapshot().transfers.empty()) {
                    state.SkipWithError(
                        ("glintraven_stdin failed or sent: " + run.stderr_text()).c_str());
                    return;
                }
                front.push_back(cpu_seconds_of(status));
            }
            for (auto [args, times] :
                 {std::pair{std::vector<std::string>{baseline}, &scanned},
                  std::pair{std::vector<std::string>{baseline, "getc"}, &bare}}) {
                child_process run(args, from_file(stream));
                exit_status status = run.wait(120s);
                if (status.timed_out || status.shell_status() != 0) {
                    state.SkipWithError(
                        ("line_reader_baseline failed: " + run.stderr_text()).c_str());
                    return;
                }
                times->push_back(cpu_seconds_of(status));
            }
        }
        double front_s = median_of(front);
        double scanned_s = median_of(scanned);
        double bare_s = median_of(bare);
        auto lines = static_cast<double>(sample_count);
        state.SetIterationTime(front_s);
        state.counters["lines_per_s"] = lines / front_s;
        state.counters["ns_per_line"] = front_s / lines * 1e9;
        state.counters["cpu_s"] = front_s;
        state.counters["getline_sscanf_cpu_s"] = scanned_s;
        state.counters["getc_unlocked_cpu_s"] = bare_s;
        state.counters["ratio_to_getline_sscanf"] = scanned_s / front_s;
        state.counters["ratio_to_getc_unlocked"] = bare_s / front_s;
        state.counters["spread_cpu_s"] = *std::max_element(front.begin(), front.end()) -
                                         *std::min_element(front.begin(), front.end());
        state.counters["rounds"] = rounds;
    }
}

// One real-time run of `seconds` of playing at `rate` (and 2 s more, so that the window
// is all in the steady state), with perf sampling the program from the start of the
// stream to its end when `profile` is set.
struct realtime_run {
    realtime_figures figures;
    std::vector<dso_share> cpu;
};

realtime_run run_realtime(benchmark::State &state, uint32_t rate, double seconds, bool profile) {
    realtime_run result;
    // Enough samples to keep the device playing past the window and the profile.
    auto samples = static_cast<uint64_t>(rate * (seconds + 2));
    std::string stream = circle_stream_file(rate, samples);
    virtual_bus bus({bench_device(playback_mode::real_time)});
    child_process run = spawn_under(bus, {bin_path("glintraven_stdin")}, from_file(stream));
    if (!run.wait_for_stdout("===Running===", 10s)) {
        state.SkipWithError("glintraven_stdin did not start streaming");
        return result;
    }
    // Sampled to the end, so that perf's own finish falls after the run.
    perf_sampling sampling;
    if (profile) {
        sampling = start_perf_sampling(run.pid());
    }
    std::vector<device_poll> polls;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds * 4);
    while (run.running() && std::chrono::steady_clock::now() < deadline) {
        polls.push_back(poll_device(bus.device(0)));
        std::this_thread::sleep_for(10ms);
    }
    bool clean = ran_cleanly(state, run, 1s);
    if (profile) {
        result.cpu = perf_cpu_by_dso(sampling);
    }
    if (!clean) {
        return result;
    }
    polls.push_back(poll_device(bus.device(0)));
    result.figures = realtime_figures_of(polls, rate, seconds);
    if (profile && !record_dir.empty()) {
        write_realtime_csv(polls, rate, bus.device(0).config().ringbuffer_sample_count,
                           record_dir + "/realtime_" + std::to_string(rate) + ".csv");
    }
    return result;
}

bool sustained(const realtime_figures &figures) {
    return figures.achieved_ratio >= 0.999 && figures.underruns == 0;
}

void report_realtime(benchmark::State &state, uint32_t rate, const realtime_run &run) {
    state.SetIterationTime(realtime_window_s);
    state.counters["set_rate"] = rate;
    state.counters["achieved_ratio"] = run.figures.achieved_ratio;
    state.counters["underruns"] = static_cast<double>(run.figures.underruns);
    double total = 0;
    for (const dso_share &share : run.cpu) {
        state.counters["core_pct:" + share.dso] = share.core_percent;
        total += share.core_percent;
    }
    state.counters["core_pct_total"] = total;
}

// The circle pattern at its own rate.
void front_end_realtime_circle(benchmark::State &state) {
    for (auto _ : state) {
        report_realtime(state, circle_rate,
                        run_realtime(state, circle_rate, realtime_window_s, true));
    }
}

// The highest rate, in steps of 10000 pps down from the device's top rate, that a
// short trial and then the full run sustain. The circle rate ends the search.
void front_end_realtime_highest(benchmark::State &state) {
    for (auto _ : state) {
        uint32_t failed_rate = 0;
        bool failed_full_run = false;
        realtime_figures failed;
        for (uint32_t rate = device_max_rate;; rate -= 10000) {
            bool last = rate <= circle_rate;
            realtime_figures attempt;
            if (last || sustained(attempt = run_realtime(state, rate, 3, false).figures)) {
                realtime_run full = run_realtime(state, rate, realtime_window_s, true);
                if (last || sustained(full.figures)) {
                    report_realtime(state, rate, full);
                    break;
                }
                attempt = full.figures;
                failed_full_run = true;
            } else {
                failed_full_run = false;
            }
            failed_rate = rate;
            failed = attempt;
        }
        // The lowest rate that failed, how, and whether in the full run or the trial.
        state.counters["failed_rate"] = failed_rate;
        state.counters["failed_achieved_ratio"] = failed.achieved_ratio;
        state.counters["failed_underruns"] = static_cast<double>(failed.underruns);
        state.counters["failed_in_full_run"] = failed_full_run ? 1 : 0;
    }
}

// Peak resident memory, sampled every 100 ms while the program streams at the circle
// rate: after 5 s and at the end of `seconds`.
struct memory_figures {
    int64_t hwm_early_kib = -1;
    int64_t hwm_kib = -1;
    std::vector<object_rss> rss; // at the end
};

memory_figures run_for_memory(benchmark::State &state, const std::string &stream, double seconds) {
    memory_figures figures;
    virtual_bus bus({bench_device(playback_mode::real_time)});
    child_process run = spawn_under(bus, {bin_path("glintraven_stdin")}, from_file(stream));
    auto start = std::chrono::steady_clock::now();
    while (run.running()) {
        double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        int64_t hwm = proc_status_kib(run.pid(), "VmHWM");
        if (hwm < 0 || elapsed > seconds) {
            break;
        }
        figures.hwm_kib = hwm;
        if (elapsed <= 5) {
            figures.hwm_early_kib = hwm;
        }
        figures.rss = rss_by_object(run.pid());
        std::this_thread::sleep_for(100ms);
    }
    run.send_signal(SIGINT);
    ran_cleanly(state, run, 10s);
    return figures;
}

void front_end_memory(benchmark::State &state) {
    constexpr double seconds = 60;
    std::string circle = circle_stream_file(circle_rate, circle_rate * (seconds + 5));
    std::string long_line;
    // The longest line the front end reads: 64 KiB with its "#" and newline.
    append_comment_line(&long_line, std::string(65'536 - 2, 'x'));
    std::string with_long_line =
        circle_stream_file(circle_rate, circle_rate, long_line, circle_rate * 3);
    for (auto _ : state) {
        memory_figures endless = run_for_memory(state, circle, seconds);
        memory_figures long_one = run_for_memory(state, with_long_line, 10);
        state.SetIterationTime(seconds);
        state.counters["hwm_kib_after_5s"] = static_cast<double>(endless.hwm_early_kib);
        state.counters["hwm_kib_after_60s"] = static_cast<double>(endless.hwm_kib);
        state.counters["hwm_growth_kib"] =
            static_cast<double>(endless.hwm_kib - endless.hwm_early_kib);
        state.counters["ratio_to_4MiB"] = static_cast<double>(endless.hwm_kib) / 4096;
        state.counters["hwm_kib_64KiB_line"] = static_cast<double>(long_one.hwm_kib);
        for (const object_rss &object : endless.rss) {
            state.counters["rss_kib:" + object.object] = static_cast<double>(object.kib);
        }
    }
}
} // namespace

BENCHMARK(front_end_cpu_per_line)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(front_end_instant)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(front_end_realtime_circle)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(front_end_realtime_highest)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(front_end_memory)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char **argv) {
    constexpr const char *record_flag = "--record_dir=";
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], record_flag, std::strlen(record_flag)) == 0) {
            record_dir = argv[i] + std::strlen(record_flag);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
