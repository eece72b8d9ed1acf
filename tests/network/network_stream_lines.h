#pragma once
// The sample lines the receivers' tests expect and compare, written by the stream writer
// and given without their newline (as the lines split from a program's output are), and
// the lines of a receiver's output.
#include "device_record.h"
#include "stream_sample.h"

#include <cstdint>
#include <string>
#include <vector>

// The s= line of `sample`, without its newline.
std::string sample_line_text(const stream_sample &sample);

// The s= line of what the virtual device took, without its newline.
std::string sample_line_text(const glintraven_virtual::sample_event &sample);

// Expected output, by the receivers' documented mapping, computed here: x, y from signed
// 16 bits onto 0..max rounding down; brightness (0..65535) into a (0..min(max,4095)) and
// b (0..min(max,65535)) rounded to nearest; c, d 1 while lit.
std::string expected_sample_line(int16_t x, int16_t y, uint32_t level16, uint32_t max = 4095);

// The lines of text (without newlines).
std::vector<std::string> lines_of_text(const std::string &text);

// The s= lines of text, in order (without newlines).
std::vector<std::string> sample_lines(const std::string &text);
