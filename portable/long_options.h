#pragma once
// One declarative table of a program's long options (and their one-letter forms) that
// drives the parsing of its command line, its messages and its help text. Portable: it
// parses the words itself, without the platform's getopt_long.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace glintraven_options {

// Takes an option's value (nullptr for an option without one). Returns "" when it took
// it, else what the option expects ("a whole number from 1 to 100"), for the message.
using option_apply = std::function<std::string(const char *value)>;

struct long_option {
    std::string name;     // the long form without its dashes
    char letter;          // the one-letter form, 0 for none
    const char *argument; // the value's placeholder in the help, nullptr when it takes none
    std::string help;     // the help text; lines after the first go below it
    std::string section;  // the heading it is listed under; "" keeps the previous one
    option_apply apply;
    // The value may be left out (apply gets nullptr): given, it is attached, "--NAME=VALUE"
    // or "-LVALUE", and the next word is never taken. The help shows "[=ARGUMENT]".
    bool optional_value = false;
};

// What the words after the options may be.
enum class operands_rule {
    none,    // no operands: a word left over is an error
    allowed, // operands anywhere among the options
    command, // the first operand ends the options: it and every word after it are a command
};

struct parsed_command_line {
    // True: the program ends at once with `status`: 0 after the help on standard output,
    // error_status after a message (and the usage) on standard error.
    bool exit_now = false;
    int status = 0;
    std::vector<std::string> operands;
};

// Parses argv[1..argc-1] against the table. "--NAME VALUE", "--NAME=VALUE", "-L VALUE",
// "-LVALUE", "-L" for a flag, "--NAME" or "--NAME=VALUE" for an optional value; "--" ends
// the options, "-h" and "--help" print the help (through print_help) on standard output
// and end with status 0. A long name must be given whole. Errors (an
// unknown option, a missing or unwanted value, a value the option does not take, an
// operand where none is allowed) print one message and the usage on standard error and
// give error_status. The messages name the program `program`, or argv[0] when it is null
// (a program whose other messages use a fixed name gives that name).
parsed_command_line parse_long_options(int argc, char *const argv[],
                                       const std::vector<long_option> &table, operands_rule rule,
                                       const std::function<void(FILE *)> &print_help,
                                       int error_status, const char *program = nullptr);

// The option lines of the help: every section's heading and its options in table order,
// then "-h, --help".
void print_option_table(FILE *stream, const std::vector<long_option> &table);

// Appliers for the common kinds of value.
option_apply whole_into(uint32_t *field, uint32_t lowest, uint32_t highest);
option_apply whole_into(int *field, int lowest, int highest);
option_apply real_into(double *field, double lowest, double highest);
option_apply text_into(std::string *field);
option_apply flag_into(bool *field);
// For a row with an optional value: the flag alone or "=true" sets it, "=false" clears it.
option_apply flag_value_into(bool *field);

} // namespace glintraven_options
