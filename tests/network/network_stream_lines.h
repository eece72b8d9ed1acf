#pragma once
// The sample lines the receivers' tests expect and compare, written by the stream writer
// and given without their newline (as the lines split from a program's output are); the
// lines of a receiver's output are split by the shared lines_of and sample_lines.
#include "device_record.h"
#include "program_run.h"
#include "stream_sample.h"
#include "stream_text.h"

#include <cstdint>
#include <string>
#include <vector>

// The s= line of what the virtual device took, without its newline.
std::string sample_line_text(const glintraven_virtual::sample_event &sample);

// Expected output, by the receivers' documented mapping, computed here: x, y from signed
// 16 bits onto 0..max rounding down; brightness (0..65535) into a (0..min(max,4095)) and
// b (0..min(max,65535)) rounded to nearest; c, d 1 while lit.
std::string expected_sample_line(int16_t x, int16_t y, uint32_t level16, uint32_t max = 4095);
