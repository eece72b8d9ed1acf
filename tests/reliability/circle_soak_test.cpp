// Soak: glintraven_stdin_circlemaker piped into glintraven_stdin, playing on a virtual
// GlintRaven in real time at 20000 pps for a minute. The device never runs dry once
// the first packet is in, it plays exactly the samples the generator wrote, in order,
// and the resident memory of glintraven_stdin stays flat after its first second.
#include "circle_generator.h"
#include "front_end_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

using namespace glintraven_test;
using namespace std::chrono_literals;

namespace {
constexpr auto soak_time = 60s;
constexpr auto rss_sample_interval = 250ms;
// Growth of the resident set beyond its size at one second that still counts as
// page noise.
constexpr long rss_noise_kb = 64;

// The pid of the child of `parent` that runs `program`, once it runs it.
pid_t child_running(pid_t parent, const std::string &program, std::chrono::milliseconds timeout) {
    const std::filesystem::path wanted = std::filesystem::canonical(program);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string pid_text, name, state;
            pid_t ppid = 0;
            if (!(stat >> pid_text >> name >> state >> ppid) || ppid != parent) {
                continue;
            }
            std::error_code error;
            if (std::filesystem::read_symlink(entry.path() / "exe", error) == wanted) {
                return static_cast<pid_t>(std::stol(pid_text));
            }
        }
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

// VmRSS of `pid` in kB, or -1.
long resident_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

TEST(circle_soak, plays_the_generated_circle_in_real_time_for_a_minute) {
    device_config config; // real-time playback, ring of 4096, packets of 64
    virtual_bus bus({config});
    device_model &device = bus.device(0);
    // The shell joins the two programs with a pipe, as a user does.
    child_process pipeline =
        spawn_under(bus, {"/bin/sh", "-c", "\"$0\" | exec \"$1\"",
                          bin_path("glintraven_stdin_circlemaker"), front_end()});
    pid_t front_end_pid = child_running(pipeline.pid(), front_end(), 10s);
    ASSERT_GT(front_end_pid, 0) << pipeline.stderr_text();
    ASSERT_TRUE(device.wait_until(samples_played_at_least(1), 10s)) << pipeline.stderr_text();

    auto start = std::chrono::steady_clock::now();
    long rss_at_one_second = -1;
    long rss_highest = -1;
    while (std::chrono::steady_clock::now() - start < soak_time) {
        std::this_thread::sleep_for(rss_sample_interval);
        long rss = resident_kb(front_end_pid);
        ASSERT_GT(rss, 0) << "glintraven_stdin ended early:\n" << pipeline.stderr_text();
        if (std::chrono::steady_clock::now() - start < 1s) {
            continue;
        }
        if (rss_at_one_second < 0) {
            rss_at_one_second = rss;
        }
        rss_highest = std::max(rss_highest, rss);
    }
    int64_t stopped_ns = bus.now_ns();
    ASSERT_EQ(kill(front_end_pid, SIGINT), 0);
    exit_status status = pipeline.wait(10s);
    ASSERT_FALSE(status.timed_out);
    EXPECT_EQ(status.shell_status(), 0);
    EXPECT_TRUE(pipeline.stdout_text().ends_with(shutdown_stdout)) << pipeline.stdout_text();

    device_record record = device.snapshot();
    // No underrun from the first packet until the stop.
    size_t underruns = 0;
    for (const device_event &event : record.events) {
        if (event.kind == event_kind::underrun && event.time_ns < stopped_ns) {
            ++underruns;
        }
    }
    EXPECT_EQ(underruns, 0u);
    // A minute at 20000 pps, give or take the buffer and the start.
    EXPECT_GE(record.samples_played, 20000u * 59);
    ASSERT_EQ(record.samples.size(), record.samples_received);

    // Every sample played is the generator's next one, and only the samples left in
    // the buffer at the stop were not played.
    uint64_t mismatches = 0;
    uint64_t first_mismatch = 0;
    for (uint32_t i = 0; i < record.samples_played; ++i) {
        const sample_event &played = record.samples[i];
        uint16_t x, y;
        circle_point(i, &x, &y);
        bool same = played.played_ns >= 0 && played.x == x && played.y == y && played.a == 4095 &&
                    played.b == 4095 && played.c == 1 && played.d == 1 && played.bits_12_13 == 0;
        if (!same && mismatches++ == 0) {
            first_mismatch = i;
        }
    }
    EXPECT_EQ(mismatches, 0u) << "first at sample " << first_mismatch;
    for (size_t i = record.samples_played; i < record.samples.size(); ++i) {
        EXPECT_LT(record.samples[i].played_ns, 0) << "played out of order: " << i;
    }

#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's quarantine keeps freed blocks resident; memory is measured in the
    // plain build.
    (void)rss_noise_kb;
#else
    EXPECT_LE(rss_highest - rss_at_one_second, rss_noise_kb)
        << "resident set grew from " << rss_at_one_second << " kB to " << rss_highest << " kB";
#endif
    std::printf("soak: %llu samples played, %zu underruns, resident %ld..%ld kB\n",
                static_cast<unsigned long long>(record.samples_played), underruns,
                rss_at_one_second, rss_highest);
}
} // namespace
