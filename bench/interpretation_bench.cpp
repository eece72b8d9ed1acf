// Interpretation: process_line on sample lines (parse and pack, nothing sent) against
// the obvious way, sscanf with "s=%u,%u,%u,%u,%u,%u" and the same packer, on the same
// lines; also on a mixed stream with comments and prints, and on long lines.
#include "bench_support.h"
#include "command_stream.h"
#include "frontend_state.h"
#include "sample_transmission.h"
#include "stream_writer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace glintraven_stream;

namespace {
constexpr uint32_t batch_lines = 4096;
constexpr size_t long_tail_bytes = 1000;

enum stream_kind { sample_lines = 0, mixed_lines = 1, long_lines = 2 };

// Lines as the line reader leaves them: each followed by a NUL.
struct line_batch {
    std::string text;
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> lengths;
};

// Mixed: one line in 8 a comment, one in 64 a print. Long: every sample line carries
// a 1000-character tail, which the language ignores.
line_batch make_batch(stream_kind kind) {
    line_batch batch;
    for (uint32_t counter = 0; counter < batch_lines; ++counter) {
        std::string line = circle_sample_line(counter);
        if (kind == mixed_lines && counter % 64 == 63) {
            line.clear();
            append_print_line(&line, "frame " + std::to_string(counter / 64));
        } else if (kind == mixed_lines && counter % 8 == 7) {
            line.clear();
            append_comment_line(&line, " next point " + std::to_string(counter));
        } else if (kind == long_lines) {
            line.insert(line.size() - 1, " " + std::string(long_tail_bytes - 1, 'x'));
        }
        batch.offsets.push_back(static_cast<uint32_t>(batch.text.size()));
        batch.lengths.push_back(static_cast<uint32_t>(line.size()));
        batch.text += line;
        batch.text += '\0';
    }
    return batch;
}

// Front-end state after a setup, with a packet that one batch never fills.
void prepare_frontend_state() {
    static sample_record packet[batch_lines + 1];
    samples = packet;
    glintraven_bulk_packet_sample_count = batch_lines + 1;
    glintraven_dac_max_val = 4095;
    glintraven_dac_min_val = 0;
    glintraven_max_ilda_rate = 100000;
    current_sample_entry = 0;
    line_number = 0;
}

// The obvious interpreter for the lines of these streams.
bool process_line_with_sscanf(const char *line, uint32_t length) {
    if (length < 2) {
        return false;
    }
    bool accepted = false;
    switch (line[0]) {
    case '#':
        accepted = true;
        break;
    case 'p':
        accepted = std::printf("PRINT: %s", line + 2) >= 0;
        break;
    case 's': {
        unsigned int v[6];
        accepted = std::sscanf(line, "s=%u,%u,%u,%u,%u,%u", &v[0], &v[1], &v[2], &v[3], &v[4],
                               &v[5]) == 6 &&
                   v[0] <= glintraven_dac_max_val && v[1] <= glintraven_dac_max_val &&
                   v[2] <= glintraven_dac_max_val && v[3] <= glintraven_dac_max_val && v[4] <= 1 &&
                   v[5] <= 1 && pack_sample(v[0], v[1], v[2], v[3], v[4], v[5]);
        break;
    }
    default:
        break;
    }
    ++line_number;
    return accepted;
}

using interpreter = bool (*)(const char *, uint32_t);

// One pass over the batch; fails the benchmark when a line is refused.
double timed_batch(benchmark::State &state, const line_batch &batch, interpreter interpret) {
    current_sample_entry = 0;
    bool all_accepted = true;
    double seconds = timed_seconds([&] {
        for (uint32_t i = 0; i < batch_lines; ++i) {
            all_accepted &= interpret(batch.text.data() + batch.offsets[i], batch.lengths[i]);
        }
    });
    if (!all_accepted) {
        state.SkipWithError("a line was refused");
    }
    return seconds;
}

// Every iteration interprets the batch with process_line and then the sscanf way.
// Prints go to /dev/null meanwhile, through the same line-buffered stdout.
void interpretation(benchmark::State &state) {
    line_batch batch = make_batch(static_cast<stream_kind>(state.range(0)));
    prepare_frontend_state();
    std::fflush(stdout);
    int saved_stdout = dup(STDOUT_FILENO);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);

    double own_seconds = 0;
    double sscanf_seconds = 0;
    for (auto _ : state) {
        double seconds = timed_batch(state, batch, process_line);
        state.SetIterationTime(seconds);
        own_seconds += seconds;
        sscanf_seconds += timed_batch(state, batch, process_line_with_sscanf);
    }

    std::fflush(stdout);
    dup2(saved_stdout, STDOUT_FILENO);
    close(null_fd);
    close(saved_stdout);
    double lines = static_cast<double>(batch_lines) * static_cast<double>(state.iterations());
    state.counters["lines_per_s"] = lines / own_seconds;
    state.counters["ns_per_line"] = own_seconds / lines * 1e9;
    state.counters["sscanf_lines_per_s"] = lines / sscanf_seconds;
    state.counters["sscanf_ns_per_line"] = sscanf_seconds / lines * 1e9;
    state.counters["ratio_to_sscanf"] = sscanf_seconds / own_seconds;
}
} // namespace

BENCHMARK(interpretation)
    ->ArgName("stream")
    ->Arg(sample_lines)
    ->Arg(mixed_lines)
    ->Arg(long_lines)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
    // As in glintraven_stdin, where each print reaches its output at once.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
