// Show control in real time, inside a network namespace with only loopback up (started by
// scripts/run_benchmarks.sh under tests/network/run_in_namespace.sh):
// - from an OSC message (brightness) or an sACN packet (the dimmer) sent to the first
//   sample line with the change read from glintraven_filter's output, while a live stream
//   of 30,000 samples per second goes through it: median and 99th percentile;
// - the filter's throughput with every stage on, from a file to /dev/null, with the OSC and
//   DMX listeners on and idle against without them, and the live filter's into a pipe;
// - glintraven_ilda following Art-Net timecode at 25 frames a second for
//   GLINTRAVEN_TIMECODE_BENCH_SECONDS (default 60): the frames written that are not the
//   one the latest timecode named, after the first (measured at the player's output).
#include "bench_support.h"
#include "child_process.h"
#include "stream_writer.h"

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
#include <fstream>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace glintraven_stream;

namespace {
using steady = std::chrono::steady_clock;

std::string program_path(const char *name) {
    return std::string(GLINTRAVEN_BIN_DIR) + "/" + name;
}

using glintraven_virtual::child_process;

// Starts `words`: standard input from the file `in_path`, else a pipe written through
// write_stdin; standard output to the file `out_path`, else a pipe the caller takes
// (take_stdout), reads and closes.
std::unique_ptr<child_process> spawn(const std::vector<std::string> &words, const char *in_path,
                                     const char *out_path) {
    glintraven_virtual::spawn_options options;
    if (in_path != nullptr) {
        options.input = glintraven_virtual::stdin_source::file;
        options.stdin_path = in_path;
    } else {
        options.close_stdin_after_text = false;
    }
    if (out_path != nullptr) {
        options.stdout_path = out_path;
    } else {
        options.stdout_to_caller = true;
    }
    return std::make_unique<child_process>(words, options);
}

bool port_taken(const char *address, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    inet_pton(AF_INET, address, &in.sin_addr);
    const bool taken = bind(fd, reinterpret_cast<sockaddr *>(&in), sizeof in) != 0;
    close(fd);
    return taken;
}

void wait_port(const char *address, uint16_t port) {
    for (int i = 0; i < 2000 && !port_taken(address, port); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void send_to(int fd, const std::vector<uint8_t> &bytes, uint32_t address, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
}

std::vector<uint8_t> osc_brightness(float value) {
    std::vector<uint8_t> out;
    const std::string address = "/glintraven/filter/brightness";
    out.insert(out.end(), address.begin(), address.end());
    out.resize((address.size() / 4 + 1) * 4, 0);
    out.insert(out.end(), {',', 'f', 0, 0});
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(bits >> shift));
    }
    return out;
}

// An sACN data packet for universe 9 with the personality at channel 1.
std::vector<uint8_t> sacn_dimmer(uint8_t dimmer, uint8_t sequence) {
    std::vector<uint8_t> slots = {dimmer, 128, 0, 128, 0, 128, 128, 255, 255, 255, 0};
    const size_t size = 126 + slots.size();
    std::vector<uint8_t> p(size, 0);
    auto be16 = [&](size_t at, size_t v) {
        p[at] = static_cast<uint8_t>(v >> 8);
        p[at + 1] = static_cast<uint8_t>(v);
    };
    be16(0, 0x10);
    std::memcpy(&p[4], "ASC-E1.17\0\0\0", 12);
    be16(16, 0x7000 | (size - 16));
    p[21] = 4;
    p[22] = 0x42;
    be16(38, 0x7000 | (size - 38));
    p[43] = 2;
    p[108] = 100;
    p[111] = sequence;
    be16(113, 9);
    be16(115, 0x7000 | (size - 115));
    p[117] = 2;
    p[118] = 0xA1;
    be16(121, 1);
    be16(123, slots.size() + 1);
    std::copy(slots.begin(), slots.end(), p.begin() + 126);
    return p;
}

// A filter on a live stream: a thread writes 30,000 samples a second of a = 4000, another
// reads the output and notes when the a of its samples changes.
struct live_filter {
    std::unique_ptr<child_process> filter;
    int out = -1; // the filter's standard output
    std::atomic<bool> running{true};
    std::atomic<uint32_t> last_a{0};
    std::atomic<int64_t> changed_ns{0};
    std::thread writer, reader;

