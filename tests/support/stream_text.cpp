#include "stream_text.h"

#include "program_run.h"
#include "stream_writer.h"

std::vector<std::string> sample_lines(const std::string &text) {
    std::vector<std::string> samples;
    for (const std::string &line : lines_of(text)) {
        if (line.rfind("s=", 0) == 0) {
            samples.push_back(line);
        }
    }
    return samples;
}

std::string sample_line_text(const stream_sample &sample) {
    std::string line;
    append_sample_line(&line, sample);
    line.pop_back(); // the newline
    return line;
}
