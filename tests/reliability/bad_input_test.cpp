// Bad input on standard input, end to end on a virtual GlintRaven: the odd shapes the
// rules accept, \r\n line ends, NUL bytes, no newline at all, a stream that ends in the
// middle of a line, the longest line and lines of 100 MB. The program does what the
// command stream rules say, to the byte, and nothing worse: the stream ends at the first bad line
// and the shutdown is always whole. (The table of refused lines is the unit tests', one line of
// each kind of message runs end to end in tests/e2e/command_stream_test.cpp.)
#include "front_end_support.h"

#include <gtest/gtest.h>

using namespace glintraven_test;
using namespace std::chrono_literals;

namespace {
const std::string rate_line = "r=20000\n";
const std::string rate_set = "Setting ILDA rate worked: 20000 pps\n";
const std::string first_line_refused = "First command did not specify ilda rate. Quitting.\n";
const std::string bad_sample = "Received bad sample command\n";
const std::string unknown = "Unknown command received\n";
const std::string forty_digits = "1234567890123456789012345678901234567890";

// The device plays every sample the moment it takes it, so a flush ends at once.
device_config instant_device() {
    device_config config;
    config.playback = playback_mode::instant;
    return config;
}

struct input_case {
    const char *name;
    std::string input;
    std::string stream_out; // standard output between "===Running===" and "===Ending==="
    std::string err;        // standard error without libusb's log, exactly
    int status = 0;         // 1 when the stream ended on a line it rejected
};

void PrintTo(const input_case &c, std::ostream *os) {
    *os << c.name;
}

std::vector<input_case> input_cases() {
    const std::string nuls(4096, '\0');
    return {
        // Accepted shapes: what the letter's rule lets through.
        {"accepted_oddities",
         "r= +20000 pps\n"
         "e=" +
             forty_digits +
             "\n"
             "e=-1\n"
             "e=0\n"
             "s=1,2,3,4,1,1xyz\n"
             "s=" +
             std::string(36, '0') +
             "4095,0,0,0,0,1\n"
             "fill it up\n"
             "p=%s%n%x\n"
             "p=\n"
             "#\n",
         rate_set + "Flushing...\nFlush done\nPRINT: %s%n%x\nPRINT: \n",
         "Setting output output worked: 4294967295\nSetting output output worked: 4294967295\n"},
        {"rate_of_40_digits_with_leading_zeros", "r=" + std::string(35, '0') + "20000\n", rate_set,
         ""},
        // \r\n line ends: the \r is a trailing character, which every rule ignores.
        {"crlf_line_ends", "r=20000\r\ne=1\r\ns=1,2,3,4,1,1\r\nf\r\np=crlf\r\n#\r\n",
         rate_set + "Flushing...\nFlush done\nPRINT: crlf\r\n",
         "Setting output output worked: 1\n"},
        // NUL bytes: stored and counted like any character; printed texts end at one.
        {"only_nul_bytes", nuls, "", first_line_refused, 1},
        {"line_of_nul_bytes", rate_line + nuls + "\np=never\n", rate_set,
         unknown + "Error on line 1: ", 1},
        {"nul_inside_print", rate_line + std::string("p=ab\0cd\n", 8), rate_set + "PRINT: ab", ""},
        {"nul_after_numbers", std::string("r=20000\0\n", 9) + std::string("s=1,2,3,4,1,1\0\n", 15),
         rate_set, leftover_warning(1, 4096, 4096)},
        // No newline at all, and streams that end in the middle of a line.
        {"no_newline_at_all", "r=20000", rate_set, ""},
        // A line longer than 64 KiB is malformed, also a first one without a newline.
        {"no_newline_long_rate_line", "r=20000" + std::string(1 << 20, 'x'), "",
         "Received line longer than 65536 characters\nError on line 0: r=20000" +
             std::string(33, 'x') + "...\n" + first_line_refused,
         1},
        {"no_newline_comment", "# no newline", "", first_line_refused, 1},
        // The last line without its newline is a character short of a sample line; the
        // sample before it stays unsent.
        {"ends_inside_short_sample", rate_line + "s=0,0,0,0,0,0\ns=0,0,0,0,0,0", rate_set,
         bad_sample + error_on(2, "s=0,0,0,0,0,0") + leftover_warning(1, 4096, 4096), 1},
        {"ends_after_long_enough_sample", rate_line + "s=10,2,3,4,1,1", rate_set,
         leftover_warning(1, 4096, 4096)},
        {"ends_inside_print", rate_line + "p=hel", rate_set + "PRINT: hel", ""},
        {"ends_on_a_lone_flush_letter", rate_line + "f", rate_set,
         "Empty line encountered on line 1\n", 1},
    };
}

class bad_input : public testing::TestWithParam<input_case> {};

TEST_P(bad_input, does_what_the_stream_rules_say) {
    const input_case &c = GetParam();
    device_config config = instant_device();
    virtual_bus bus({config});
    run_result run = run_under(bus, {front_end()}, c.input, 30s);
    ASSERT_FALSE(run.status.timed_out);
    EXPECT_FALSE(run.status.signaled) << "killed by signal " << run.status.signal;
    EXPECT_EQ(run.status.code, c.status);
    EXPECT_EQ(run.out, setup_stdout(config) + c.stream_out + shutdown_stdout);
    EXPECT_EQ(without_libusb_log(run.err), c.err);
}

INSTANTIATE_TEST_SUITE_P(, bad_input, testing::ValuesIn(input_cases()),
                         [](const auto &case_info) { return std::string(case_info.param.name); });

// Lines of 100 MB: a comment is skipped whole, and a sample whose first field carries
// 100 MB of leading zeros is accepted and reaches the device with its values.
TEST(bad_input_long_lines, a_line_of_64_kib_is_read_whole_a_longer_one_ends_the_stream) {
    // 65536 characters with the newline: the longest line there is.
    const std::string longest_sample = "s=" + std::string(65536 - 13, '0') + ",1,2,3,1,0\n";
    constexpr size_t size = 100u << 20;
    std::string input =
        rate_line + longest_sample + "f\np=after\n#" + std::string(size, 'x') + "\n" + "p=never\n";
    device_config config = instant_device();
    virtual_bus bus({config});
    run_result run = run_under(bus, {front_end()}, input, 60s);
    ASSERT_FALSE(run.status.timed_out);
    EXPECT_EQ(run.status.shell_status(), 1);
    EXPECT_EQ(run.out, setup_stdout(config) + rate_set + "Flushing...\nFlush done\nPRINT: after\n" +
                           shutdown_stdout);
    EXPECT_EQ(without_libusb_log(run.err), "Received line longer than 65536 characters\n"
                                           "Error on line 4: #" +
                                               std::string(39, 'x') + "...\n");

    device_record record = bus.device(0).snapshot();
    ASSERT_EQ(record.samples.size(), 1u);
    const sample_event &sample = record.samples[0];
    EXPECT_EQ(sample.x, 0);
    EXPECT_EQ(sample.y, 1);
    EXPECT_EQ(sample.a, 2);
    EXPECT_EQ(sample.b, 3);
    EXPECT_EQ(sample.c, 1);
    EXPECT_EQ(sample.d, 0);
}
} // namespace
