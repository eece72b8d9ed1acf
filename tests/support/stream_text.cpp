#include "stream_text.h"

#include "program_run.h"
#include "stream_reader.h"
#include "stream_writer.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace glintraven_stream;

std::vector<std::string> sample_lines(const std::string &text) {
    std::vector<std::string> samples;
    const std::vector<std::string> lines = lines_of(text);
    // Output read while the program runs may end inside a line: that one is not checked.
    const size_t whole = !text.empty() && text.back() != '\n' ? lines.size() - 1 : lines.size();
    const stream_limits widest{65535, UINT32_MAX};
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        if (line.rfind("s=", 0) != 0) {
            continue;
        }
        if (i < whole &&
            read_stream_line(line + "\n", widest).kind != stream_command_kind::sample) {
            ADD_FAILURE() << "an s= line the front end refuses: " << line;
        }
        samples.push_back(line);
    }
    return samples;
}

std::string sample_line_text(const stream_sample &sample) {
    std::string line;
    append_sample_line(&line, sample);
    line.pop_back(); // the newline
    return line;
}
