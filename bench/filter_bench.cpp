// glintraven_filter as a whole program with every stage on: the sample lines per second it
// passes from a file to /dev/null, against cat on the same file in the same iteration; and
// its peak resident memory over an endless stream (the circle generator piped in), early and
// late, which must not grow.
#include "bench_support.h"
#include "stream_writer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace glintraven_stream;

extern char **environ;

namespace {

std::string program_path(const char *name) {
    return std::string(GLINTRAVEN_BIN_DIR) + "/" + name;
}

// The circle stream of `count` sample lines in a file, written once per run.
std::string circle_file(uint64_t count) {
    static std::string path;
    if (!path.empty()) {
        return path;
    }
    path = "/tmp/glintraven_filter_bench_" + std::to_string(getpid());
    std::string text;
    append_rate_line(&text, 30000);
    append_enable_line(&text, 1);
    std::ofstream file(path, std::ios::binary);
    for (uint64_t i = 0; i < count; ++i) {
        text += circle_sample_line(static_cast<uint32_t>(i));
        if (text.size() > (1 << 20)) {
            file << text;
            text.clear();
        }
    }
    file << text;
    return path;
}

pid_t spawn(const std::vector<std::string> &words, int in_fd, const char *in_path,
            const char *out_path) {
    std::vector<char *> argv;
    std::vector<std::string> copy = words;
    for (std::string &word : copy) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in_path != nullptr) {
        posix_spawn_file_actions_addopen(&actions, 0, in_path, O_RDONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, out_path, O_WRONLY, 0);
    pid_t child = -1;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        child = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

bool ran(pid_t child) {
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

void filter_every_stage(benchmark::State &state) {
    const uint64_t lines = static_cast<uint64_t>(state.range(0));
    const std::string input = circle_file(lines);
    std::vector<std::string> filter = {program_path("glintraven_filter")};
    filter.insert(filter.end(), every_stage_options.begin(), every_stage_options.end());
    for (auto _ : state) {
        bool ok = true;
        const double filter_s = [&] {
            auto start = std::chrono::steady_clock::now();
            ok = ran(spawn(filter, -1, input.c_str(), "/dev/null")) && ok;
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }();
        const double cat_s = [&] {
            auto start = std::chrono::steady_clock::now();
            ok = ran(spawn({"/bin/cat"}, -1, input.c_str(), "/dev/null")) && ok;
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
    std::vector<std::string> filter = {program_path("glintraven_filter")};
    filter.insert(filter.end(), every_stage_options.begin(), every_stage_options.end());
    for (auto _ : state) {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        fcntl(pipe_fds[0], F_SETFD, FD_CLOEXEC);
        fcntl(pipe_fds[1], F_SETFD, FD_CLOEXEC);
        // The generator writes into the pipe; the filter reads it.
        std::vector<char *> generator_argv;
        std::string generator = program_path("glintraven_stdin_circlemaker");
        generator_argv.push_back(generator.data());
        generator_argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        pid_t source = -1;
        posix_spawn(&source, generator_argv[0], &actions, nullptr, generator_argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        const pid_t sink = spawn(filter, pipe_fds[0], nullptr, "/dev/null");
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const long early = peak_kib(sink);
        std::this_thread::sleep_for(std::chrono::seconds(27));
        const long late = peak_kib(sink);
        // Still running at both looks (a process that has ended has no VmHWM): stop both.
        kill(sink, SIGTERM);
        kill(source, SIGTERM);
        int status = 0;
        waitpid(sink, &status, 0);
        waitpid(source, &status, 0);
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
