// glintraven_idn over loopback, in real time, inside a network namespace with only
// loopback up (scripts/run_benchmarks.sh starts it under tests/network/run_in_namespace.sh;
// it refuses to run where any other interface is up):
// - wave mode at 100,000 samples per second (100 samples a datagram, one every
//   millisecond) for GLINTRAVEN_IDN_BENCH_SECONDS (default 60): datagrams lost, time from
//   a datagram sent to its first sample line read from the receiver's output (median,
//   99th percentile), the receiver's CPU share of one core;
// - a sender that falls silent: time from its last datagram to the e=0 line, 10 times.
// The receiver writes to a pipe this program drains at once, so what is measured is the
// receiver, not a device.
#include "child_process.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
using steady = std::chrono::steady_clock;
constexpr uint16_t bench_port = 7255;

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now().time_since_epoch())
        .count();
}

void put16(std::vector<uint8_t> *out, uint16_t value) {
    out->push_back(static_cast<uint8_t>(value >> 8));
    out->push_back(static_cast<uint8_t>(value));
}

// A wave channel message of `count` samples (X, Y 16 bits, one 8-bit red): sample i of
// chunk n has x = n (its low 16 bits) and y = i, both offset by -32768 so that with a
// converter maximum of 65535 the line carries them as they are.
std::vector<uint8_t> wave_datagram(uint16_t sequence, uint32_t chunk, int count,
                                   uint32_t duration_us, bool config) {
    std::vector<uint8_t> body;
    if (config) {
        const uint16_t tags[] = {0x4200, 0x4010, 0x4210, 0x4010, 0x527E, 0x0000};
        body = {3, 0x01, 1, 0x01};
        for (uint16_t tag : tags) {
            put16(&body, tag);
        }
    }
    put16(&body, static_cast<uint16_t>(duration_us >> 16));
    put16(&body, static_cast<uint16_t>(duration_us & 0xFFFF));
    for (int i = 0; i < count; ++i) {
        put16(&body, static_cast<uint16_t>((chunk & 0xFFFF) - 32768));
        put16(&body, static_cast<uint16_t>(i - 32768));
        body.push_back(255);
    }
    std::vector<uint8_t> datagram = {0x40, 0};
    put16(&datagram, sequence);
    put16(&datagram, static_cast<uint16_t>(8 + body.size()));
    put16(&datagram, static_cast<uint16_t>(0x8000 | (config ? 0x4000 : 0) | 0x01));
    put16(&datagram, 0);
    put16(&datagram, 0);
    datagram.insert(datagram.end(), body.begin(), body.end());
    return datagram;
}

struct sender_socket {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    sender_socket() {
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // loopback only
        to.sin_port = htons(bench_port);
        int buffer = 1 << 20;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    }
    ~sender_socket() { close(fd); }
    void send(const std::vector<uint8_t> &datagram) {
        (void)sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to),
                     sizeof to);
    }
};

// The receiver with its output on a pipe that a thread drains, noting when the first
// sample of each chunk and each e=0 line arrive.
struct receiver_run {
    glintraven_virtual::child_process child;
    int out = -1;
    std::thread reader;
    std::mutex lock;
    std::vector<int64_t> chunk_seen_ns; // by chunk number; 0 until seen
    std::vector<int64_t> darks_ns;
    std::atomic<uint64_t> sample_lines{0};

    static glintraven_virtual::spawn_options caller_reads_stdout() {
        glintraven_virtual::spawn_options options;
        options.input = glintraven_virtual::stdin_source::null;
        options.stdout_to_caller = true;
        return options;
    }

    explicit receiver_run(size_t chunks)
        : child({GLINTRAVEN_IDN_PROGRAM, "-p", std::to_string(bench_port), "-m", "65535", "-r",
                 "100000", "--latency", "100"},
                caller_reads_stdout()),
          chunk_seen_ns(chunks, 0) {
        out = child.take_stdout();
        if (out < 0) {
            std::abort();
        }
        reader = std::thread([this] { read_lines(); });
        child.wait_for_stderr("listening on", std::chrono::seconds(5));
    }
    receiver_run(const receiver_run &) = delete;
    receiver_run &operator=(const receiver_run &) = delete;

    void read_lines() {
        std::vector<char> buffer(1 << 16);
        std::string line;
        for (;;) {
            ssize_t n = read(out, buffer.data(), buffer.size());
            if (n <= 0) {
                return;
            }
            int64_t at = now_ns();
            for (ssize_t i = 0; i < n; ++i) {
                char c = buffer[static_cast<size_t>(i)];
                if (c != '\n') {
                    line.push_back(c);
                    continue;
                }
                if (line.size() > 2 && line[0] == 's') {
                    sample_lines.fetch_add(1, std::memory_order_relaxed);
                    unsigned long x = std::strtoul(line.c_str() + 2, nullptr, 10);
                    const char *comma = std::strchr(line.c_str(), ',');
                    unsigned long y = comma ? std::strtoul(comma + 1, nullptr, 10) : 1;
                    if (y == 0 && x < chunk_seen_ns.size()) {
                        std::lock_guard<std::mutex> held(lock);
                        if (chunk_seen_ns[x] == 0) {
                            chunk_seen_ns[x] = at;
                        }
                    }
                } else if (line == "e=0") {
                    std::lock_guard<std::mutex> held(lock);
                    darks_ns.push_back(at);
                }
                line.clear();
            }
        }
    }