    explicit live_filter(const std::vector<std::string> &options) {
        std::vector<std::string> argv = {program_path("glintraven_filter")};
        argv.insert(argv.end(), options.begin(), options.end());
        filter = spawn(argv, nullptr, nullptr);
        out = filter->take_stdout();
        writer = std::thread([this] {
            const std::string head = "r=30000\ne=1\n";
            filter->write_stdin(head);
            const auto start = steady::now();
            std::string batch;
            for (uint64_t n = 0; running; n += 30) {
                batch.clear();
                for (uint64_t i = 0; i < 30; ++i) {
                    batch += "s=" + std::to_string(1000 + (n + i) % 2000) + ",2000,4000,4000,1,1\n";
                }
                if (!filter->write_stdin(batch)) {
                    return;
                }
                std::this_thread::sleep_until(start + std::chrono::microseconds(n * 1000 / 30));
            }
        });
        reader = std::thread([this] {
            char buffer[65536];
            std::string line;
            ssize_t got;
            while ((got = read(out, buffer, sizeof buffer)) > 0) {
                for (ssize_t i = 0; i < got; ++i) {
                    if (buffer[i] != '\n') {
                        line += buffer[i];
                        continue;
                    }
                    unsigned x, y, a;
                    if (std::sscanf(line.c_str(), "s=%u,%u,%u", &x, &y, &a) == 3 &&
                        a != last_a.load()) {
                        last_a = a;
                        changed_ns = steady::now().time_since_epoch().count();
                    }
                    line.clear();
                }
            }
        });
    }
    ~live_filter() {
        running = false;
        writer.join();
        filter->close_stdin();
        reader.join();
        close(out);
        filter->wait(std::chrono::seconds(10));
    }
    // Waits until the output's a is `a`; the time it changed, or 0 after 2 s.
    int64_t wait_a(uint32_t a) const {
        for (int i = 0; i < 200000 && last_a.load() != a; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(10));
        }
        return last_a.load() == a ? changed_ns.load() : 0;
    }
};

void report_latencies(benchmark::State &state, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) {
        state.SkipWithError("no change came through");
        return;
    }
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["changes"] = static_cast<double>(ms.size());
}

