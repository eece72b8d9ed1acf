#include "played_samples.h"

#include "program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <sstream>

using namespace glintraven_stream;

std::vector<std::string> table_cells(const std::string &row) {
    // Every comma ends a cell, so empty cells at the end of the row count too.
    std::vector<std::string> cells(1);
    for (const char c : row) {
        if (c == ',') {
            cells.emplace_back();
        } else {
            cells.back() += c;
        }
    }
    return cells;
}

namespace {
bool number_of(const std::string &field, uint32_t *value) {
    const char *end = field.data() + field.size();
    const std::from_chars_result read = std::from_chars(field.data(), end, *value);
    return !field.empty() && read.ec == std::errc() && read.ptr == end;
}
} // namespace

std::vector<played_sample> read_played_samples(const std::string &table_path) {
    std::vector<played_sample> played;
    const std::vector<std::string> rows = lines_of(read_file_bytes(table_path));
    if (rows.empty()) {
        ADD_FAILURE() << "no samples table in " << table_path;
        return played;
    }
    const std::vector<std::string> header = table_cells(rows[0]);
    const char *names[] = {"x", "y", "a", "b", "c", "d", "output_enabled"};
    size_t columns[7];
    for (size_t i = 0; i < 7; ++i) {
        columns[i] =
            static_cast<size_t>(std::find(header.begin(), header.end(), names[i]) - header.begin());
        if (columns[i] == header.size()) {
            ADD_FAILURE() << "no column " << names[i] << " in " << rows[0];
            return played;
        }
    }
    for (size_t r = 1; r < rows.size(); ++r) {
        const std::vector<std::string> fields = table_cells(rows[r]);
        uint32_t values[7];
        bool whole = fields.size() >= header.size();
        for (size_t i = 0; whole && i < 7; ++i) {
            whole = number_of(fields[columns[i]], &values[i]);
        }
        if (!whole) {
            ADD_FAILURE() << "bad row " << r << ": " << rows[r];
            continue;
        }
        played.push_back(
            {{values[0], values[1], values[2], values[3], values[4], values[5]}, values[6] == 1});
    }
    return played;
}
