#include "stream_reader.h"

namespace glintraven_stream {

namespace {
bool is_scanf_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
} // namespace

bool scan_prefixed_unsigned(const char *line, uint32_t length, char letter, uint32_t *value) {
    if (length < 2 || line[0] != letter || line[1] != '=') {
        return false;
    }
    uint32_t position = 2;
    while (position < length && is_scanf_space(line[position])) {
        ++position;
    }
    bool negative = false;
    if (position < length && (line[position] == '+' || line[position] == '-')) {
        negative = line[position] == '-';
        ++position;
    }
    uint32_t start = position;
    uint64_t magnitude = 0;
    while (position < length && static_cast<unsigned char>(line[position] - '0') < 10) {
        if (magnitude <= UINT32_MAX) {
            magnitude = magnitude * 10 + static_cast<uint64_t>(line[position] - '0');
        }
        ++position;
    }
    if (position == start) {
        return false;
    }
    if (magnitude > UINT32_MAX || (negative && magnitude != 0)) {
        *value = UINT32_MAX;
    } else {
        *value = static_cast<uint32_t>(magnitude);
    }
    return true;
}

} // namespace glintraven_stream
