#include "virtual_runs.h"

#include "bench_support.h"
#include "virtual_harness.h"

#include <algorithm>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace {
std::vector<std::string> temporary_files;

std::string temporary_file(const char *stem) {
    std::string pattern = std::string("/tmp/") + stem + "_XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0) {
        std::perror("mkstemp");
        std::exit(1);
    }
    close(fd);
    if (temporary_files.empty()) {
        std::atexit([] {
            for (const std::string &name : temporary_files) {
                unlink(name.c_str());
            }
        });
    }
    temporary_files.push_back(pattern);
    return pattern;
}

void write_samples(FILE *file, uint64_t first, uint64_t count) {
    for (uint64_t counter = first; counter < first + count; ++counter) {
        std::string line = circle_sample_line(static_cast<uint32_t>(counter));
        std::fwrite(line.data(), 1, line.size(), file);
    }
}

constexpr double perf_period_s = 100e-6;
} // namespace

std::string circle_stream_file(uint32_t rate, uint64_t before, const std::string &middle,
                               uint64_t after) {
    std::string name = temporary_file("circle_stream");
    FILE *file = std::fopen(name.c_str(), "w");
    std::fprintf(file, "r=%u\ne=1\n", rate);
    write_samples(file, 0, before);
    std::fwrite(middle.data(), 1, middle.size(), file);
    write_samples(file, before, after);
    std::fclose(file);
    return name;
}

int64_t proc_status_kib(pid_t pid, const char *field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    size_t field_length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, field_length, field) == 0 && line.size() > field_length &&
            line[field_length] == ':') {
            return std::strtoll(line.c_str() + field_length + 1, nullptr, 10);
        }
    }
    return -1;
}

std::vector<object_rss> rss_by_object(pid_t pid) {
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::vector<object_rss> objects;
    std::string line;
    std::string object;
    while (std::getline(smaps, line)) {
        unsigned long from = 0;
        unsigned long to = 0;
        int consumed = 0;
        // A mapping's header: "from-to perms offset dev inode [path]".
        if (std::sscanf(line.c_str(), "%lx-%lx %*s %*s %*s %*s %n", &from, &to, &consumed) == 2 &&
            consumed > 0) {
            std::string path = line.substr(static_cast<size_t>(consumed));
            object = path.empty() ? "[anonymous]" : path.substr(path.find_last_of('/') + 1);
            continue;
        }
        long long kib = 0;
        if (std::sscanf(line.c_str(), "Rss: %lld kB", &kib) == 1 && kib > 0) {
            auto found = std::find_if(objects.begin(), objects.end(), [&](const object_rss &each) {
                return each.object == object;
            });
            if (found == objects.end()) {
                objects.push_back({object, kib});
            } else {
                found->kib += kib;
            }
        }
    }
    std::sort(objects.begin(), objects.end(),
              [](const object_rss &a, const object_rss &b) { return a.kib > b.kib; });
    return objects;
}

double reaped_children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

perf_sampling start_perf_sampling(pid_t pid) {
    perf_sampling sampling;
    sampling.data = temporary_file("perf_data");
    sampling.start = std::chrono::steady_clock::now();
    sampling.record = std::make_unique<glintraven_virtual::child_process>(
        std::vector<std::string>{"perf", "record", "-q", "-e", "cpu-clock", "-c",
                                 std::to_string(static_cast<int>(perf_period_s * 1e9)), "-p",
                                 std::to_string(pid), "-o", sampling.data});
    return sampling;
}

std::vector<dso_share> perf_cpu_by_dso(perf_sampling &sampling) {
    using glintraven_virtual::child_process;
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sampling.start).count();
    // perf finishes by itself when the process it samples ends; SIGINT makes sure.
    sampling.record->send_signal(SIGINT);
    sampling.record->wait(std::chrono::seconds(60));

    child_process report(
        {"perf", "report", "-i", sampling.data, "--sort", "dso", "--stdio", "-n", "-q"});
    report.wait(std::chrono::seconds(60));
    std::vector<dso_share> shares;
    std::istringstream lines(report.stdout_text());
    std::string line;
    while (std::getline(lines, line)) {
        double percent = 0;
        uint64_t samples = 0;
        char dso[256];
        if (std::sscanf(line.c_str(), " %lf%% %" SCNu64 " %255s", &percent, &samples, dso) == 3) {
            shares.push_back({dso, static_cast<double>(samples) * perf_period_s / seconds * 100});
        }
    }
    return shares;
}

realtime_figures realtime_figures_of(const glintraven_virtual::device_record &record, uint32_t rate,
                                     double window_s) {
    realtime_figures figures;
    figures.underruns = record.underruns;
    int64_t start = -1;
    for (const auto &sample : record.samples) {
        if (sample.played_ns >= 0 && sample.output_enabled) {
            start = sample.played_ns;
            break;
        }
    }
    if (start < 0) {
        return figures;
    }
    int64_t end = start + static_cast<int64_t>(window_s * 1e9);
    for (const auto &sample : record.samples) {
        if (sample.played_ns >= start && sample.played_ns < end && sample.output_enabled) {
            ++figures.played_in_window;
        }
    }
    figures.achieved_ratio =
        static_cast<double>(figures.played_in_window) / (static_cast<double>(rate) * window_s);
    return figures;
}

void write_realtime_csv(const glintraven_virtual::device_record &record, uint32_t rate,
                        uint32_t ring_capacity, const std::string &path) {
    constexpr int64_t step_ns = 50'000'000;
    FILE *file = std::fopen(path.c_str(), "w");
    if (file == nullptr || record.samples.empty()) {
        if (file != nullptr) {
            std::fclose(file);
        }
        return;
    }
    std::fprintf(file, "time_s,set_rate,achieved_rate,ring_fill,ring_capacity\n");
    const auto &samples = record.samples;
    int64_t origin = samples.front().taken_ns;
    int64_t last = origin; // the last sample played; those left in the ring are cleared
    for (const auto &sample : samples) {
        last = std::max(last, sample.played_ns);
    }
    // Samples are taken and played in order, so two cursors count both.
    size_t taken = 0;
    size_t played = 0;
    for (int64_t at = origin + step_ns; at <= last; at += step_ns) {
        size_t played_before = played;
        while (taken < samples.size() && samples[taken].taken_ns <= at) {
            ++taken;
        }
        while (played < samples.size() && samples[played].played_ns >= 0 &&
               samples[played].played_ns <= at) {
            ++played;
        }
        double achieved = static_cast<double>(played - played_before) * 1e9 / step_ns;
        std::fprintf(file, "%.3f,%u,%.1f,%zu,%u\n", static_cast<double>(at - origin) * 1e-9, rate,
                     achieved, taken - played, ring_capacity);
    }
    std::fclose(file);
}
