#include "long_options.h"

#include "option_values.h"

#include <cstring>

namespace glintraven_options {

namespace {

const long_option *find_long(const std::vector<long_option> &table, const std::string &name) {
    for (const long_option &option : table) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

const long_option *find_letter(const std::vector<long_option> &table, char letter) {
    for (const long_option &option : table) {
        if (option.letter != 0 && option.letter == letter) {
            return &option;
        }
    }
    return nullptr;
}

} // namespace

parsed_command_line parse_long_options(int argc, char *const argv[],
                                       const std::vector<long_option> &table, operands_rule rule,
                                       const std::function<void(FILE *)> &print_help,
                                       int error_status, const char *program) {
    parsed_command_line result;
    if (program == nullptr) {
        program = argc > 0 && argv[0] != nullptr ? argv[0] : "glintraven";
    }
    auto fail = [&](const std::string &message) {
        std::fprintf(stderr, "%s\n", message.c_str());
        print_help(stderr);
        result.exit_now = true;
        result.status = error_status;
        result.operands.clear();
        return result;
    };
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const char *word = argv[i];
        bool is_option = !options_ended && word[0] == '-' && word[1] != '\0';
        if (!is_option) {
            if (rule == operands_rule::none) {
                return fail(std::string(program) + ": unexpected argument: " + word);
            }
            result.operands.emplace_back(word);
            if (rule == operands_rule::command) {
                for (int rest = i + 1; rest < argc; ++rest) {
                    result.operands.emplace_back(argv[rest]);
                }
                return result;
            }
            continue;
        }
        if (std::strcmp(word, "--") == 0) {
            options_ended = true;
            continue;
        }
        if (std::strcmp(word, "-h") == 0 || std::strcmp(word, "--help") == 0) {
            print_help(stdout);
            result.exit_now = true;
            result.status = 0;
            result.operands.clear();
            return result;
        }
        const long_option *option = nullptr;
        std::string shown; // the option as the messages name it
        const char *value = nullptr;
        bool value_attached = false;
        if (word[1] == '-') {
            std::string name = word + 2;
            size_t equals = name.find('=');
            if (equals != std::string::npos) {
                value = word + 2 + equals + 1;
                value_attached = true;
                name.resize(equals);
            }
            option = find_long(table, name);
            shown = "--" + name;
        } else {
            option = find_letter(table, word[1]);
            shown = std::string("-") + word[1];
            if (word[2] != '\0') {
                value = word + 2;
                value_attached = true;
            }
        }
        if (option == nullptr) {
            return fail(std::string(program) + ": unknown option " + shown);
        }
        if (option->optional_value) {
            // only an attached value: the next word is an operand or an option of its own
        } else if (option->argument == nullptr) {
            if (value_attached) {
                return fail(std::string(program) + ": " + shown + " takes no value");
            }
        } else if (!value_attached) {
            if (i + 1 >= argc) {
                return fail(std::string(program) + ": " + shown + " needs a value (" +
                            option->argument + ")");
            }
            value = argv[++i];
        }
        std::string expected = option->apply(value);
        if (!expected.empty()) {
            std::fprintf(stderr, "%s\n",
                         bad_value_message(program, option->name.c_str(),
                                           value != nullptr ? value : "", expected)
                             .c_str());
            result.exit_now = true;
            result.status = error_status;
            result.operands.clear();
            return result;
        }
    }
    return result;
}

void print_option_table(FILE *stream, const std::vector<long_option> &table) {
    constexpr size_t help_column = 26;
    auto print_line = [&](std::string text, const std::string &help) {
        if (text.size() + 1 > help_column) {
            text += "\n";
            text.append(help_column, ' ');
        } else {
            text.append(help_column - text.size(), ' ');
        }
        for (char c : help) {
            text += c;
            if (c == '\n') {
                text.append(help_column, ' ');
            }
        }
        std::fprintf(stream, "%s\n", text.c_str());
    };
    std::string section;
    for (const long_option &option : table) {
        if (!option.section.empty() && option.section != section) {
            section = option.section;
            std::fprintf(stream, "%s:\n", section.c_str());
        }
        std::string text = "  ";
        text += option.letter != 0 ? std::string("-") + option.letter + ", " : "    ";
        text += "--" + option.name;
        if (option.argument != nullptr) {
            text += option.optional_value ? std::string("[=") + option.argument + "]"
                                          : std::string(" ") + option.argument;
        }
        print_line(text, option.help);
    }
    print_line("  -h, --help", "print this help");
}

option_apply whole_into(uint32_t *field, uint32_t lowest, uint32_t highest) {
    return [=](const char *value) -> std::string {
        return parse_whole(value, lowest, highest, field) ? "" : whole_range_text(lowest, highest);
    };
}

option_apply whole_into(int *field, int lowest, int highest) {
    return [=](const char *value) -> std::string {
        uint64_t parsed = 0;
        uint64_t low = lowest < 0 ? 0 : static_cast<uint64_t>(lowest);
        uint64_t high = highest < 0 ? 0 : static_cast<uint64_t>(highest);
        if (!parse_whole(value, low, high, &parsed)) {
            return whole_range_text(low, high);
        }
        *field = static_cast<int>(parsed);
        return "";
    };
}

option_apply real_into(double *field, double lowest, double highest) {
    return [=](const char *value) -> std::string {
        return parse_real(value, lowest, highest, field) ? "" : real_range_text(lowest, highest);
    };
}

option_apply text_into(std::string *field) {
    return [=](const char *value) -> std::string {
        *field = value;
        return "";
    };
}

option_apply flag_into(bool *field) {
    return [=](const char *) -> std::string {
        *field = true;
        return "";
    };
}

option_apply flag_value_into(bool *field) {
    return [=](const char *value) -> std::string {
        return parse_flag_value(value, field) ? "" : flag_value_text;
    };
}

} // namespace glintraven_options
