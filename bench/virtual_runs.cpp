/*
 * Prepares input for benchmark runs and measures the processes and the virtual device in them.
 * Sample streams go into temporary files, whose names are kept in one shared list and removed at
 * normal exit. Memory figures are read from /proc while the process is alive, whereas CPU time
 * covers only children already reaped. Sampling with perf takes two calls in order: the first
 * starts the recorder, the second stops it and turns its data into shares per object. Device
 * polls, collected by the caller in time order, are reduced either to summary figures or to a CSV
 * of rate and buffer fill.
 */
#include "virtual_runs.h"

#include "bench_support.h"
#include "stream_writer.h"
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

using namespace glintraven_stream;

namespace {
std::vector<std::string> temporary_files;

std::string temporary_file(const char *stem) {
    std::string pattern = std::string("/tmp/") + stem + "_XXXXXX";
    // mkstemp replaces the X's in the string itself and creates the file, so afterwards pattern is
    // the real name.
    int fd = mkstemp(pattern.data());
    if (fd < 0) {
        std::perror("mkstemp");
        std::exit(1);
    }
    close(fd);
    // The handler is registered once, on the first call. By then the list has been constructed, so
    // at exit the handler runs before the list is destroyed. A process killed by a signal leaves
    // its files behind.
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

// Writes the circle's lines for counters first up to, but not including, first + count. A later
// call can carry on where an earlier one stopped.
void write_samples(FILE *file, uint64_t first, uint64_t count) {
    for (uint64_t counter = first; counter < first + count; ++counter) {
        std::string line = circle_sample_line(static_cast<uint32_t>(counter));
        std::fwrite(line.data(), 1, line.size(), file);
    }
}

// CPU time that one perf sample stands for. It sets the recorder's period, 100000 in nanoseconds,
// and converts sample counts back to seconds, so both uses must share it.
constexpr double perf_period_s = 100e-6;
} // namespace

// The file holds the rate, the enable line, `before` samples, the middle text and `after` samples.
// The circle goes on across the middle: with 3000 before and 2000 after, the counters run 0 to
// 2999 and then 3000 to 4999.
std::string circle_stream_file(uint32_t rate, uint64_t before, const std::string &middle,
                               uint64_t after) {
    std::string name = temporary_file("circle_stream");
    FILE *file = std::fopen(name.c_str(), "w");
    std::string start;
    append_rate_line(&start, rate);
    append_enable_line(&start, 1);
    write_stream_text(file, start);
    write_samples(file, 0, before);
    write_stream_text(file, middle);
    write_samples(file, before, after);
    std::fclose(file);
    return name;
}

// Returns the number after "field:", or -1 if the process is gone or has no such line.
int64_t proc_status_kib(pid_t pid, const char *field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    size_t field_length = std::strlen(field);
    while (std::getline(status, line)) {
        // Asking for the colon right after the name keeps a field from matching a longer one that
        // begins the same way. For "VmRSS:  5120 kB", strtoll skips the blanks, stops at the unit
        // and gives 5120.
        if (line.compare(0, field_length, field) == 0 && line.size() > field_length &&
            line[field_length] == ':') {
            return std::strtoll(line.c_str() + field_length + 1, nullptr, 10);
        }
    }
    return -1;
}

// Adds up the resident memory of all mappings that share a file name, since a library is usually
// mapped in several pieces, and sorts the largest first. Files of the same name in different
// directories count as one object.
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
            // For a name without a slash, such as "[heap]", find_last_of gives npos, and adding 1
            // wraps to 0, so the whole name is kept.
            object = path.empty() ? "[anonymous]" : path.substr(path.find_last_of('/') + 1);
            continue;
        }
        long long kib = 0;
        // An Rss line belongs to the latest header seen, whose name is still in object. Mappings
        // with nothing resident are left out.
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

// User and system time of all children waited for so far. A child still running adds nothing, and
// the total only grows, so a single run is the difference between a call before it and one after
// it is reaped.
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

