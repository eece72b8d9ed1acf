// libglintraven on the virtual GlintRaven: the library's CPU time in frame mode (also per
// point, beside glintraven_play's and glintraven_stdin's at the same rate), submission
// to first played point, glintraven_play beside glintraven_stdin on the same stream, the
// reconnect time after the device's return and a group's start skew. Each row runs the
// library's test probe (or the programs) under the virtual bus and reads the device's
// record; CPU figures include what the emulation costs the process (every URB goes through
// the test bed's socket), so they are upper bounds for a real device.
#include "virtual_harness.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {
using namespace glintraven_virtual;
using namespace std::chrono_literals;

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

bool lit(const sample_event &s) {
    return (s.a | s.b | s.c | s.d) != 0;
}

// "name value..." lines of the probe.
std::vector<std::vector<std::string>> lines_named(const std::string &out, const std::string &name) {
    std::vector<std::vector<std::string>> found;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> parts;
        std::string word;
        while (words >> word) {
            parts.push_back(word);
        }
        if (!parts.empty() && parts[0] == name) {
            found.push_back(parts);
        }
    }
    return found;
}

int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The library's CPU time in frame mode, as a share of one core.
void library_frame_mode_cpu(benchmark::State &state) {
    const auto rate = static_cast<uint32_t>(state.range(0));
    const double seconds = 5;
    for (auto _ : state) {
        device_config config;
        config.max_ilda_rate = 100000;
        config.record_samples = false;
        virtual_bus bus({config});
        run_result run = run_under(
            bus,
            {GLINTRAVEN_LIBRARY_PROBE, "steady", std::to_string(rate), std::to_string(seconds)}, "",
            60s);
        double cpu = run.status.user_cpu_seconds + run.status.system_cpu_seconds;
        state.counters["cpu_percent_of_a_core"] = 100 * cpu / seconds;
        // Beside glintraven_stdin's and glintraven_play's (play_against_stdin) at 30,000.
        state.counters["cpu_us_per_point"] = 1e6 * cpu / (rate * seconds);
        state.counters["underruns"] = static_cast<double>(bus.device(0).snapshot().underruns);
    }
}
BENCHMARK(library_frame_mode_cpu)->Arg(30000)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond);

// From a frame's submission to its first played point, and the part beyond the playing
// frame's rest, at target 20 ms (150-point frames every 37 ms).
void library_submit_to_first_point(benchmark::State &state) {
    for (auto _ : state) {
        virtual_bus bus({device_config{}});
        run_result run = run_under(bus, {GLINTRAVEN_LIBRARY_PROBE, "latency"}, "", 60s);
        int64_t epoch = steady_now_ns() - bus.now_ns();
        std::vector<sample_event> samples;
        for (const sample_event &s : bus.device(0).snapshot().samples) {
            if (s.played_ns >= 0 && s.output_enabled) {
                samples.push_back(s);
            }
        }
        std::vector<double> whole, beyond;
        for (const auto &submit : lines_named(run.out, "submit")) {
            int id = std::stoi(submit[1]);
            int64_t at = std::stoll(submit[2]) - epoch;
            auto first = std::find_if(samples.begin(), samples.end(), [&](const sample_event &s) {
                return lit(s) && s.y / 100 == id;
            });
            auto playing = std::find_if(samples.rbegin(), samples.rend(),
                                        [&](const sample_event &s) { return s.played_ns <= at; });
            if (id == 1 || first == samples.end() || playing == samples.rend()) {
                continue;
            }
            size_t index = static_cast<size_t>(samples.rend() - playing) - 1;
            size_t pass_end = std::min(samples.size() - 1, index + (149 - samples[index].x));
            whole.push_back(static_cast<double>(first->played_ns - at) / 1e6);
            beyond.push_back(static_cast<double>(first->played_ns - samples[pass_end].played_ns) /
                             1e6);
        }
        state.counters["first_point_ms_p50"] = percentile(whole, 0.5);
        state.counters["first_point_ms_p99"] = percentile(whole, 0.99);
        state.counters["beyond_rest_ms_p50"] = percentile(beyond, 0.5);
        state.counters["beyond_rest_ms_p99"] = percentile(beyond, 0.99);
    }
}
BENCHMARK(library_submit_to_first_point)->Iterations(1)->Unit(benchmark::kSecond);

