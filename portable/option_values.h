#pragma once
// Option values as the programs read them from their command lines: whole numbers in
// decimal only (a leading zero does not make octal, a 0x prefix is no number), real
// numbers, both within a range, and the one message form that names the option.
#include <cstdint>
#include <string>

namespace glintraven_options {

// A whole number of decimal digits only (no sign, no space, no prefix), lowest to highest
// inclusive. False, leaving *value alone, for anything else.
bool parse_whole(const char *text, uint64_t lowest, uint64_t highest, uint64_t *value);

// The same into a 32-bit field.
bool parse_whole(const char *text, uint32_t lowest, uint32_t highest, uint32_t *value);

// A finite real number in decimal notation ("1.5", "-2", "1e-4"), lowest to highest
// inclusive. False, leaving *value alone, for anything else (hexadecimal, inf, nan, text
// after the number).
bool parse_real(const char *text, double lowest, double highest, double *value);

// A flag's value: nullptr (the flag alone) or "true" gives true, "false" false. False,
// leaving *value alone, for anything else.
bool parse_flag_value(const char *text, bool *value);

// What a flag's value may be, for the message.
extern const char *const flag_value_text;

// What a whole or real option expects, for the message: "a whole number from 1 to 100",
// "a number from 0 to 1".
std::string whole_range_text(uint64_t lowest, uint64_t highest);
std::string real_range_text(double lowest, double highest);

// The one message of a bad option value:
// "PROGRAM: bad value for --NAME: VALUE (EXPECTED)", without the newline.
std::string bad_value_message(const char *program, const char *name, const char *value,
                              const std::string &expected);

} // namespace glintraven_options
