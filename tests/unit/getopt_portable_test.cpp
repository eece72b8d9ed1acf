/*
 * Runs the option parser over small argument vectors and compares each call's result, argument and
 * next index, along with what it prints on standard output. The parser keeps its place in global
 * variables, so a parse has to begin by setting `optind_portable` to 1 and `optreset_portable` to
 * 1. `parse_all` does this for the table of cases and calls until -1; the two tests at the end
 * drive the parser directly.
 */
#include "getopt_portable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// One call's outcome: the result, its argument (empty for none) and optind afterwards.
struct option_step {
    int result;
    std::string argument;
    // Stays on the current word until its last letter is used: in "-ls X" it is 1 after 'l' and 3
    // after 's' has taken "X".
    int next_index;
};

struct option_case {
    const char *name;
    std::vector<std::string> words; // after the program name
    // A letter followed by ':' takes an argument. A leading ':' turns a missing argument into the
    // result ':' and prints nothing.
    const char *optstring;
    std::vector<option_step> steps; // up to and including the -1
    std::string printed;            // what the parser wrote on standard output
};

// Takes the words by value because argv holds writable pointers into them; the copies last until
// the parse is over.
std::vector<option_step> parse_all(std::vector<std::string> words, const char *optstring) {
    std::vector<char *> argv;
    static char program[] = "prog";
    argv.push_back(program);
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    int argc = static_cast<int>(argv.size()) - 1;

    optind_portable = 1;
    optreset_portable = 1;
    opterr_portable = 1;
    std::vector<option_step> steps;
    // The bound ends the loop if the parser never returns -1; the number of steps then differs
    // from the table and the case fails.
    for (int guard = 0; guard < 20; ++guard) {
        int result = getopt_portable(argc, argv.data(), optstring);
        // The text is copied because it points into `words`, which is gone after the return.
        std::string argument = optarg_portable != nullptr && result != -1 && result != '?'
                                   ? std::string(optarg_portable)
                                   : std::string();
        steps.push_back({result, argument, optind_portable});
        if (result == -1) {
            break;
        }
        // Cleared so that an argument from an earlier option is not recorded for a later one that
        // takes none.
        optarg_portable = nullptr;
    }
    return steps;
}

const option_case option_cases[] = {
    {"grouped_letters_then_separate_argument",
     {"-ls", "X"},
     "hls:",
     {{'l', "", 1}, {'s', "X", 3}, {-1, "", 3}},
     ""},
    {"attached_argument", {"-sX"}, "hls:", {{'s', "X", 2}, {-1, "", 2}}, ""},
    {"argument_that_looks_like_an_option", {"-s", "-l"}, "hls:", {{'s', "-l", 3}, {-1, "", 3}}, ""},
    {"missing_argument",
     {"-s"},
     "hls:",
     {{'?', "", 2}, {-1, "", 2}},
     "option requires an argument -- s\n"},
    {"missing_argument_quiet", {"-s"}, ":hls:", {{':', "", 2}, {-1, "", 2}}, ""},
    {"unknown_letter", {"-q"}, "hls:", {{'?', "", 2}, {-1, "", 2}}, "illegal option -- q\n"},
    {"unknown_letter_inside_group",
     {"-lqh"},
     "hls:",
     {{'l', "", 1}, {'?', "", 1}, {'h', "", 2}, {-1, "", 2}},
     "illegal option -- q\n"},
    {"colon_is_never_an_option",
     {"-:"},
     "hls:",
     {{'?', "", 2}, {-1, "", 2}},
     "illegal option -- :\n"},
    {"double_dash_ends_options", {"--", "-l"}, "hls:", {{-1, "", 2}}, ""},
    {"long_looking_word_ends_options", {"--list", "-l"}, "hls:", {{-1, "", 2}}, ""},
    {"lone_dash_is_left_for_the_caller", {"-", "-l"}, "hls:", {{-1, "", 1}}, ""},
    {"first_non_option_stops_the_scan", {"file", "-l"}, "hls:", {{-1, "", 1}}, ""},
    {"options_then_operand", {"-h", "file", "-l"}, "hls:", {{'h', "", 2}, {-1, "", 2}}, ""},
    {"no_words", {}, "hls:", {{-1, "", 1}}, ""},
};

class getopt_portable_cases : public testing::TestWithParam<option_case> {};

TEST_P(getopt_portable_cases, parses) {
    const option_case &c = GetParam();
    testing::internal::CaptureStdout();
    std::vector<option_step> steps = parse_all(c.words, c.optstring);
    // The capture ends before the first ASSERT, since a failed one returns at once and would leave
    // standard output redirected.
    std::string printed = testing::internal::GetCapturedStdout();
    // The loop indexes both lists by the same `i`, so unequal sizes must stop the test here.
    ASSERT_EQ(steps.size(), c.steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].result, c.steps[i].result) << "call " << i;
        EXPECT_EQ(steps[i].argument, c.steps[i].argument) << "call " << i;
        EXPECT_EQ(steps[i].next_index, c.steps[i].next_index) << "call " << i;
    }
    EXPECT_EQ(printed, c.printed);
}

INSTANTIATE_TEST_SUITE_P(vectors, getopt_portable_cases, testing::ValuesIn(option_cases),
                         [](const testing::TestParamInfo<option_case> &case_info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must be unique within the suite.
                             return std::string(case_info.param.name);
                         });

TEST(getopt_portable, quiet_when_opterr_is_clear) {
    char program[] = "prog";
    char word[] = "-q";
    char *argv[] = {program, word, nullptr};
    optind_portable = 1;
    optreset_portable = 1;
    opterr_portable = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(getopt_portable(2, argv, "hls:"), '?');
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The rejected letter is still reported through `optopt_portable`, although nothing was
    // printed.
    EXPECT_EQ(optopt_portable, 'q');
    // The flag is global and outlives this test, so it is switched back on for whatever runs next.
    opterr_portable = 1;
}

TEST(getopt_portable, reset_restarts_in_the_middle_of_a_group) {
    char program[] = "prog";
    char first[] = "-lh";
    char second[] = "-sY";
    char *argv_first[] = {program, first, nullptr};
    char *argv_second[] = {program, second, nullptr};
    optind_portable = 1;
    optreset_portable = 1;
    ASSERT_EQ(getopt_portable(2, argv_first, "hls:"), 'l'); // stops inside "-lh"
    optind_portable = 1;
    // The first parse stopped with 'h' still unread. A parser that kept its place would return 'h'
    // here instead of the 's' of the second vector.
    optreset_portable = 1;
    ASSERT_EQ(getopt_portable(2, argv_second, "hls:"), 's');
    EXPECT_STREQ(optarg_portable, "Y");
    EXPECT_EQ(getopt_portable(2, argv_second, "hls:"), -1);
}
} // namespace