// A timed fill's estimate of when its first point plays against the device's played time,
// 5 s at the 20 ms target (every call of the fill).
void library_timed_fill_estimate(benchmark::State &state) {
    for (auto _ : state) {
        virtual_bus bus({device_config{}});
        run_result run = run_under(bus, {GLINTRAVEN_LIBRARY_PROBE, "timed", "5"}, "", 60s);
        int64_t epoch = steady_now_ns() - bus.now_ns();
        std::map<uint64_t, int64_t> played_at; // the points carry their number in x, y
        for (const sample_event &s : bus.device(0).snapshot().samples) {
            if (s.played_ns >= 0 && s.output_enabled && lit(s)) {
                played_at.emplace(uint64_t(s.y) * 4096 + s.x, s.played_ns);
            }
        }
        std::vector<double> error, size;
        for (const auto &call : lines_named(run.out, "call")) {
            auto played = played_at.find(std::stoull(call[1]));
            if (played != played_at.end()) {
                error.push_back(
                    static_cast<double>(played->second - (std::stoll(call[2]) - epoch)) / 1e6);
                size.push_back(std::fabs(error.back()));
            }
        }
        state.counters["error_ms_p50"] = percentile(error, 0.5);
        state.counters["error_size_ms_p50"] = percentile(size, 0.5);
        state.counters["error_size_ms_p99"] = percentile(size, 0.99);
    }
}
BENCHMARK(library_timed_fill_estimate)->Iterations(1)->Unit(benchmark::kSecond);

// A frame that switches now: from its submission, 150 ms into a 3000-point frame, to its first
// point played, at the 20 ms target; 10 runs.
void library_switch_now(benchmark::State &state) {
    for (auto _ : state) {
        std::vector<double> after;
        for (int run_index = 0; run_index < 10; ++run_index) {
            virtual_bus bus({device_config{}});
            run_result run = run_under(bus, {GLINTRAVEN_LIBRARY_PROBE, "switch-now"}, "", 60s);
            int64_t epoch = steady_now_ns() - bus.now_ns();
            const auto submits = lines_named(run.out, "submit");
            if (submits.size() != 2) {
                continue;
            }
            const int64_t at = std::stoll(submits[1][2]) - epoch;
            for (const sample_event &s : bus.device(0).snapshot().samples) {
                if (s.played_ns >= 0 && s.output_enabled && lit(s) && s.y == 3000) {
                    after.push_back(static_cast<double>(s.played_ns - at) / 1e6);
                    break;
                }
            }
        }
        state.counters["first_point_ms_p50"] = percentile(after, 0.5);
        state.counters["first_point_ms_max"] = percentile(after, 1.0);
    }
}
BENCHMARK(library_switch_now)->Iterations(1)->Unit(benchmark::kSecond);

// 600 frames of 500 points at 60 fps (each plays 16.7 ms at 30,000 points/s): dropped frames
// of a loop that waits for each frame's start (1) and of a plain loop (0).
void library_paced_loop(benchmark::State &state) {
    const bool wait = state.range(0) == 1;
    for (auto _ : state) {
        virtual_bus bus({device_config{}});
        run_result run = run_under(
            bus, {GLINTRAVEN_LIBRARY_PROBE, "paced", "600", "60", wait ? "1" : "0"}, "", 60s);
        const auto dropped = lines_named(run.out, "frames_dropped");
        const auto played = lines_named(run.out, "frames_played");
        state.counters["frames_dropped"] = dropped.empty() ? -1 : std::stod(dropped[0][1]);
        state.counters["frames_played"] = played.empty() ? -1 : std::stod(played[0][1]);
    }
}
BENCHMARK(library_paced_loop)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

