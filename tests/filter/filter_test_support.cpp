#include "filter_test_support.h"

#include "stream_reader.h"
#include "stream_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {
filter_run spawn_and_wait(std::vector<std::string> words, const char *input_path) {
    filter_scratch outputs;
    const std::string out_path = outputs.path + "/out", err_path = outputs.path + "/err";
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input_path, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT, 0600);
    pid_t child;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return {-1, "", ""};
    }
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    const int status =
        WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    return {status, read_file_bytes(out_path), read_file_bytes(err_path)};
}
} // namespace

filter_run run_filter_from(const std::vector<std::string> &arguments,
                           const std::string &input_path) {
    std::vector<std::string> argv = {GLINTRAVEN_FILTER_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return spawn_and_wait(argv, input_path.c_str());
}

filter_run run_filter_program(const std::vector<std::string> &arguments, const std::string &input) {
    filter_scratch folder;
    return run_filter_from(arguments, folder.write("input", input));
}

filter_run run_any_program(const std::vector<std::string> &argv) {
    return spawn_and_wait(argv, "/dev/null");
}

std::string sample_line(long x, long y, long a, long b, long c, long d) {
    const long values[6] = {x, y, a, b, c, d};
    for (long value : values) {
        if (value < 0 || value > static_cast<long>(UINT32_MAX)) {
            ADD_FAILURE() << "sample value " << value << " out of range";
        }
    }
    auto field = [](long value) { return static_cast<uint32_t>(value); };
    std::string line;
    append_sample_line(&line, {field(x), field(y), field(a), field(b), field(c), field(d)});
    return line;
}

std::vector<read_sample> samples_of(const std::string &stream) {
    std::vector<read_sample> samples;
    const stream_limits widest{65535};
    std::istringstream lines(stream);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("s=", 0) != 0) {
            continue;
        }
        line += '\n'; // the reader counts the newline in the line's length
        const stream_command command = read_stream_line(line, widest);
        if (command.kind != stream_command_kind::sample) {
            ADD_FAILURE() << "not a sample line: " << line;
            continue;
        }
        const stream_sample &s = command.sample;
        samples.push_back({s.x, s.y, s.a, s.b, s.c, s.d});
    }
    return samples;
}

unit_rectangle field_rectangle(double u0, double v0, double u1, double v1, double max) {
    auto units = [max](double u) { return (u + 1) / 2 * max; };
    return {units(std::min(u0, u1)), units(std::min(v0, v1)), units(std::max(u0, u1)),
            units(std::max(v0, v1))};
}

std::string light_violation(const std::vector<read_sample> &samples,
                            const std::vector<unit_rectangle> &mute, const unit_rectangle *window) {
    auto forbidden = [&](double x, double y) {
        if (window != nullptr && !window->holds(x, y)) {
            return true;
        }
        for (const unit_rectangle &zone : mute) {
            if (zone.holds(x, y)) {
                return true;
            }
        }
        return false;
    };
    for (size_t i = 0; i < samples.size(); ++i) {
        const read_sample &s = samples[i];
        if (s.lit() && forbidden(s.x, s.y)) {
            return "lit sample " + std::to_string(i) + " at " + std::to_string(s.x) + "," +
                   std::to_string(s.y);
        }
        if (i == 0 || !(s.lit() || samples[i - 1].lit())) {
            continue;
        }
        const read_sample &r = samples[i - 1];
        const double length = std::hypot(double(s.x - r.x), double(s.y - r.y));
        const int steps = static_cast<int>(std::ceil(length * 10)) + 1;
        for (int k = 0; k <= steps; ++k) {
            const double t = static_cast<double>(k) / steps;
            const double x = r.x + (s.x - r.x) * t, y = r.y + (s.y - r.y) * t;
            if (forbidden(x, y)) {
                return "lit move " + std::to_string(i - 1) + "->" + std::to_string(i) + " from " +
                       std::to_string(r.x) + "," + std::to_string(r.y) + " to " +
                       std::to_string(s.x) + "," + std::to_string(s.y) + " passes " +
                       std::to_string(x) + "," + std::to_string(y);
            }
        }
    }
    return "";
}

filter_scratch::filter_scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "filter_test_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a scratch folder";
    }
    path = pattern;
}

filter_scratch::~filter_scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string filter_scratch::write(const std::string &name, const std::string &bytes) const {
    const std::string file = path + "/" + name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

std::string read_file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
