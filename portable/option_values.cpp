#include "option_values.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace glintraven_options {

bool parse_whole(const char *text, uint64_t lowest, uint64_t highest, uint64_t *value) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    uint64_t parsed = 0;
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return false;
        }
        unsigned digit = static_cast<unsigned>(*c - '0');
        if (parsed > (UINT64_MAX - digit) / 10) {
            return false;
        }
        parsed = parsed * 10 + digit;
    }
    if (parsed < lowest || parsed > highest) {
        return false;
    }
    *value = parsed;
    return true;
}

bool parse_whole(const char *text, uint32_t lowest, uint32_t highest, uint32_t *value) {
    uint64_t parsed = 0;
    if (!parse_whole(text, uint64_t{lowest}, uint64_t{highest}, &parsed)) {
        return false;
    }
    *value = static_cast<uint32_t>(parsed);
    return true;
}

bool parse_real(const char *text, double lowest, double highest, double *value) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    // strtod also reads hexadecimal, infinity and nan, and skips leading space: only
    // the characters of a decimal number get that far.
    if (std::strspn(text, "0123456789+-.eE") != std::strlen(text)) {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    double parsed = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(parsed)) {
        return false;
    }
    if (parsed < lowest || parsed > highest) {
        return false;
    }
    *value = parsed;
    return true;
}

const char *const flag_value_text = "true or false";

bool parse_flag_value(const char *text, bool *value) {
    if (text == nullptr || std::strcmp(text, "true") == 0) {
        *value = true;
    } else if (std::strcmp(text, "false") == 0) {
        *value = false;
    } else {
        return false;
    }
    return true;
}

std::string whole_range_text(uint64_t lowest, uint64_t highest) {
    return "a whole number from " + std::to_string(lowest) + " to " + std::to_string(highest);
}

namespace {

// The shortest text that reads back as the number, in fixed or exponent notation
// whichever is shorter (100, not 1e+02; 1e-05, not 0.00001).
std::string shortest_text(double number) {
    char text[32];
    std::to_chars_result written = std::to_chars(text, text + sizeof text, number);
    return std::string(text, written.ptr);
}

} // namespace

std::string real_range_text(double lowest, double highest) {
    return "a number from " + shortest_text(lowest) + " to " + shortest_text(highest);
}

std::string bad_value_message(const char *program, const char *name, const char *value,
                              const std::string &expected) {
    std::string message = std::string(program) + ": bad value for --" + name + ": " + value;
    if (!expected.empty()) {
        message += " (" + expected + ")";
    }
    return message;
}

} // namespace glintraven_options