// glintraven_play and glintraven_stdin on the same 5 s stream: CPU and the buffer's depth
// (how long a sample waits in the device before it plays), median.
void play_against_stdin(benchmark::State &state) {
    const bool play = state.range(0) == 1;
    std::string stream = "r=30000\ne=1\n";
    for (int n = 0; n < 150000; ++n) {
        stream +=
            "s=" + std::to_string(n % 4096) + "," + std::to_string(n % 4000) + ",4095,0,1,0\n";
    }
    stream += "f\n";
    for (auto _ : state) {
        virtual_bus bus({device_config{}});
        auto started = std::chrono::steady_clock::now();
        run_result run =
            run_under(bus, {bin_path(play ? "glintraven_play" : "glintraven_stdin")}, stream, 60s);
        double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::vector<double> waited;
        for (const sample_event &s : bus.device(0).snapshot().samples) {
            if (s.played_ns >= 0 && lit(s)) {
                waited.push_back(static_cast<double>(s.played_ns - s.taken_ns) / 1e6);
            }
        }
        double cpu = run.status.user_cpu_seconds + run.status.system_cpu_seconds;
        state.counters["cpu_percent_of_a_core"] = 100 * cpu / wall;
        state.counters["cpu_us_per_point"] = 1e6 * cpu / 150000;
        state.counters["in_device_ms_p50"] = percentile(waited, 0.5);
        state.counters["in_device_ms_p99"] = percentile(waited, 0.99);
    }
}
BENCHMARK(play_against_stdin)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("glintraven_play")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// From the device's return (replug) to the first point played after it.
void library_reconnect_time(benchmark::State &state) {
    std::vector<double> times;
    for (auto _ : state) {
        device_config config;
        config.replug_after_ms = 300;
        virtual_bus bus({config});
        child_process child = spawn_under(bus, {GLINTRAVEN_LIBRARY_PROBE, "unplug"});
        bus.device(0).wait_until(samples_played_at_least(3000), 10s);
        bus.device(0).vanish();
        child.wait(30s);
        device_record record = bus.device(0).snapshot();
        int64_t returned = -1;
        for (const device_event &e : record.events) {
            if (e.kind == event_kind::returned) {
                returned = e.time_ns;
            }
        }
        for (const sample_event &s : record.samples) {
            if (returned >= 0 && s.taken_ns >= returned && s.played_ns >= 0) {
                times.push_back(static_cast<double>(s.played_ns - returned) / 1e6);
                break;
            }
        }
    }
    state.counters["reconnect_ms_p50"] = percentile(times, 0.5);
    state.counters["reconnect_ms_max"] = percentile(times, 1.0);
}
BENCHMARK(library_reconnect_time)->Iterations(5)->Unit(benchmark::kSecond);

// A group's start skew: the spread of each submission's first point over the devices, by
// their play clocks.
void library_group_skew(benchmark::State &state) {
    const size_t n = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        std::vector<device_config> configs(n);
        std::vector<std::string> argv = {GLINTRAVEN_LIBRARY_PROBE, "group"};
        for (size_t i = 0; i < n; ++i) {
            configs[i].serial = "VGRBENCH" + std::to_string(i + 1);
            configs[i].bulk_packet_sample_count = 256; // see the library's group test
            argv.push_back(configs[i].serial);
        }
        virtual_bus bus(configs);
        run_under(bus, argv, "", 60s);
        std::vector<std::vector<sample_event>> played(n);
        for (size_t i = 0; i < n; ++i) {
            for (const sample_event &s : bus.device(i).snapshot().samples) {
                if (s.played_ns >= 0 && s.output_enabled) {
                    played[i].push_back(s);
                }
            }
        }
        std::vector<double> skew;
        for (int id = 1; id <= 12; ++id) {
            int64_t earliest = INT64_MAX, latest = INT64_MIN;
            for (size_t i = 0; i < n; ++i) {
                auto first =
                    std::find_if(played[i].begin(), played[i].end(), [&](const sample_event &s) {
                        return lit(s) && s.y / 100 == id && s.x == 0;
                    });
                if (first != played[i].end()) {
                    earliest = std::min(earliest, first->played_ns);
                    latest = std::max(latest, first->played_ns);
                }
            }
            if (latest >= earliest) {
                skew.push_back(static_cast<double>(latest - earliest) / 1e6);
            }
        }
        state.counters["skew_ms_p50"] = percentile(skew, 0.5);
        state.counters["skew_ms_max"] = percentile(skew, 1.0);
    }
}
BENCHMARK(library_group_skew)->Arg(2)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