    std::string err() const { return child.stderr_text(); }

    // Stops it and returns its CPU seconds.
    double stop() {
        child.send_signal(SIGTERM);
        glintraven_virtual::exit_status status = child.wait(std::chrono::seconds(10));
        reader.join(); // the output ends with the receiver
        return status.user_cpu_seconds + status.system_cpu_seconds;
    }

    ~receiver_run() {
        if (reader.joinable()) {
            child.send_signal(SIGKILL);
            child.wait(std::chrono::seconds(10));
            reader.join();
        }
        close(out);
    }
};

// A count the receiver printed at its end, or -1.
double count_of(const std::string &err, const std::string &name) {
    size_t at = err.rfind("  " + name + ": ");
    return at == std::string::npos ? -1 : std::stod(err.substr(at + name.size() + 4));
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void idn_wave_100k(benchmark::State &state) {
    const char *seconds_text = std::getenv("GLINTRAVEN_IDN_BENCH_SECONDS");
    int seconds = seconds_text ? std::atoi(seconds_text) : 60;
    const size_t chunks = static_cast<size_t>(seconds) * 1000;
    for (auto _ : state) {
        receiver_run receiver(chunks);
        sender_socket sender;
        std::vector<int64_t> sent_ns(chunks, 0);
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        steady::time_point start = steady::now();
        for (size_t chunk = 0; chunk < chunks; ++chunk) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000 * chunk));
            // 100 samples in 1000 µs: 100,000 samples per second. The configuration goes
            // with every 100th datagram, as senders repeat it.
            std::vector<uint8_t> datagram =
                wave_datagram(static_cast<uint16_t>(chunk + 1), static_cast<uint32_t>(chunk), 100,
                              1000, chunk % 100 == 0);
            sent_ns[chunk] = now_ns();
            sender.send(datagram);
        }
        double wall = std::chrono::duration<double>(steady::now() - start).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        double cpu = receiver.stop();
        state.SetIterationTime(wall);

        std::string err = receiver.err();
        std::vector<double> latencies_us;
        size_t unseen = 0;
        {
            std::lock_guard<std::mutex> held(receiver.lock);
            for (size_t chunk = 0; chunk < chunks; ++chunk) {
                if (receiver.chunk_seen_ns[chunk] == 0) {
                    ++unseen;
                } else {
                    latencies_us.push_back(
                        static_cast<double>(receiver.chunk_seen_ns[chunk] - sent_ns[chunk]) / 1e3);
                }
            }
        }
        state.counters["seconds"] = seconds;
        state.counters["datagrams_sent"] = static_cast<double>(chunks);
        state.counters["datagrams_received"] = count_of(err, "datagrams");
        state.counters["datagrams_dropped_by_system"] =
            count_of(err, "datagrams dropped by the system");
        state.counters["wave_samples_dropped_late"] = count_of(err, "wave samples dropped as late");
        state.counters["samples_thinned"] = count_of(err, "samples thinned above the highest rate");
        state.counters["chunks_not_written"] = static_cast<double>(unseen);
        state.counters["sample_lines"] = static_cast<double>(receiver.sample_lines.load());
        state.counters["latency_median_us"] = percentile(latencies_us, 0.5);
        state.counters["latency_p99_us"] = percentile(latencies_us, 0.99);
        state.counters["latency_max_us"] = percentile(latencies_us, 1.0);
        state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
    }
}

void idn_dark_after_silence(benchmark::State &state) {
    constexpr int trials = 10;
    for (auto _ : state) {
        receiver_run receiver(trials);
        sender_socket sender;
        std::vector<double> delays_ms;
        uint16_t sequence = 1;
        for (int trial = 0; trial < trials; ++trial) {
            sender.send(wave_datagram(sequence++, static_cast<uint32_t>(trial), 10, 100, true));
            int64_t last = now_ns();
            size_t darks_before = 0;
            {
                std::lock_guard<std::mutex> held(receiver.lock);
                darks_before = receiver.darks_ns.size();
            }
            int64_t seen = 0;
            while (now_ns() - last < 3'000'000'000) {
                {
                    std::lock_guard<std::mutex> held(receiver.lock);
                    if (receiver.darks_ns.size() > darks_before) {
                        seen = receiver.darks_ns[darks_before];
                        break;
                    }
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            delays_ms.push_back(seen == 0 ? -1 : static_cast<double>(seen - last) / 1e6);
        }
        receiver.stop();
        state.SetIterationTime(1);
        state.counters["trials"] = trials;
        state.counters["dark_delay_min_ms"] = *std::min_element(delays_ms.begin(), delays_ms.end());
        state.counters["dark_delay_median_ms"] = percentile(delays_ms, 0.5);
        state.counters["dark_delay_max_ms"] = *std::max_element(delays_ms.begin(), delays_ms.end());
    }
}

BENCHMARK(idn_wave_100k)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(idn_dark_after_silence)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
} // namespace
