// The interpreter's paths that fail or finish before any device call: the one table of
// lines it refuses (or prints) with their messages; the end-to-end tests run one line of
// each kind of message through the whole program.
#include "command_stream.h"
#include "test_frontend_state.h"

#include <gtest/gtest.h>

#include <string>

namespace {
struct line_outcome {
    bool accepted;
    std::string out;
    std::string err;
};

line_outcome run_line(const std::string &line) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool accepted = process_line(line.c_str(), static_cast<uint32_t>(line.size()));
    std::fflush(stdout);
    line_outcome outcome{accepted, testing::internal::GetCapturedStdout(),
                         testing::internal::GetCapturedStderr()};
    return outcome;
}

class command_stream : public testing::Test {
  protected:
    void SetUp() override { reset_frontend_state(); }
};

struct line_case {
    const char *line;
    bool accepted;
    const char *out;
    const char *err; // the handler's message, then "Error on line 0: " and the line
};

const line_case line_cases[] = {
    {"# comment\n", true, "", ""},
    {"#\n", true, "", ""},
    {"p=hello\n", true, "PRINT: hello\n", ""},
    {"p=%s%n%x\n", true, "PRINT: %s%n%x\n", ""}, // text is data, never a format
    {"p=\n", true, "PRINT: \n", ""},
    {"p\n", false, "", "Error on line 0: p\n"},
    {"px\n", false, "", "Error on line 0: px\n"},
    {"x=1\n", false, "", "Unknown command received\nError on line 0: x=1\n"},
    {"S=1,2,3,4,1,1\n", false, "", "Unknown command received\nError on line 0: S=1,2,3,4,1,1\n"},
    {"s=1\n", false, "", "Received bad sample command\nError on line 0: s=1\n"},
    {"r=0\n", false, "", "Received ilda rate outside acceptable range\nError on line 0: r=0\n"},
    {"r=30001\n", false, "",
     "Received ilda rate outside acceptable range\nError on line 0: r=30001\n"},
    {"r=-5\n", false, "", "Received ilda rate outside acceptable range\nError on line 0: r=-5\n"},
    {"r=4294987296\n", false, "", // 2^32 + 20000 must not wrap to 20000
     "Received ilda rate outside acceptable range\nError on line 0: r=4294987296\n"},
    {"r=99999999999999999999999999999999999999\n", false, "",
     "Received ilda rate outside acceptable range\n"
     "Error on line 0: r=99999999999999999999999999999999999999\n"},
    {"r=\n", false, "", "Received malformated ilda rate command\nError on line 0: r=\n"},
    {"r=x\n", false, "", "Received malformated ilda rate command\nError on line 0: r=x\n"},
    {"r 5\n", false, "", "Received malformated ilda rate command\nError on line 0: r 5\n"},
    {"r\n", false, "", "Received malformated ilda rate command\nError on line 0: r\n"},
    {"rate=20000\n", false, "",
     "Received malformated ilda rate command\nError on line 0: rate=20000\n"},
    {"r=fast\n", false, "", "Received malformated ilda rate command\nError on line 0: r=fast\n"},
    {"r=+-5\n", false, "", "Received malformated ilda rate command\nError on line 0: r=+-5\n"},
    {"r=-20000\n", false, "",
     "Received ilda rate outside acceptable range\nError on line 0: r=-20000\n"},
    {"r=1234567890123456789012345678901234567890\n", false, "",
     "Received ilda rate outside acceptable range\n"
     "Error on line 0: r=1234567890123456789012345678901234567890\n"},
    {"e=\n", false, "", "Received malfored enable command\nError on line 0: e=\n"},
    {"e\n", false, "", "Received malfored enable command\nError on line 0: e\n"},
    {"e=on\n", false, "", "Received malfored enable command\nError on line 0: e=on\n"},
    {"s\n", false, "", "Received bad sample command\nError on line 0: s\n"},
    {"pX\n", false, "", "Error on line 0: pX\n"},
    {" r=20000\n", false, "", "Unknown command received\nError on line 0:  r=20000\n"},
    {"\r\n", false, "", "Unknown command received\nError on line 0: \r\n"},
};

TEST_F(command_stream, lines_without_device_calls) {
    for (const line_case &c : line_cases) {
        reset_frontend_state();
        line_outcome outcome = run_line(c.line);
        EXPECT_EQ(outcome.accepted, c.accepted) << c.line;
        EXPECT_EQ(outcome.out, c.out) << c.line;
        EXPECT_EQ(outcome.err, c.err) << c.line;
        EXPECT_EQ(line_number, 1u) << c.line;
    }
}

TEST_F(command_stream, empty_line_is_reported_alone_and_not_counted) {
    line_number = 7;
    for (const char *line : {"\n", ""}) {
        line_outcome outcome = run_line(line);
        EXPECT_FALSE(outcome.accepted);
        EXPECT_EQ(outcome.err, "Empty line encountered on line 7\n");
        EXPECT_EQ(line_number, 7u);
    }
}

TEST_F(command_stream, failures_report_the_line_under_its_number) {
    line_number = 41;
    EXPECT_TRUE(run_line("# ok\n").accepted);
    line_outcome outcome = run_line("q\n");
    EXPECT_EQ(outcome.err, "Unknown command received\nError on line 42: q\n");
    EXPECT_EQ(line_number, 43u);
}

TEST_F(command_stream, rate_out_of_range_leaves_the_rate_untouched) {
    glintraven_ilda_rate = 20000;
    run_line("r=30001\n");
    EXPECT_EQ(glintraven_ilda_rate, 20000u);
}

TEST_F(command_stream, print_of_the_last_line_without_newline) {
    line_outcome outcome = run_line("p=end");
    EXPECT_TRUE(outcome.accepted);
    EXPECT_EQ(outcome.out, "PRINT: end");
}
} // namespace
