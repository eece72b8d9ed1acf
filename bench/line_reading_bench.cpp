// Line reading: getline_portable against POSIX getline (the limit for a stream reader),
// a plain fgetc loop and a bare getc_unlocked loop, over the same 100 MB file of lines.
#include "bench_support.h"
#include "getline_portable.h"
#include "stream_writer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace glintraven_stream;

namespace {
constexpr size_t stream_bytes = size_t{100} << 20;
constexpr size_t long_line_bytes = 4096;

enum stream_kind { circle_lines = 0, long_lines = 1 };

struct stream {
    std::string name;
    size_t lines = 0;
};

// Writes the stream once per kind into a temporary file (removed at exit); it stays in
// the page cache, so the passes measure the reader, not the disk.
const stream &stream_file(stream_kind kind) {
    static stream streams[2];
    stream &made = streams[kind];
    if (!made.name.empty()) {
        return made;
    }
    char pattern[] = "/tmp/line_reading_XXXXXX";
    int fd = mkstemp(pattern);
    if (fd < 0) {
        std::perror("mkstemp");
        std::exit(1);
    }
    FILE *file = fdopen(fd, "w");
    std::string long_line;
    append_comment_line(&long_line, std::string(long_line_bytes - 2, 'x'));
    for (size_t written = 0, counter = 0; written < stream_bytes; ++counter) {
        std::string line =
            kind == circle_lines ? circle_sample_line(static_cast<uint32_t>(counter)) : long_line;
        std::fwrite(line.data(), 1, line.size(), file);
        written += line.size();
        ++made.lines;
    }
    std::fclose(file);
    made.name = pattern;
    std::atexit([] {
        for (const stream &each : streams) {
            if (!each.name.empty()) {
                unlink(each.name.c_str());
            }
        }
    });
    return made;
}

// Each reader goes through the whole file with its own buffer and returns the number
// of bytes it delivered.
size_t read_with_getline(FILE *file) {
    char *line = nullptr;
    size_t capacity = 0;
    size_t total = 0;
    ssize_t length;
    while ((length = getline(&line, &capacity, file)) != -1) {
        total += static_cast<size_t>(length);
    }
    std::free(line);
    return total;
}

size_t read_with_getline_portable(FILE *file) {
    char *line = nullptr;
    size_t capacity = 0;
    size_t total = 0;
    int32_t length;
    while ((length = getline_portable(&line, &capacity, file)) != -1) {
        total += static_cast<size_t>(length);
    }
    std::free(line);
    return total;
}

// The floor of a reader that takes one character at a time: the stream locked once per
// line, getc_unlocked and a store per character, none of getline_portable's checks and
// a buffer that the streams here never fill.
size_t read_with_bare_getc_unlocked(FILE *file) {
    std::vector<char> buffer(2 * long_line_bytes);
    char *line = buffer.data();
    size_t total = 0;
    for (;;) {
        flockfile(file);
        size_t used = 0;
        int c;
        while ((c = getc_unlocked(file)) != EOF) {
            line[used++] = static_cast<char>(c);
            if (c == '\n') {
                break;
            }
        }
        funlockfile(file);
        line[used] = '\0';
        benchmark::DoNotOptimize(line); // the line is used, as a caller's would be
        benchmark::ClobberMemory();
        total += used;
        if (c == EOF) {
            return total;
        }
    }
}

// The obvious reader: fgetc (which locks the stream for every character) into a
// buffer that doubles when full.
size_t read_with_fgetc(FILE *file) {
    size_t capacity = 64;
    char *line = static_cast<char *>(std::malloc(capacity));
    size_t used = 0;
    size_t total = 0;
    int c;
    while ((c = std::fgetc(file)) != EOF) {
        if (used + 2 > capacity) {
            capacity *= 2;
            line = static_cast<char *>(std::realloc(line, capacity));
        }
        line[used++] = static_cast<char>(c);
        if (c == '\n') {
            line[used] = '\0';
            total += used;
            used = 0;
        }
    }
    std::free(line);
    return total + used;
}

using reader = size_t (*)(FILE *);

// Times one reader over the file; fails the benchmark when it lost bytes.
double timed_read(benchmark::State &state, const std::string &name, reader read) {
    FILE *file = std::fopen(name.c_str(), "r");
    size_t total = 0;
    double seconds = timed_seconds([&] { total = read(file); });
    std::fclose(file);
    if (total < stream_bytes) {
        state.SkipWithError("reader delivered fewer bytes than the stream holds");
    }
    benchmark::DoNotOptimize(total);
    return seconds;
}

// Every iteration reads the file with the reader under test and then with getline,
// so the ratio compares the two on the same input at the same moment.
void line_reading(benchmark::State &state, reader read) {
    const stream &input = stream_file(static_cast<stream_kind>(state.range(0)));
    const std::string &name = input.name;
    double own_seconds = 0;
    double getline_seconds = 0;
    for (auto _ : state) {
        double seconds = timed_read(state, name, read);
        state.SetIterationTime(seconds);
        own_seconds += seconds;
        getline_seconds += timed_read(state, name, read_with_getline);
    }
    double bytes = static_cast<double>(stream_bytes) * static_cast<double>(state.iterations());
    state.counters["MB_per_s"] = bytes / own_seconds / 1e6;
    state.counters["getline_MB_per_s"] = bytes / getline_seconds / 1e6;
    state.counters["ns_per_line"] =
        own_seconds * 1e9 /
        (static_cast<double>(input.lines) * static_cast<double>(state.iterations()));
    state.counters["ratio_to_getline"] = getline_seconds / own_seconds;
}
} // namespace

BENCHMARK_CAPTURE(line_reading, getline, read_with_getline)
    ->ArgName("long_lines")
    ->DenseRange(0, 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(line_reading, fgetc_loop, read_with_fgetc)
    ->ArgName("long_lines")
    ->DenseRange(0, 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(line_reading, bare_getc_unlocked, read_with_bare_getc_unlocked)
    ->ArgName("long_lines")
    ->DenseRange(0, 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(line_reading, getline_portable, read_with_getline_portable)
    ->ArgName("long_lines")
    ->DenseRange(0, 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
