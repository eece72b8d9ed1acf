// Bad input on standard input, end to end on a virtual GlintRaven: malformed lines of
// every command letter, 40-digit and negative numbers, \r\n line ends, NUL bytes, no
// newline at all, a stream that ends in the middle of a line and lines of 100 MB. The
// program does what the command stream rules say, to the byte, and nothing worse: the
// stream ends at the first bad line and the shutdown is always whole.
#include "front_end_run.h"

#include <gtest/gtest.h>

using namespace reliability;
using namespace std::chrono_literals;

namespace {
const std::string rate_line = "r=20000\n";
const std::string rate_set = "Setting ILDA rate worked: 20000 pps\n";
const std::string first_line_refused = "First command did not specify ilda rate. Quitting.\n";
const std::string bad_sample = "Received bad sample command\n";
const std::string bad_rate = "Received malformated ilda rate command\n";
const std::string rate_out_of_range = "Received ilda rate outside acceptable range\n";
const std::string bad_enable = "Received malfored enable command\n";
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

std::string error_on(int line, const std::string &text) {
    return "Error on line " + std::to_string(line) + ": " + text;
}

// The line `text` after a good rate line: it fails with `message` as line 1.
input_case failing_line(const char *name, const std::string &text, const std::string &message) {
    return {name, rate_line + text + "p=never\n", rate_set, message + error_on(1, text), 1};
}

std::vector<input_case> input_cases() {
    const std::string nuls(4096, '\0');
    return {
        // Malformed shapes, letter by letter. Each ends the stream; what follows is
        // never read.
        failing_line("rate_letter_alone", "r\n", bad_rate),
        failing_line("rate_without_number", "r=\n", bad_rate),
        failing_line("rate_without_equals", "rate=20000\n", bad_rate),
        failing_line("rate_not_a_number", "r=fast\n", bad_rate),
        failing_line("rate_two_signs", "r=+-5\n", bad_rate),
        failing_line("rate_zero", "r=0\n", rate_out_of_range),
        failing_line("rate_above_maximum", "r=30001\n", rate_out_of_range),
        failing_line("rate_of_40_digits", "r=" + forty_digits + "\n", rate_out_of_range),
        failing_line("rate_negative", "r=-20000\n", rate_out_of_range),
        failing_line("enable_letter_alone", "e\n", bad_enable),
        failing_line("enable_without_number", "e=\n", bad_enable),
        failing_line("enable_not_a_number", "e=on\n", bad_enable),
        failing_line("sample_letter_alone", "s\n", bad_sample),
        failing_line("sample_five_fields", "s=1,2,3,4,1\n", bad_sample),
        failing_line("sample_empty_field", "s=1,,3,4,1,1\n", bad_sample),
        failing_line("sample_semicolons", "s=1;2;3;4;1;1\n", bad_sample),
        failing_line("sample_space_before_number", "s= 1,2,3,4,1,1\n", bad_sample),
        failing_line("sample_flag_2", "s=1,2,3,4,2,1\n", bad_sample),
        failing_line("sample_flag_10", "s=1,2,3,4,10,1\n", bad_sample),
        failing_line("sample_above_bound", "s=4096,0,0,0,0,0\n", bad_sample),
        failing_line("sample_of_40_digits", "s=" + forty_digits + ",0,0,0,0,0\n", bad_sample),
        failing_line("sample_negative", "s=-1,0,0,0,0,0\n", bad_sample),
        failing_line("print_letter_alone", "p\n", ""),
        failing_line("print_without_equals", "pX\n", ""),
        failing_line("unknown_letter", "x=1\n", unknown),
        failing_line("upper_case_letter", "S=1,2,3,4,1,1\n", unknown),
        failing_line("leading_space", " r=20000\n", unknown),
        failing_line("blank_crlf_line", "\r\n", unknown),
        {"empty_line", rate_line + "\np=never\n", rate_set, "Empty line encountered on line 1\n",
         1},
        {"first_line_malformed_rate", "r=fast\n", "",
         bad_rate + error_on(0, "r=fast\n") + first_line_refused, 1},
        {"first_line_comment", "# hello\n" + rate_line, "", first_line_refused, 1},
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
        {"no_newline_long_rate_line", "r=20000" + std::string(1 << 20, 'x'), rate_set, ""},
        {"no_newline_comment", "# no newline", "", first_line_refused, 1},
        {"ends_inside_short_sample", rate_line + "s=1,2,3,4,1,1", rate_set,
         bad_sample + error_on(1, "s=1,2,3,4,1,1"), 1},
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
                         [](const auto &info) { return std::string(info.param.name); });

// Lines of 100 MB: a comment is skipped whole, and a sample whose first field carries
// 100 MB of leading zeros is accepted and reaches the device with its values.
TEST(bad_input_100_mb, lines_are_read_whole_and_the_stream_goes_on) {
    constexpr size_t size = 100u << 20;
    std::string input = rate_line + "#" + std::string(size, 'x') + "\n" +
                        "s=" + std::string(size, '0') + ",1,2,3,1,0\n" + "f\np=after\n";
    device_config config = instant_device();
    virtual_bus bus({config});
    run_result run = run_under(bus, {front_end()}, input, 60s);
    ASSERT_FALSE(run.status.timed_out);
    EXPECT_EQ(run.status.shell_status(), 0);
    EXPECT_EQ(run.out, setup_stdout(config) + rate_set + "Flushing...\nFlush done\nPRINT: after\n" +
                           shutdown_stdout);
    EXPECT_EQ(without_libusb_log(run.err), "");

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
