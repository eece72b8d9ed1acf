// The option values and the declarative long-option table that the programs share.
#include "long_options.h"
#include "option_values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace glintraven_options;

TEST(OptionValues, WholeNumbersAreDecimalOnlyAndInRange) {
    struct whole_case {
        const char *text;
        uint64_t lowest, highest;
        bool valid;
        uint64_t value;
    };
    const whole_case cases[] = {
        {"010", 0, 100, true, 10}, // never octal
        {"0", 0, 100, true, 0},
        {"100", 0, 100, true, 100},
        {"101", 0, 100, false, 0},
        {"0", 1, 100, false, 0},
        {"0x10", 0, 100, false, 0},
        {"-1", 0, 100, false, 0},
        {"+1", 0, 100, false, 0},
        {" 1", 0, 100, false, 0},
        {"1 ", 0, 100, false, 0},
        {"1.0", 0, 100, false, 0},
        {"", 0, 100, false, 0},
        {"18446744073709551615", 0, UINT64_MAX, true, UINT64_MAX},
        {"18446744073709551616", 0, UINT64_MAX, false, 0},
    };
    for (const whole_case &c : cases) {
        uint64_t value = 7;
        EXPECT_EQ(parse_whole(c.text, c.lowest, c.highest, &value), c.valid) << c.text;
        EXPECT_EQ(value, c.valid ? c.value : 7) << c.text;
    }
    uint32_t narrow = 0;
    EXPECT_FALSE(parse_whole("4294967296", 0u, UINT32_MAX, &narrow));
    EXPECT_TRUE(parse_whole("4294967295", 0u, UINT32_MAX, &narrow));
    EXPECT_EQ(narrow, UINT32_MAX);
}

TEST(OptionValues, RealNumbersAreFiniteDecimalsInRange) {
    struct real_case {
        const char *text;
        bool valid;
        double value;
    };
    const real_case cases[] = {
        {"0.5", true, 0.5},  {"-2", true, -2},    {"1e-4", true, 1e-4}, {"10", true, 10},
        {"10.5", false, 0},  {"0x1p3", false, 0}, {"inf", false, 0},    {"nan", false, 0},
        {"1e999", false, 0}, {"", false, 0},      {" 1", false, 0},     {"1,5", false, 0},
        {"1.5x", false, 0},
    };
    for (const real_case &c : cases) {
        double value = 99;
        EXPECT_EQ(parse_real(c.text, -10, 10, &value), c.valid) << c.text;
        EXPECT_EQ(value, c.valid ? c.value : 99) << c.text;
    }
}

TEST(OptionValues, TheMessageNamesTheOptionTheValueAndTheRange) {
    EXPECT_EQ(bad_value_message("prog", "rate", "010x", whole_range_text(1, 100000)),
              "prog: bad value for --rate: 010x (a whole number from 1 to 100000)");
    EXPECT_EQ(real_range_text(0, 0.25), "a number from 0 to 0.25");
    EXPECT_EQ(real_range_text(0.01, 100), "a number from 0.01 to 100");
    EXPECT_EQ(real_range_text(1e-5, 1e9), "a number from 1e-05 to 1e+09");
}

// A table as a program has it, and the words it is given.
struct parsed_values {
    uint32_t rate = 30000;
    double gain = 1;
    bool quiet = false;
    std::string name;
    bool blank = false;
    uint32_t level = 0; // 0: not given; 5 when given without a value
};

std::vector<long_option> table_for(parsed_values &v) {
    return {
        {"rate", 'r', "PPS", "points per second (30000)", "Output", whole_into(&v.rate, 1, 100000)},
        {"gain", 0, "G", "gain\nfrom 0 to 2", "", real_into(&v.gain, 0, 2)},
        {"quiet", 'q', nullptr, "say nothing", "Run", flag_into(&v.quiet)},
        {"name", 'n', "TEXT", "a name", "", text_into(&v.name)},
        {"blank", 'b', nullptr, "go dark", "", flag_value_into(&v.blank), true},
        {"level", 0, "N", "a level (5 when N is left out)", "",
         [&v](const char *value) -> std::string {
             if (value == nullptr) {
                 v.level = 5;
                 return "";
             }
             return parse_whole(value, 1, 9, &v.level) ? "" : whole_range_text(1, 9);
         },
         true},
    };
}

struct run_result {
    parsed_command_line parsed;
    parsed_values values;
    std::string err;
    std::string out;
};

