/*
 * Turns point counters into sample lines and gathers them in a string that goes to disk in large
 * pieces, so a stream of millions of lines needs little memory. The option list at the end is
 * separate constant data, which callers append after a program's path.
 */
#include "bench_support.h"

#include "circle_generator.h"
#include "stream_writer.h"

#include <fstream>

using namespace glintraven_stream;

std::string circle_sample_line(uint32_t counter) {
    uint16_t x;
    uint16_t y;
    circle_point(counter, &x, &y);
    std::string line;
    // Only x and y depend on the counter; the other four values are the same on each line.
    append_sample_line(&line, {x, y, 4095, 4095, 1, 1});
    return line;
}

void write_circle_stream(const std::string &path, uint64_t count) {
    std::string text;
    append_rate_line(&text, 30000);
    append_enable_line(&text, 1);
    std::ofstream file(path, std::ios::binary);
    for (uint64_t i = 0; i < count; ++i) {
        // The cast wraps, so i = 4294967296 gives counter 0 again.
        text += circle_sample_line(static_cast<uint32_t>(i));
        // Written out once past 1,048,576 bytes, so the buffer exceeds that by at most one line.
        if (text.size() > (1 << 20)) {
            file << text;
            text.clear();
        }
    }
    // Writes what the last flush left; with a count of 0, that is just the two setting lines.
    file << text;
}

// Each element is one argument word, so an option and its value stay separate, and a comma list is
// a single word.
const std::vector<std::string> every_stage_options = {"--invert-y",
                                                      "--rotate",
                                                      "3",
                                                      "--corners",
                                                      "-0.9,-1,0.9,-1,0.8,0.9,-0.8,0.9",
                                                      "--gain-a",
                                                      "0.9",
                                                      "--brightness",
                                                      "0.8",
                                                      "--min-a",
                                                      "200",
                                                      "--colour-delay",
                                                      "3",
                                                      "--max-step",
                                                      "300",
                                                      "--window",
                                                      "-0.95,-0.95,0.95,0.95",
                                                      "--mute",
                                                      "0.5,0.5,1,1",
                                                      "--dwell-limit",
                                                      "50"};
