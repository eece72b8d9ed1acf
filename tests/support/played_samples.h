#pragma once
// What glintraven_virtual wrote about a run, read back by the tests: the table of the
// samples played (--samples).
#include "stream_sample.h"

#include <string>
#include <vector>

struct played_sample {
    glintraven_stream::stream_sample sample;
    bool enabled; // the output was enabled when it played
};

// The cells of one row of such a table, empty ones included (the shape figures' cells are
// empty until something is judged).
std::vector<std::string> table_cells(const std::string &row);

// The samples in the table `table_path` (a header line naming the columns, then one row per
// sample played, in order). A row that lacks a column or holds something other than a
// number in one is a test failure and left out.
std::vector<played_sample> read_played_samples(const std::string &table_path);
