// The command stream against a device: the first-line rule, one line of each kind of
// message with its line number (the table of every refused line is the unit tests'), and
// the lines that talk to the device.
#include "e2e_support.h"

namespace e2e {
namespace {

struct line_case {
    const char *name;
    std::string input;
    std::string err; // standard error after setup (libusb's log removed)
    std::string out; // standard output between "===Running===" and "===Ending==="
};

void PrintTo(const line_case &c, std::ostream *os) {
    *os << c.name;
}

const std::string first_line_refused = "First command did not specify ilda rate. Quitting.\n";

class FirstLine : public testing::TestWithParam<line_case> {};

TEST_P(FirstLine, MustBeAnAcceptedRateThenTheWholeShutdownRuns) {
    virtual_bus bus({device_config{}});
    run_result run = run_front_end(bus, GetParam().input);

    EXPECT_EQ(run.status.shell_status(), 1);
    EXPECT_EQ(run.out, setup_stdout() + shutdown_stdout);
    EXPECT_EQ(without_libusb_log(run.err), GetParam().err);
    EXPECT_TRUE(bus.device(0).snapshot().rates_set.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Refused, FirstLine,
    testing::Values(
        line_case{"no_input", "", first_line_refused, ""},
        line_case{"enable_first", "e=1\nr=20000\n", first_line_refused, ""},
        line_case{"comment_first", "# hello\nr=20000\n", first_line_refused, ""},
        line_case{"rate_zero", "r=0\n",
                  "Received ilda rate outside acceptable range\nError on line 0: r=0\n" +
                      first_line_refused,
                  ""},
        line_case{"rate_above_maximum", "r=30001\n",
                  "Received ilda rate outside acceptable range\nError on line 0: r=30001\n" +
                      first_line_refused,
                  ""},
        line_case{"rate_malformed", "rate\n",
                  "Received malformated ilda rate command\nError on line 0: rate\n" +
                      first_line_refused,
                  ""}),
    [](const auto &case_info) { return std::string(case_info.param.name); });

class StreamLine : public testing::TestWithParam<line_case> {};

// Each case runs "r=20000\n" + input + "p=after\n": a failing line ends the stream, so
// "p=after" shows up only when every line of the case was accepted.
TEST_P(StreamLine, HasItsMessagesAndEndsTheStreamWhenBad) {
    virtual_bus bus({device_config{}});
    run_result run = run_front_end(bus, "r=20000\n" + GetParam().input + "p=after\n");

    // A stream that ended on a rejected line ends with 1.
    EXPECT_EQ(run.status.shell_status(), GetParam().out.ends_with("PRINT: after\n") ? 0 : 1);
    EXPECT_EQ(run.out, setup_stdout() + "Setting ILDA rate worked: 20000 pps\n" + GetParam().out +
                           shutdown_stdout);
    EXPECT_EQ(without_libusb_log(run.err), GetParam().err);
}

const std::string after = "PRINT: after\n";

INSTANTIATE_TEST_SUITE_P(
    Kinds, StreamLine,
    testing::Values(
        line_case{"empty", "\n", "Empty line encountered on line 1\n", ""},
        line_case{"unknown", "x=1\n", "Unknown command received\nError on line 1: x=1\n", ""},
        line_case{"counts_comments", "# one\n# two\nx\n",
                  "Unknown command received\nError on line 3: x\n", ""},
        line_case{"print_without_text", "p\n", "Error on line 1: p\n", ""},
        line_case{"print", "p=hello world\n", "", "PRINT: hello world\n" + after},
        line_case{"enable_malformed", "e=\n",
                  "Received malfored enable command\nError on line 1: e=\n", ""},
        line_case{"enable_prints_value", "e=5\ne=0\n", "Setting output output worked: 5\n", after},
        line_case{"rate_malformed", "r=fast\n",
                  "Received malformated ilda rate command\nError on line 1: r=fast\n", ""},
        line_case{"rate_out_of_range", "r=30001\n",
                  "Received ilda rate outside acceptable range\nError on line 1: r=30001\n", ""},
        line_case{"rate_again", "r=30000\n", "", "Setting ILDA rate worked: 30000 pps\n" + after},
        line_case{"sample_above_dac_max", "s=4096,0,0,0,0,0\n",
                  "Received bad sample command\nError on line 1: s=4096,0,0,0,0,0\n", ""},
        line_case{"longer_than_64_kib", "e=1\n" + std::string(65536, 's') + "\n",
                  "Setting output output worked: 1\nReceived line longer than 65536 "
                  "characters\nError on line 2: " +
                      std::string(40, 's') + "...\n",
                  ""},
        line_case{"longest_line", "# " + std::string(65533, 'x') + "\n", "", after},
        line_case{"sample_trailing_text", "s=4095,0,0,0,1,1xyz\n",
                  "Warning, not all samples displayed. Consider flushing before quitting.\n"
                  "\t1 not sent to Glintraven.\n\t4096-4096 = 0 still in Glintraven's buffer.\n",
                  after}),
    [](const auto &case_info) { return std::string(case_info.param.name); });

TEST(StreamLine, EndlessLineIsRefusedWithinItsLimitAndLeavesTheOutputOff) {
    virtual_bus bus({device_config{}});
    const std::string start = "r=20000\ne=1\n" + sample_lines(10) + "f\n";
    run_result short_run = run_front_end(bus, start);
    // Then up to 48 MiB without a newline, written a piece at a time (a child's peak
    // memory counts the parent's at the start): a reader that held it all would need
    // more than that.
    child_process child = spawn_under(bus, {front_end()}, input_text(start, true));
    const std::string piece(1 << 20, '1');
    for (int i = 0; i < 48 && child.write_stdin(piece); ++i) {
    }
    child.close_stdin();
    exit_status status = child.wait(30s);
    std::string err = without_libusb_log(child.stderr_text());

    EXPECT_EQ(status.shell_status(), 1);
    EXPECT_TRUE(err.ends_with("Received line longer than 65536 characters\nError on line 13: " +
                              std::string(40, '1') + "...\n"))
        << err;
    EXPECT_EQ(bus.device(0).snapshot().outputs_set.back(), 0);
    EXPECT_LT(status.max_rss_kib - short_run.status.max_rss_kib, 16 * 1024);
}

TEST(StreamLine, RateAndEnableReachTheDevice) {
    virtual_bus bus({device_config{}});
    run_front_end(bus, "r=20000\ne=3\nr=12345\ne=0\n");
    device_record record = bus.device(0).snapshot();
    EXPECT_EQ(record.rates_set, (std::vector<uint32_t>{20000, 12345}));
    EXPECT_EQ(record.outputs_set, (std::vector<uint8_t>{0, 1, 0, 0}));
}

TEST(StreamLine, FailedRateCommandIsReported) {
    device_config config;
    config.faults = {{fault_kind::command_status, 1, command_code::set_ilda_rate}};
    virtual_bus bus({config});
    run_result run = run_front_end(bus, "r=20000\n");
    EXPECT_EQ(without_libusb_log(run.err),
              "setting ILDA rate failed\nError on line 0: r=20000\n" + first_line_refused);
}

TEST(StreamLine, FailedEnableCommandIsReported) {
    device_config config;
    config.faults = {{fault_kind::command_status, 2, command_code::set_output}};
    virtual_bus bus({config});
    run_result run = run_front_end(bus, "r=20000\ne=1\np=after\n");
    EXPECT_EQ(without_libusb_log(run.err), "Setting output failed\nError on line 1: e=1\n");
    EXPECT_EQ(run.out.find("PRINT"), std::string::npos);
}

} // namespace
} // namespace e2e