// Gives each object's CPU time as a percentage of one CPU over the wall time sampled: 5000 samples
// of 100 microseconds are 0.5 s, which over 2 s is 25. Several busy threads can bring the sum
// above 100.
std::vector<dso_share> perf_cpu_by_dso(perf_sampling &sampling) {
    using glintraven_virtual::child_process;
    // Taken before the recorder is stopped, so that waiting for it does not lengthen the window
    // and lower the shares.
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sampling.start).count();
    // perf finishes by itself when the process it samples ends; SIGINT makes sure.
    sampling.record->send_signal(SIGINT);
    // The recorder must have ended before the report below reads its data file.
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
        // Needs a percentage, a count and a name, so other lines drop out. The percentage is
        // perf's share of the samples, not of the time, and is read only to reach the count.
        if (std::sscanf(line.c_str(), " %lf%% %" SCNu64 " %255s", &percent, &samples, dso) == 3) {
            shares.push_back({dso, static_cast<double>(samples) * perf_period_s / seconds * 100});
        }
    }
    return shares;
}

device_poll poll_device(glintraven_virtual::device_model &device) {
    device_poll poll{};
    poll.time_ns = device.now_ns();
    // A predicate that holds at once: one look at the record, brought up to date, with
    // nothing copied.
    device.wait_until(
        [&](const glintraven_virtual::device_record &record) {
            poll.received = record.samples_received;
            poll.played = record.samples_played;
            poll.played_enabled = record.samples_played_enabled;
            poll.cleared = record.samples_cleared;
            poll.underruns = record.underruns;
            return true;
        },
        std::chrono::milliseconds(0));
    return poll;
}

// Measures from the first poll with enabled samples played to the first poll at least window_s
// later. It divides by the time really between them: 60300 samples in 2.01 s at a rate of 30000
// give 1.0.
realtime_figures realtime_figures_of(const std::vector<device_poll> &polls, uint32_t rate,
                                     double window_s) {
    realtime_figures figures;
    if (polls.empty()) {
        return figures;
    }
    // Covers the whole run and is set before the early return below, so it is reported even when
    // the window was not filled.
    figures.underruns = polls.back().underruns;
    auto first = std::find_if(polls.begin(), polls.end(),
                              [](const device_poll &poll) { return poll.played_enabled > 0; });
    int64_t window_ns = static_cast<int64_t>(window_s * 1e9);
    auto last = first == polls.end()
                    ? polls.end()
                    : std::find_if(first, polls.end(), [&](const device_poll &poll) {
                          return poll.time_ns - first->time_ns >= window_ns;
                      });
    if (last == polls.end()) {
        return figures; // never played, or not for the whole window
    }
    double seconds = static_cast<double>(last->time_ns - first->time_ns) * 1e-9;
    figures.achieved_ratio = static_cast<double>(last->played_enabled - first->played_enabled) /
                             (static_cast<double>(rate) * seconds);
    return figures;
}

// Writes one row for each step of at least 50 ms, starting at the first poll with samples
// received. If none were received, the file has only its heading.
void write_realtime_csv(const std::vector<device_poll> &polls, uint32_t rate,
                        uint32_t ring_capacity, const std::string &path) {
    constexpr int64_t step_ns = 50'000'000;
    auto first = std::find_if(polls.begin(), polls.end(),
                              [](const device_poll &poll) { return poll.received > 0; });
    FILE *file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return;
    }
    std::fprintf(file, "time_s,set_rate,achieved_rate,ring_fill,ring_capacity\n");
    for (auto previous = first; previous != polls.end();) {
        auto next = std::find_if(previous, polls.end(), [&](const device_poll &poll) {
            return poll.time_ns - previous->time_ns >= step_ns;
        });
        // Up to the end of the stream, where the program clears the ring buffer.
        if (next == polls.end() || next->cleared != first->cleared) {
            break;
        }
        // The average over this step alone: 1500 samples played in 50 ms are 30000 a second.
        double achieved = static_cast<double>(next->played - previous->played) * 1e9 /
                          static_cast<double>(next->time_ns - previous->time_ns);
        // The fill is what came in and was neither played nor cleared: 36000 received, 31500
        // played and 500 cleared leave 4000.
        std::fprintf(file, "%.3f,%u,%.1f,%" PRIu64 ",%u\n",
                     static_cast<double>(next->time_ns - first->time_ns) * 1e-9, rate, achieved,
                     next->received - next->played - next->cleared, ring_capacity);
        // The next step starts at the poll that ended this one, so the rows cover the stream
        // without gaps.
        previous = next;
    }
    std::fclose(file);
}
