#pragma once
// Sample lines as the tests compare them: split from a program's output, or written by the
// stream writer, without their newline.
#include "stream_sample.h"

#include <string>
#include <vector>

// The s= lines of `text`, in order, each without its newline. Each whole one must be a
// sample line the stream reader accepts (for the widest converter); one it refuses fails
// the test.
std::vector<std::string> sample_lines(const std::string &text);

// The s= line of `sample` as the stream writer writes it, without its newline.
std::string sample_line_text(const glintraven_stream::stream_sample &sample);
