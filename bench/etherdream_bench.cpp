// glintraven_etherdream in real time, inside a network namespace with only loopback up
// (scripts/run_benchmarks.sh starts it under tests/network/run_in_namespace.sh; it refuses
// to run where any other interface is up):
// - 100,000 points per second from a client on loopback through the receiver and
//   glintraven_stdin to a virtual GlintRaven, for GLINTRAVEN_ETHERDREAM_BENCH_SECONDS
//   (default 60); the same with the receiver alone (its output read, not played), and
//   through to the device at 50,000: the device's underruns, the time from a point's data command
//   sent to its line written by the receiver (median, 99th percentile, every 100th point), the
//   receiver's CPU share of one core. The receiver writes into a FIFO that this program
//   reads as it comes (timing each line) and passes on to glintraven_stdin.
// - a client that vanishes (a reset) mid-stream: time from its going to the device's
//   output being turned off, 20 times.
#include "retry_until.h"
#include "virtual_harness.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
using namespace glintraven_virtual;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now().time_since_epoch())
        .count();
}

// ---- A small client of the protocol ---------------------------------------------------

void put16(std::vector<uint8_t> *out, uint16_t value) {
    out->push_back(static_cast<uint8_t>(value));
    out->push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t> *out, uint32_t value) {
    put16(out, static_cast<uint16_t>(value));
    put16(out, static_cast<uint16_t>(value >> 16));
}

struct answer {
    char response;
    uint16_t fullness;
    uint16_t playback_flags;
};

struct client {
    int fd = -1;