void osc_change_to_output(benchmark::State &state) {
    live_filter live({"--osc", "9100"});
    wait_port("127.0.0.1", 9100);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    std::vector<double> ms;
    bool half = false;
    live.wait_a(4000);
    for (auto _ : state) {
        half = !half;
        const int64_t sent = steady::now().time_since_epoch().count();
        send_to(fd, osc_brightness(half ? 0.5f : 1.0f), INADDR_LOOPBACK, 9100);
        const int64_t seen = live.wait_a(half ? 2000 : 4000);
        if (seen != 0) {
            ms.push_back(static_cast<double>(seen - sent) / 1e6);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    close(fd);
    report_latencies(state, ms);
}
BENCHMARK(osc_change_to_output)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);

void dmx_change_to_output(benchmark::State &state) {
    live_filter live({"--dmx", "sacn", "--universe", "9"});
    wait_port("239.255.0.9", 5568);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
    uint8_t sequence = 0;
    send_to(fd, sacn_dimmer(255, ++sequence), 0xEFFF0009, 5568);
    live.wait_a(4000);
    std::vector<double> ms;
    bool half = false;
    for (auto _ : state) {
        half = !half;
        const int64_t sent = steady::now().time_since_epoch().count();
        send_to(fd, sacn_dimmer(half ? 128 : 255, ++sequence), 0xEFFF0009, 5568);
        // 128/255 of 4000, rounded.
        const int64_t seen = live.wait_a(half ? 2008 : 4000);
        if (seen != 0) {
            ms.push_back(static_cast<double>(seen - sent) / 1e6);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    close(fd);
    report_latencies(state, ms);
}
BENCHMARK(dmx_change_to_output)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);

std::string circle_file(uint64_t count) {
    static std::string path;
    if (!path.empty()) {
        return path;
    }
    path = "/tmp/glintraven_show_control_bench_" + std::to_string(getpid());
    write_circle_stream(path, count);
    return path;
}

// The filter's own CPU time (user and system) over `input`: unlike the wall time, it does
// not change with what else the machine runs.
double seconds_to_filter(const std::vector<std::string> &options, const std::string &input) {
    std::vector<std::string> argv = {program_path("glintraven_filter")};
    argv.insert(argv.end(), options.begin(), options.end());
    const glintraven_virtual::exit_status status =
        spawn(argv, input.c_str(), "/dev/null")->wait(std::chrono::minutes(5));
    return status.user_cpu_seconds + status.system_cpu_seconds;
}

void filter_listeners_idle(benchmark::State &state) {
    constexpr uint64_t lines = 3000000;
    const std::string input = circle_file(lines);
    // OSC alone writes the same output; with DMX on the shutter is closed, and every sample
    // comes out dark.
    std::vector<std::string> osc = every_stage_options;
    osc.insert(osc.end(), {"--osc", "9101"});
    std::vector<std::string> listening = osc;
    listening.insert(listening.end(), {"--dmx", "sacn", "--universe", "9"});
    // The fastest run of each kind: what else the machine does only ever slows a run.
    double without = 1e9, with = 1e9, with_osc = 1e9;
    for (auto _ : state) {
        without = std::min(without, seconds_to_filter(every_stage_options, input));
        with_osc = std::min(with_osc, seconds_to_filter(osc, input));
        with = std::min(with, seconds_to_filter(listening, input));
    }
    // Lines filtered per second of the filter's CPU time, in its fastest run of each kind.
    const double filtered = static_cast<double>(lines);
    state.counters["lines_per_s_without"] = filtered / without;
    state.counters["lines_per_s_with"] = filtered / with;
    state.counters["lines_per_s_osc"] = filtered / with_osc;
    state.counters["ratio"] = without / with;
    state.counters["ratio_osc"] = without / with_osc;
    unlink(input.c_str());
}
BENCHMARK(filter_listeners_idle)->Iterations(15)->UseRealTime()->Unit(benchmark::kSecond);

// The live filter into a pipe that a reader empties as fast as it can: lines a second of
// wall time. It keeps at most a page in the pipe, so this is how fast it hands pages to a
// reader that is waiting; a player at 30,000 points a second needs more than that.
void live_filter_into_a_pipe(benchmark::State &state) {
    constexpr uint64_t lines = 600000;
    const std::string input = "/tmp/glintraven_live_pipe_bench_" + std::to_string(getpid());
    write_circle_stream(input, lines);
    double fastest = 1e9;
    for (auto _ : state) {
        const auto began = steady::now();
        std::unique_ptr<child_process> filter =
            spawn({program_path("glintraven_filter"), "--osc", "9102"}, input.c_str(), nullptr);
        const int out = filter->take_stdout();
        char buffer[65536];
        while (read(out, buffer, sizeof buffer) > 0) {
        }
        close(out);
        filter->wait(std::chrono::minutes(5));
        fastest = std::min(fastest, std::chrono::duration<double>(steady::now() - began).count());
    }
    state.counters["lines_per_s"] = static_cast<double>(lines) / fastest;
    unlink(input.c_str());
}
BENCHMARK(live_filter_into_a_pipe)->Iterations(5)->UseRealTime()->Unit(benchmark::kSecond);

// A file of `count` frames, frame k one lit point at an x of its own.
std::string frames_file(int count) {
    std::string bytes;
    auto header = [&](uint16_t records, uint16_t number) {
        std::string h = "ILDA";
        h += std::string(3, '\0');
        h += '\5';
        h += std::string(16, ' ');
        h += static_cast<char>(records >> 8);
        h += static_cast<char>(records & 0xFF);
        h += static_cast<char>(number >> 8);
        h += static_cast<char>(number & 0xFF);
        h += static_cast<char>(count >> 8);
        h += static_cast<char>(count & 0xFF);
        h += std::string(2, '\0');
        return h;
    };
    for (int k = 0; k < count; ++k) {
        bytes += header(1, static_cast<uint16_t>(k));
        const int16_t x = static_cast<int16_t>(-30000 + 40 * k);
        bytes += static_cast<char>(x >> 8);
        bytes += static_cast<char>(x & 0xFF);
        bytes += std::string(2, '\0');
        bytes += static_cast<char>(0x80);
        bytes += std::string(3, static_cast<char>(255));
    }
    bytes += header(0, 0);
    const std::string path = "/tmp/glintraven_timecode_bench_" + std::to_string(getpid()) + ".ild";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

void timecode_follow(benchmark::State &state) {
    const char *env = std::getenv("GLINTRAVEN_TIMECODE_BENCH_SECONDS");
    const int seconds = env != nullptr ? std::atoi(env) : 60;
    const int frames = seconds * 25;
    const std::string show = frames_file(frames + 25);
    for (auto _ : state) {
        std::unique_ptr<child_process> player =
            spawn({program_path("glintraven_ilda"), "--timecode", "artnet", "-f", "25", "-p",
                   "2500", show},
                  "/dev/null", nullptr);
        const int player_out = player->take_stdout();
        wait_port("127.0.0.1", 6454);
        std::atomic<int> sent{-1};
        std::atomic<bool> done{false};
        std::thread sender([&] {
            const int fd = socket(AF_INET, SOCK_DGRAM, 0);
            const auto start = steady::now();
            for (int n = 0; n < frames; ++n) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * n));
                std::vector<uint8_t> p = {'A', 'r', 't',  '-', 'N', 'e', 't',
                                          0,   0,   0x97, 0,   14,  0,   0};
                p.push_back(static_cast<uint8_t>(n % 25));
                p.push_back(static_cast<uint8_t>(n / 25 % 60));
                p.push_back(static_cast<uint8_t>(n / 1500 % 60));
                p.push_back(0);
                p.push_back(1); // EBU
                sent = n;
                send_to(fd, p, INADDR_LOOPBACK, 6454);
            }
            close(fd);
            done = true;
        });
        // Each frame written: 100 samples of one x. Compare its frame with the latest sent.
        uint64_t written = 0, off = 0, worst = 0;
        int shown = -2;
        char buffer[65536];
        std::string line;
        while (!done) {
            const ssize_t got = read(player_out, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            for (ssize_t i = 0; i < got; ++i) {
                if (buffer[i] != '\n') {
                    line += buffer[i];
                    continue;
                }
                unsigned x = 0, y = 0, a = 0;
                if (std::sscanf(line.c_str(), "s=%u,%u,%u", &x, &y, &a) == 3 && a != 0) {
                    const int frame =
                        static_cast<int>(((x * 65535.0 / 4095 - 32768) + 30000) / 40 + 0.5);
                    if (frame != shown) {
                        shown = frame;
                        ++written;
                        const int expected = sent.load();
                        const uint64_t error = static_cast<uint64_t>(std::abs(frame - expected));
                        // A frame within one of the latest is the one on the wire now.
                        if (written > 1 && error > 1) {
                            ++off;
                        }
                        worst = written > 1 ? std::max(worst, error) : worst;
                    }
                }
                line.clear();
            }
        }
        sender.join();
        player->send_signal(SIGINT);
        close(player_out);
        player->wait(std::chrono::seconds(10));
        state.counters["seconds"] = seconds;
        state.counters["frames_shown"] = static_cast<double>(written);
        state.counters["frames_off"] = static_cast<double>(off);
        state.counters["worst_frames"] = static_cast<double>(worst);
    }
    unlink(show.c_str());
}
BENCHMARK(timecode_follow)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
} // namespace

BENCHMARK_MAIN();
