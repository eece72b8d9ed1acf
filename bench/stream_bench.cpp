// The command-stream module: the writer's sample lines against snprintf, and the reader
// against the parser the front end had before the module (kept below as it was) and the
// sscanf way, on the same circle lines.
#include "bench_support.h"
#include "stream_reader.h"
#include "stream_writer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace glintraven_stream;

namespace {
// Lines in each timed batch. Both benchmarks go over the same batch in every iteration, so the
// line total is this times the iteration count.
constexpr uint32_t batch_lines = 4096;

// Gets its samples by reading the text of the circle lines back, so the writer benchmark formats
// the same values that the reader benchmark parses.
std::vector<stream_sample> circle_samples() {
    std::vector<stream_sample> samples;
    for (uint32_t counter = 0; counter < batch_lines; ++counter) {
        std::string line = circle_sample_line(counter);
        samples.push_back(read_stream_line(line, {}).sample);
    }
    return samples;
}

void stream_writer_lines(benchmark::State &state) {
    std::vector<stream_sample> samples = circle_samples();
    // Both writers put their lines end to end from the start of this buffer and check nothing
    // against its end. It is large enough as long as no line takes more than stream_line_max
    // bytes.
    std::vector<char> out(batch_lines * stream_line_max);
    double own_seconds = 0;
    double snprintf_seconds = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        char *end = nullptr;
        double seconds = timed_seconds([&] {
            char *p = out.data();
            for (const stream_sample &s : samples) {
                p = format_sample_line(p, s);
            }
            end = p;
        });
        benchmark::DoNotOptimize(end);
        bytes = static_cast<size_t>(end - out.data());
        // Only the module's writer counts as the benchmark's own time. The snprintf pass below
        // runs in the same iteration but shows up in the counters alone.
        state.SetIterationTime(seconds);
        own_seconds += seconds;
        snprintf_seconds += timed_seconds([&] {
            char *p = out.data();
            for (const stream_sample &s : samples) {
                // The null that snprintf adds is not in its return value, so the next line
                // overwrites it and the text stays continuous.
                p += std::snprintf(p, stream_line_max, "s=%u,%u,%u,%u,%u,%u\n", s.x, s.y, s.a, s.b,
                                   s.c, s.d);
            }
            benchmark::DoNotOptimize(p);
        });
    }
    double lines = static_cast<double>(batch_lines) * static_cast<double>(state.iterations());
    state.counters["lines_per_s"] = lines / own_seconds;
    state.counters["snprintf_lines_per_s"] = lines / snprintf_seconds;
    // Both passes format the same lines, so the ratio of times is the speedup: 0.6 s for snprintf
    // against 0.2 s gives 3, and above 1 the module is faster.
    state.counters["ratio_to_snprintf"] = snprintf_seconds / own_seconds;
    state.counters["bytes_per_batch"] = static_cast<double>(bytes);
}

// The front end's sample parser before the command-stream module, unchanged: the reader
// must not be slower than it.
namespace earlier_front_end {
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads decimal digits at p and leaves p on the first byte after them. A field without digits
// fails because p has not moved.
bool parse_field(const char *&p, const char *end, uint32_t max, uint32_t *value) {
    const char *start = p;
    uint64_t accumulated = 0;
    while (p < end && is_digit(*p)) {
        accumulated = accumulated * 10 + static_cast<uint64_t>(*p - '0');
        ++p;
        // Checked after each digit, so the sum never gets past ten times max plus 9 and cannot
        // overflow 64 bits. With max 4095, "4096" goes 4, 40, 409, 4096 and is refused at its last
        // digit.
        if (accumulated > max) {
            return false;
        }
    }
    *value = static_cast<uint32_t>(accumulated);
    return p != start;
}

bool parse_sample(const char *line, uint32_t length, uint32_t max, uint32_t (&values)[6]) {
    // 14 bytes is the shortest sample line with its newline: two for "s=", six digits, five commas
    // and the newline.
    if (length < 14 || line[0] != 's' || line[1] != '=') {
        return false;
    }
    const char *end = line + length;
    const char *p = line + 2;
    for (int field = 0; field < 4; ++field) {
        // The test for the end comes before the comma is read, so a line cut off after a number is
        // refused without reading past it.
        if (!parse_field(p, end, max, &values[field]) || p == end || *p != ',') {
            return false;
        }
        ++p;
    }
    // The last two fields are single digits, 0 or 1, so they are compared in place. The length
    // test must come first, as it keeps p[0] to p[2] inside the line.
    if (end - p < 3 || (p[0] != '0' && p[0] != '1') || p[1] != ',' ||
        (p[2] != '0' && p[2] != '1')) {
        return false;
    }
    values[4] = static_cast<uint32_t>(p[0] - '0');
    values[5] = static_cast<uint32_t>(p[2] - '0');
    return true;
}
} // namespace earlier_front_end

