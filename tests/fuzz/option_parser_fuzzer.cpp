// Fuzz target: getopt_portable on arbitrary argument vectors.
//
// The input is split on NUL bytes into words. The first word is the option string
// ("hls:", the front end's, when it is empty); the others follow the program name as
// the argument vector. Each input is parsed to the end of its options and checked:
// every result is one the parser may give, optind_portable stays inside the vector,
// an option argument lies inside a word of the vector, the parse ends, and it stops on
// a word that is not an option. The same words then go through the long-option table
// the other programs use, which must end with a status it may give, take an operand only
// from the words, and leave the values it sets within their ranges.
#include "fuzz_check.h"
#include "getopt_portable.h"
#include "long_options.h"
#include "stdout_silenced.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {
char program_name[] = "glintraven_stdin";
const char front_end_options[] = "hls:";

bool inside_a_word(const char *pointer, const std::vector<char *> &argv, int argc) {
    for (size_t i = 0; i < static_cast<size_t>(argc); ++i) {
        if (pointer >= argv[i] && pointer <= argv[i] + std::strlen(argv[i])) {
            return true;
        }
    }
    return false;
}

bool takes_argument(const char *optstring, int letter) {
    const char *found = std::strchr(optstring, letter);
    return found != nullptr && found[1] == ':';
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');

    const char *optstring = text.data();
    std::vector<char *> argv{program_name};
    size_t characters = 0;
    for (size_t i = std::strlen(optstring) + 1; i < text.size(); i += std::strlen(&text[i]) + 1) {
        argv.push_back(&text[i]);
        characters += std::strlen(&text[i]);
    }
    if (*optstring == '\0') {
        optstring = front_end_options;
    }
    int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);

    stdout_silenced silenced;
    optind_portable = 1;
    optreset_portable = 1;
    opterr_portable = 1;

    // Each call consumes a character or a word, so the parse must end within this.
    size_t calls_left = characters + static_cast<size_t>(argc) + 1;
    int result;
    while ((result = getopt_portable(argc, argv.data(), optstring)) != -1) {
        FUZZ_CHECK(calls_left-- > 0);
        FUZZ_CHECK(optind_portable >= 1 && optind_portable <= argc);
        if (result == ':') {
            FUZZ_CHECK(optstring[0] == ':');
        } else if (result != '?') {
            FUZZ_CHECK(result != ':' && std::strchr(optstring, result) != nullptr);
            if (takes_argument(optstring, result)) {
                FUZZ_CHECK(optarg_portable != nullptr);
                FUZZ_CHECK(inside_a_word(optarg_portable, argv, argc));
            } else {
                FUZZ_CHECK(optarg_portable == nullptr);
            }
        }
    }
    FUZZ_CHECK(optind_portable >= 1 && optind_portable <= argc);
    if (optind_portable < argc) {
        // The options end at a word without a dash, at a dash that is not the word's
        // first character (a lone dash, or one met inside a group of letters), or after
        // a word beginning with two dashes.
        const char *word = argv[static_cast<size_t>(optind_portable)];
        const char *previous = argv[static_cast<size_t>(optind_portable) - 1];
        FUZZ_CHECK(word[0] != '-' || word[1] == '\0' || std::strchr(word + 1, '-') != nullptr ||
                   (optind_portable > 1 && std::strncmp(previous, "--", 2) == 0));
    }

    uint32_t count = 1;
    double gain = 0.5;
    bool flag = false;
    bool switch_value = false;
    std::string text_value;
    const std::vector<glintraven_options::long_option> table = {
        {"count", 'n', "N", "", "", glintraven_options::whole_into(&count, 1, 1000)},
        {"gain", 0, "G", "", "", glintraven_options::real_into(&gain, -1, 1)},
        {"flag", 'f', nullptr, "", "", glintraven_options::flag_into(&flag)},
        {"text", 't', "TEXT", "", "", glintraven_options::text_into(&text_value)},
        {"switch", 's', nullptr, "", "", glintraven_options::flag_value_into(&switch_value), true},
    };
    for (auto rule :
         {glintraven_options::operands_rule::none, glintraven_options::operands_rule::allowed,
          glintraven_options::operands_rule::command}) {
        glintraven_options::parsed_command_line parsed = glintraven_options::parse_long_options(
            argc, argv.data(), table, rule, [](FILE *) {}, 2);
        FUZZ_CHECK(parsed.status == 0 || (parsed.exit_now && parsed.status == 2));
        FUZZ_CHECK(!parsed.exit_now || parsed.operands.empty());
        FUZZ_CHECK(parsed.operands.size() < static_cast<size_t>(argc));
        FUZZ_CHECK(rule != glintraven_options::operands_rule::none || parsed.operands.empty());
        FUZZ_CHECK(count >= 1 && count <= 1000 && gain >= -1 && gain <= 1);
        for (const std::string &operand : parsed.operands) {
            bool found = false;
            for (int i = 1; i < argc; ++i) {
                found = found || operand == argv[static_cast<size_t>(i)];
            }
            FUZZ_CHECK(found);
        }
    }
    return 0;
}