run_result run(std::vector<std::string> words, operands_rule rule = operands_rule::allowed) {
    run_result r;
    std::vector<char *> argv;
    std::string program = "prog";
    argv.push_back(program.data());
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    std::vector<long_option> table = table_for(r.values);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    r.parsed = parse_long_options(
        static_cast<int>(argv.size()), argv.data(), table, rule,
        [&](FILE *stream) { print_option_table(stream, table); }, 2);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

TEST(LongOptions, EveryFormOfAnOptionSetsItsValue) {
    const std::vector<std::vector<std::string>> forms = {
        {"--rate", "45000"}, {"--rate=45000"}, {"-r", "45000"}, {"-r45000"}};
    for (const auto &words : forms) {
        run_result r = run(words);
        EXPECT_FALSE(r.parsed.exit_now) << words[0];
        EXPECT_EQ(r.values.rate, 45000u) << words[0];
        EXPECT_EQ(r.err, "");
    }
    run_result r = run({"-q", "--gain", "-0", "--name", "-x", "in.ild", "--", "--rate"});
    EXPECT_FALSE(r.parsed.exit_now);
    EXPECT_TRUE(r.values.quiet);
    EXPECT_EQ(r.values.name, "-x"); // a value may begin with a dash
    EXPECT_EQ(r.parsed.operands, (std::vector<std::string>{"in.ild", "--rate"}));
}

TEST(LongOptions, ErrorsGiveOneMessageTheUsageAndTheStatus) {
    struct error_case {
        std::vector<std::string> words;
        const char *message;
    };
    const error_case cases[] = {
        {{"--rat", "1"}, "prog: unknown option --rat\n"}, // no abbreviations
        {{"-x"}, "prog: unknown option -x\n"},
        {{"--rate"}, "prog: --rate needs a value (PPS)\n"},
        {{"--quiet=1"}, "prog: --quiet takes no value\n"},
        {{"--rate", "010x"},
         "prog: bad value for --rate: 010x (a whole number from 1 to 100000)\n"},
        {{"-r0"}, "prog: bad value for --rate: 0 (a whole number from 1 to 100000)\n"},
        {{"--gain", "3"}, "prog: bad value for --gain: 3 (a number from 0 to 2)\n"},
    };
    for (const error_case &c : cases) {
        run_result r = run(c.words);
        EXPECT_TRUE(r.parsed.exit_now) << c.message;
        EXPECT_EQ(r.parsed.status, 2) << c.message;
        EXPECT_EQ(r.err.substr(0, std::strlen(c.message)), c.message);
        bool usage_follows = std::string(c.message).find("bad value") == std::string::npos;
        EXPECT_EQ(r.err.find("--rate PPS") != std::string::npos, usage_follows) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(LongOptions, AnOptionalValueIsTakenOnlyAttached) {
    struct optional_case {
        std::vector<std::string> words;
        bool blank;
        uint32_t level;
        std::vector<std::string> operands;
    };
    const optional_case cases[] = {
        {{"--blank"}, true, 0, {}},
        {{"--blank=true"}, true, 0, {}},
        {{"--blank=true", "--blank=false"}, false, 0, {}}, // the last one holds
        {{"-b"}, true, 0, {}},
        {{"-bfalse"}, false, 0, {}},
        {{"--blank", "false"}, true, 0, {"false"}}, // the next word is never the value
        {{"--level"}, false, 5, {}},
        {{"--level=7", "-q"}, false, 7, {}},
        {{"--level", "7"}, false, 5, {"7"}},
    };
    for (const optional_case &c : cases) {
        run_result r = run(c.words);
        EXPECT_FALSE(r.parsed.exit_now) << c.words[0] << r.err;
        EXPECT_EQ(r.values.blank, c.blank) << c.words[0];
        EXPECT_EQ(r.values.level, c.level) << c.words[0];
        EXPECT_EQ(r.parsed.operands, c.operands) << c.words[0];
    }
    const std::pair<std::vector<std::string>, const char *> refused[] = {
        {{"--blank=yes"}, "prog: bad value for --blank: yes (true or false)\n"},
        {{"--blank="}, "prog: bad value for --blank:  (true or false)\n"},
        {{"-b1"}, "prog: bad value for --blank: 1 (true or false)\n"},
        {{"--level=0"}, "prog: bad value for --level: 0 (a whole number from 1 to 9)\n"},
    };
    for (const auto &[words, message] : refused) {
        run_result r = run(words);
        EXPECT_TRUE(r.parsed.exit_now) << message;
        EXPECT_EQ(r.parsed.status, 2) << message;
        EXPECT_EQ(r.err, message);
    }
}

TEST(LongOptions, OperandRules) {
    run_result none = run({"file"}, operands_rule::none);
    EXPECT_EQ(none.parsed.status, 2);
    EXPECT_EQ(none.err.substr(0, 31), "prog: unexpected argument: file");

    // A command: its own options are not ours.
    run_result command = run({"-q", "sh", "-c", "--rate 1"}, operands_rule::command);
    EXPECT_FALSE(command.parsed.exit_now);
    EXPECT_EQ(command.parsed.operands, (std::vector<std::string>{"sh", "-c", "--rate 1"}));
    EXPECT_EQ(command.values.rate, 30000u);

    run_result dash = run({"-"}, operands_rule::allowed); // standard input
    EXPECT_EQ(dash.parsed.operands, (std::vector<std::string>{"-"}));
}

TEST(LongOptions, AFixedProgramNameNamesTheMessages) {
    parsed_values values;
    std::vector<long_option> table = table_for(values);
    std::string path = "/usr/local/bin/prog";
    std::string word = "--rate=0";
    char *argv[] = {path.data(), word.data()};
    testing::internal::CaptureStderr();
    parsed_command_line parsed = parse_long_options(
        2, argv, table, operands_rule::none, [](FILE *) {}, 2, "glintraven_x");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(parsed.status, 2);
    EXPECT_EQ(err, "glintraven_x: bad value for --rate: 0 (a whole number from 1 to 100000)\n");
}

TEST(LongOptions, HelpIsTheTableOnStandardOutput) {
    for (const char *word : {"-h", "--help"}) {
        run_result r = run({"--rate", "5", word, "--bogus"});
        EXPECT_TRUE(r.parsed.exit_now);
        EXPECT_EQ(r.parsed.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "Output:\n"
                         "  -r, --rate PPS          points per second (30000)\n"
                         "      --gain G            gain\n"
                         "                          from 0 to 2\n"
                         "Run:\n"
                         "  -q, --quiet             say nothing\n"
                         "  -n, --name TEXT         a name\n"
                         "  -b, --blank             go dark\n"
                         "      --level[=N]         a level (5 when N is left out)\n"
                         "  -h, --help              print this help\n");
    }
}

} // namespace