void stream_reader_lines(benchmark::State &state) {
    std::string text;
    std::vector<uint32_t> offsets, lengths;
    for (uint32_t counter = 0; counter < batch_lines; ++counter) {
        std::string line = circle_sample_line(counter);
        // Offsets rather than pointers, because text may move in memory as it grows.
        offsets.push_back(static_cast<uint32_t>(text.size()));
        lengths.push_back(static_cast<uint32_t>(line.size()));
        text += line;
        // sscanf takes no length, so each line needs its own terminator. The recorded lengths
        // leave it out.
        text += '\0';
    }
    // The 4095 is repeated for the two other parsers that check a range, so that they accept the
    // same values. The sscanf pass checks no range.
    const stream_limits limits{4095, 100000};
    double reader_seconds = 0, earlier_seconds = 0, sscanf_seconds = 0, piece_seconds = 0;
    uint64_t checksum = 0;
    bool all_accepted = true;
    for (auto _ : state) {
        double seconds = timed_seconds([&] {
            for (uint32_t i = 0; i < batch_lines; ++i) {
                stream_command command =
                    read_stream_line(text.data() + offsets[i], lengths[i], limits);
                // The &= does not short-circuit, so the parser still runs on each line after one
                // has been refused.
                all_accepted &= command.kind == stream_command_kind::sample;
                checksum += command.sample.x + command.sample.y;
            }
        });
        state.SetIterationTime(seconds);
        reader_seconds += seconds;
        piece_seconds += timed_seconds([&] {
            // Worked out once per batch, inside the timed part but outside the loop, so its cost
            // is spread over 4096 lines.
            const sample_bounds bounds = sample_bounds_for(4095);
            for (uint32_t i = 0; i < batch_lines; ++i) {
                stream_sample sample;
                all_accepted &=
                    parse_sample_line(text.data() + offsets[i], lengths[i], bounds, &sample);
                checksum += sample.x + sample.y;
            }
        });
        earlier_seconds += timed_seconds([&] {
            for (uint32_t i = 0; i < batch_lines; ++i) {
                uint32_t values[6];
                all_accepted &= earlier_front_end::parse_sample(text.data() + offsets[i],
                                                                lengths[i], 4095, values);
                checksum += values[0] + values[1];
            }
        });
        sscanf_seconds += timed_seconds([&] {
            for (uint32_t i = 0; i < batch_lines; ++i) {
                unsigned v[6];
                all_accepted &= std::sscanf(text.data() + offsets[i], "s=%u,%u,%u,%u,%u,%u", &v[0],
                                            &v[1], &v[2], &v[3], &v[4], &v[5]) == 6;
                checksum += v[0] + v[1];
            }
        });
    }
    // Using the sum of the parsed coordinates keeps the compiler from dropping the parsing as dead
    // work.
    benchmark::DoNotOptimize(checksum);
    // A refused line may leave a parser early, which would make its time incomparable with the
    // others, so one refusal in any pass turns the run into an error.
    if (!all_accepted) {
        state.SkipWithError("a line was refused");
    }
    double lines = static_cast<double>(batch_lines) * static_cast<double>(state.iterations());
    state.counters["lines_per_s"] = lines / reader_seconds;
    state.counters["earlier_parser_lines_per_s"] = lines / earlier_seconds;
    state.counters["ratio_to_earlier_parser"] = earlier_seconds / reader_seconds;
    state.counters["sample_parser_lines_per_s"] = lines / piece_seconds;
    state.counters["sample_parser_ratio_to_earlier"] = earlier_seconds / piece_seconds;
    state.counters["sscanf_lines_per_s"] = lines / sscanf_seconds;
    state.counters["ratio_to_sscanf"] = sscanf_seconds / reader_seconds;
}
} // namespace

// Manual time makes the library use the value given to SetIterationTime. The figure is per batch:
// 40.96 microseconds would be 10 ns a line.
BENCHMARK(stream_writer_lines)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(stream_reader_lines)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