    // Connects once the receiver listens (or its last client has left) and reads the
    // status sent on connect.
    bool connect_to_receiver() {
        return glintraven_test::retry_until(
            [this] {
                if (fd >= 0) {
                    close(fd);
                }
                fd = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_port = htons(7765);
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
                    return false;
                }
                int on = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                return read_answer().has_value(); // the status sent on connect
            },
            5s);
    }

    std::optional<answer> read_answer() {
        uint8_t bytes[22];
        size_t have = 0;
        while (have < sizeof bytes) {
            ssize_t got = recv(fd, bytes + have, sizeof bytes - have, 0);
            if (got <= 0) {
                return std::nullopt;
            }
            have += static_cast<size_t>(got);
        }
        return answer{static_cast<char>(bytes[0]),
                      static_cast<uint16_t>(bytes[12] | bytes[13] << 8),
                      static_cast<uint16_t>(bytes[8] | bytes[9] << 8)};
    }

    std::optional<answer> command(const std::vector<uint8_t> &bytes) {
        if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(bytes.size())) {
            return std::nullopt;
        }
        return read_answer();
    }

    void vanish() {
        linger abort{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close(fd);
        fd = -1;
    }

    ~client() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

std::vector<uint8_t> begin_command(uint32_t rate) {
    std::vector<uint8_t> out{'b'};
    put16(&out, 0);
    put32(&out, rate);
    return out;
}

// `count` lit points moving along x.
std::vector<uint8_t> data_command(size_t count, uint64_t first) {
    std::vector<uint8_t> out{'d'};
    put16(&out, static_cast<uint16_t>(count));
    for (uint64_t n = first; n < first + count; ++n) {
        put16(&out, 0);
        put16(&out, static_cast<uint16_t>(n * 7));
        put16(&out, static_cast<uint16_t>(n * 3));
        for (uint16_t level : {uint16_t{65535}, uint16_t{0}, uint16_t{0}, uint16_t{65535},
                               uint16_t{0}, uint16_t{0}}) {
            put16(&out, level);
        }
    }
    return out;
}

// Keeps the buffer near full (top-ups when 300 points are free, a ping every
// millisecond otherwise) until `end`; `sent_at(first, count, time)` is told of each data
// command. Returns false when the receiver refused or an underflow was reported.
template <typename on_sent>
bool feed(client *c, uint16_t capacity, steady::time_point end, uint64_t *sent, on_sent sent_at) {
    while (steady::now() < end) {
        std::optional<answer> status = c->command({'?'});
        if (!status || (status->playback_flags & 0x02) != 0) {
            return false;
        }
        if (status->fullness + 300 <= capacity) {
            size_t count = capacity - status->fullness;
            std::vector<uint8_t> data = data_command(count, *sent);
            sent_at(*sent, count, now_ns());
            std::optional<answer> taken = c->command(data);
            if (!taken || taken->response != 'a') {
                return false;
            }
            *sent += count;
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
    return true;
}

double percentile(std::vector<int64_t> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    size_t index = std::min(values.size() - 1,
                            static_cast<size_t>(fraction * static_cast<double>(values.size())));
    return static_cast<double>(values[index]);
}

device_config bench_device() {
    device_config config;
    config.max_ilda_rate = 100000;
    config.record_samples = false;
    return config;
}

// ---- 100,000 points per second through to the device ----------------------------------

// `through_device`: the receiver's output goes on to glintraven_stdin and the device;
// without, it is only read and timed (the receiver alone).
void etherdream_stream(benchmark::State &state, uint32_t rate, bool through_device) {
    constexpr uint16_t capacity = 1800;
    const char *seconds_text = std::getenv("GLINTRAVEN_ETHERDREAM_BENCH_SECONDS");
    const double seconds = seconds_text != nullptr ? std::atof(seconds_text) : 60;
    for (auto _ : state) {
        char folder[] = "/tmp/etherdream_bench_XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            state.SkipWithError("no temporary folder");
            return;
        }
        const std::string fifo = std::string(folder) + "/stream";
        mkfifo(fifo.c_str(), 0600);
        virtual_bus bus({bench_device()});
        child_process front_end =
            spawn_under(bus, {bin_path("glintraven_stdin")}, input_text("", /*keep_open=*/true));
        spawn_options receiver_options;
        receiver_options.input = stdin_source::null;
        child_process receiver({"sh", "-c",
                                "exec '" + bin_path("glintraven_etherdream") + "' -r " +
                                    std::to_string(rate) + " --buffer 1800 > '" + fifo + "'"},
                               receiver_options);

        // Send times of every 100th point, and the latency of each one's line.
        const size_t slots = static_cast<size_t>(rate * (seconds + 5) / 100) + 100;
        std::vector<std::atomic<int64_t>> sent_ns(slots);
        std::vector<int64_t> latencies;
        latencies.reserve(slots);
        std::atomic<uint64_t> lines_seen{0};
        std::thread relay([&] {
            int fd = open(fifo.c_str(), O_RDONLY);
            std::string chunk(65536, '\0');
            bool line_start = true;
            bool sample_line = false;
            char first = 0;
            int column = 0;
            for (;;) {
                ssize_t got = read(fd, chunk.data(), chunk.size());
                if (got <= 0) {
                    break;
                }
                int64_t now = now_ns();
                for (ssize_t i = 0; i < got; ++i) {
                    char ch = chunk[static_cast<size_t>(i)];
                    if (line_start) {
                        first = ch;
                        column = 0;
                        line_start = false;
                    }
                    if (column == 1) {
                        sample_line = first == 's' && ch == '=';
                    }
                    ++column;
                    if (ch == '\n') {
                        if (sample_line) {
                            uint64_t index = lines_seen++;
                            if (index % 100 == 0 && index / 100 < slots) {
                                int64_t sent = sent_ns[index / 100].load();
                                if (sent > 0) {
                                    latencies.push_back(now - sent);
                                }
                            }
                        }
                        line_start = true;
                        sample_line = false;
                    }
                }
                if (through_device) {
                    front_end.write_stdin(std::string_view(chunk.data(), static_cast<size_t>(got)));
                }
            }
            close(fd);
        });

        client c;
        uint64_t sent = 0;
        bool fed = false;
        auto mark = [&](uint64_t first, size_t count, int64_t time) {
            for (uint64_t n = (first + 99) / 100 * 100; n < first + count; n += 100) {
                if (n / 100 < slots) {
                    sent_ns[n / 100].store(time);
                }
            }
        };
        const int64_t start = now_ns();
        if (c.connect_to_receiver() && c.command({'p'}) && c.command(data_command(capacity, 0))) {
            mark(0, capacity, now_ns() - 1);
            sent = capacity;
            if (c.command(begin_command(rate))) {
                auto end = steady::now() + std::chrono::duration_cast<steady::duration>(
                                               std::chrono::duration<double>(seconds));
                fed = feed(&c, capacity, end, &sent, mark);
            }
        }
        const double wall = static_cast<double>(now_ns() - start) / 1e9;
        c.command({static_cast<uint8_t>(0xFF)});
        c.vanish();
        if (through_device) {
            bus.device(0).wait_until(
                [](const device_record &r) {
                    return r.samples_received > 0 && r.samples_played >= r.samples_received;
                },
                10s);
        }
        receiver.send_signal(SIGTERM);
        exit_status receiver_status = receiver.wait(10s);
        relay.join();
        front_end.close_stdin();
        front_end.wait(10s);
        device_record record = bus.device(0).snapshot();
        unlink(fifo.c_str());
        rmdir(folder);
        // A stream that failed (the receiver's buffer ran dry, so its data was refused) is
        // a result too: its figures cover the time until then.
        state.counters["stream_failed"] = fed ? 0 : 1;
        state.counters["seconds"] = wall;
        state.counters["points_sent"] = static_cast<double>(sent);
        state.counters["lines_written"] = static_cast<double>(lines_seen.load());
        state.counters["samples_played"] = static_cast<double>(record.samples_played);
        state.counters["rate"] = rate;
        state.counters["through_device"] = through_device ? 1 : 0;
        state.counters["underruns"] = static_cast<double>(record.underruns);
        state.counters["latency_median_us"] = percentile(latencies, 0.5) / 1000;
        state.counters["latency_p99_us"] = percentile(latencies, 0.99) / 1000;
        state.counters["latency_max_us"] = percentile(latencies, 1.0) / 1000;
        state.counters["cpu_percent_of_one_core"] =
            100 * (receiver_status.user_cpu_seconds + receiver_status.system_cpu_seconds) / wall;
    }
}
BENCHMARK_CAPTURE(etherdream_stream, device_100k, 100000, true)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(etherdream_stream, receiver_only_100k, 100000, false)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(etherdream_stream, device_50k, 50000, true)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// ---- A client that vanishes: time to darkness on the device ---------------------------

void etherdream_vanish_to_dark(benchmark::State &state) {
    constexpr int trials = 20;
    for (auto _ : state) {
        device_config config;
        config.record_samples = false;
        virtual_bus bus({config});
        spawn_options options;
        options.input = stdin_source::null;
        options.own_process_group = true;
        options.environment = bus.child_environment();
        child_process pipeline({"sh", "-c",
                                "'" + bin_path("glintraven_etherdream") + "' | '" +
                                    bin_path("glintraven_stdin") + "'"},
                               options);
        std::vector<int64_t> delays;
        for (int trial = 0; trial < trials; ++trial) {
            client c;
            uint64_t sent = 0;
            if (!c.connect_to_receiver() || !c.command({'p'}) ||
                !c.command(data_command(1500, 0)) || !c.command(begin_command(30000))) {
                break;
            }
            sent = 1500;
            // Fed until the device shows the output on: after the darkness before, the front
            // end's flush waits for its device to drain, polling up to once a second.
            auto lit = [&bus] {
                std::vector<uint8_t> outputs = bus.device(0).snapshot().outputs_set;
                return !outputs.empty() && outputs.back() == 1;
            };
            auto give_up = steady::now() + 3s;
            while (!lit() && steady::now() < give_up) {
                feed(&c, 1800, steady::now() + 50ms, &sent, [](uint64_t, size_t, int64_t) {});
            }
            feed(&c, 1800, steady::now() + 100ms, &sent, [](uint64_t, size_t, int64_t) {});
            int64_t gone = bus.now_ns();
            c.vanish();
            int64_t dark = -1;
            auto deadline = steady::now() + 2s;
            while (dark < 0 && steady::now() < deadline) {
                std::this_thread::sleep_for(200us);
                for (const command_event &command :
                     bus.device(0).snapshot().commands_with(command_code::set_output)) {
                    if (command.time_ns > gone && command.value == 0) {
                        dark = command.time_ns;
                        break;
                    }
                }
            }
            if (dark < 0) {
                break;
            }
            delays.push_back(dark - gone);
        }
        pipeline.send_signal(SIGINT);
        pipeline.wait(10s);
        if (delays.size() != trials) {
            state.SkipWithError(
                ("a vanished client left the output on: " + pipeline.stderr_text()).c_str());
            return;
        }
        state.counters["trials"] = trials;
        state.counters["dark_delay_min_ms"] = percentile(delays, 0) / 1e6;
        state.counters["dark_delay_median_ms"] = percentile(delays, 0.5) / 1e6;
        state.counters["dark_delay_max_ms"] = percentile(delays, 1.0) / 1e6;
    }
}
BENCHMARK(etherdream_vanish_to_dark)->Iterations(1)->Unit(benchmark::kSecond);
} // namespace
