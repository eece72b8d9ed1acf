#pragma once
// Runs of glintraven_stdin on the virtual GlintRaven for the front-end benchmarks: the
// stream files they read, what /proc tells about the running program, where its CPU
// time went (perf), and the rates and ring buffer fill found in the device's record.
#include "child_process.h"
#include "device_model.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

// A temporary file (removed at exit) holding "r=RATE", "e=1", `before` circle sample
// lines, `middle` as it is, then `after` more sample lines. Returns its name.
std::string circle_stream_file(uint32_t rate, uint64_t before, const std::string &middle = "",
                               uint64_t after = 0);

// A field of /proc/PID/status in KiB (VmHWM, VmRSS); -1 once the process is gone.
int64_t proc_status_kib(pid_t pid, const char *field);

struct object_rss {
    std::string object; // file name of the mapping, [heap], [stack] or [anonymous]
    int64_t kib;
};

// Resident memory of `pid` by mapped object, from /proc/PID/smaps, largest first.
std::vector<object_rss> rss_by_object(pid_t pid);

// User plus system CPU seconds of the children reaped so far by this process.
double reaped_children_cpu_seconds();

struct dso_share {
    std::string dso;
    double core_percent; // CPU time in this object over the window, in % of one core
};

// perf sampling a process (cpu-clock, one sample per 100 us of its CPU time) from its
// start until the process ends.
struct perf_sampling {
    std::string data; // perf.data
    std::unique_ptr<glintraven_virtual::child_process> record;
    std::chrono::steady_clock::time_point start;
};

perf_sampling start_perf_sampling(pid_t pid);

// Call once the sampled process has ended (the window ends then): stops perf and
// splits the CPU time by shared object. Empty when perf could not sample.
std::vector<dso_share> perf_cpu_by_dso(perf_sampling &sampling);

// The device's counters at one moment. Read while it plays, they give its rates and
// fill over time without a record of every sample, whose growth would stall the
// emulation at high rates.
struct device_poll {
    int64_t time_ns; // bus time
    uint64_t received, played, played_enabled, cleared, underruns;
};

device_poll poll_device(glintraven_virtual::device_model &device);

struct realtime_figures {
    double achieved_ratio = 0; // samples played in the window over rate * window
    uint64_t underruns = 0;
};

// The rate over the `window_s` seconds from the first poll that saw a sample played;
// the underruns of the whole run.
realtime_figures realtime_figures_of(const std::vector<device_poll> &polls, uint32_t rate,
                                     double window_s);

// Writes time_s,set_rate,achieved_rate,ring_fill,ring_capacity in steps of about 50 ms
// up to the end of the stream, for the plot.
void write_realtime_csv(const std::vector<device_poll> &polls, uint32_t rate,
                        uint32_t ring_capacity, const std::string &path);
