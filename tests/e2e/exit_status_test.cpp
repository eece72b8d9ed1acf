// The exit status of glintraven_stdin for each way a run ends: 1 for every failure,
// whether a call failed or the program refused what it found; 0 only for a stream that
// ended at the end of its input or by the stop request with a whole shutdown.
#include "e2e_support.h"

#include <csignal>

namespace e2e {
namespace {

device_config with_faults(std::vector<fault> faults) {
    device_config config;
    config.faults = std::move(faults);
    return config;
}

device_config foreign_only() {
    device_config config;
    config.vendor_id = 0x1234;
    config.product_id = 0x5678;
    return config;
}

device_config firmware(uint32_t major, uint32_t minor) {
    device_config config;
    config.fw_major_version = major;
    config.fw_minor_version = minor;
    return config;
}

device_config packet_of(uint32_t samples) {
    device_config config;
    config.bulk_packet_sample_count = samples;
    return config;
}

struct status_case {
    const char *name;
    device_config config;
    std::vector<std::string> args;
    std::string input;
    std::string err_tail; // what standard error (without libusb's log) ends with
    int status;
};

void PrintTo(const status_case &c, std::ostream *os) {
    *os << c.name;
}

const std::string flush_query_failed = "Getting ringbuffer empty sample count failed.\n";

std::vector<status_case> status_cases() {
    namespace code = command_code;
    const std::string rate = "r=20000\n";
    return {
        // Nothing to play on.
        {"no_device", foreign_only(), {}, rate, "Error finding/opening GlintRaven\n", 1},
        {"serial_not_attached",
         {},
         {"-s", "VGR-NONE"},
         rate,
         "Error finding/opening GlintRaven\n",
         1},
        {"listing_stopped_on_a_serial",
         with_faults({{fault_kind::serial_read_fails}}),
         {"-l"},
         "",
         "Error obtaining iSerialNumber: -9\n",
         1},
        // Refused by the program itself, after calls that all worked.
        {"firmware_refused", firmware(2, 4), {}, rate, "Please upgrade your firmware.\n", 1},
        {"packet_size_refused",
         packet_of(0),
         {},
         rate,
         "Bulk packet sample count 0 is not usable.\n",
         1},
        // The stream ended on a line it rejected; the shutdown worked.
        {"first_line_rule",
         {},
         {},
         "e=1\n",
         "First command did not specify ilda rate. Quitting.\n",
         1},
        {"empty_line", {}, {}, rate + "\n", "Empty line encountered on line 1\n", 1},
        {"unknown_line", {}, {}, rate + "x\n", "Error on line 1: x\n", 1},
        {"malformed_line", {}, {}, rate + "s=1,2\n", "Error on line 1: s=1,2\n", 1},
        {"failed_send",
         with_faults({{fault_kind::stall, 1, endpoint_data_out}}),
         {},
         rate + sample_lines(64),
         "Error on line 64: " + sample_lines(1, 63),
         1},
        {"failed_flush",
         with_faults({{fault_kind::command_status, 2, code::get_ringbuffer_empty_sample_count}}),
         {},
         rate + "f\n",
         flush_query_failed + "Error on line 1: f\n",
         1},
        // The stream ended at the end of its input, but a shutdown command failed.
        {"failed_shutdown_free_count",
         with_faults({{fault_kind::command_status, 2, code::get_ringbuffer_empty_sample_count}}),
         {},
         rate,
         flush_query_failed,
         1},
        // The stream ended at the end of its input, samples left over or not.
        {"end_of_input",
         {},
         {},
         rate + "e=1\n" + sample_lines(3),
         "still in Glintraven's buffer.\n",
         0},
    };
}

class ExitStatus : public testing::TestWithParam<status_case> {};

TEST_P(ExitStatus, IsOneForEveryFailureAndZeroForAWholeRun) {
    const status_case &c = GetParam();
    virtual_bus bus({c.config});
    run_result run = run_front_end(bus, c.input, c.args);

    ASSERT_FALSE(run.status.timed_out);
    EXPECT_EQ(run.status.shell_status(), c.status);
    EXPECT_TRUE(without_libusb_log(run.err).ends_with(c.err_tail)) << run.err;
}

INSTANTIATE_TEST_SUITE_P(EveryEnd, ExitStatus, testing::ValuesIn(status_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// The stop request is a normal end, also while the device holds a packet back.
TEST(ExitStatus, StopRequestWithAWholeShutdownIsZero) {
    device_config config;
    config.playback = playback_mode::stuck;
    config.ringbuffer_sample_count = 64;
    virtual_bus bus({config});
    child_process run =
        spawn_under(bus, {front_end()}, input_text("r=20000\n" + sample_lines(128), true));
    ASSERT_TRUE(bus.device(0).wait_until(holding_a_transfer(), 10s));

    run.send_signal(SIGINT);
    exit_status status = run.wait(5s);

    ASSERT_FALSE(status.timed_out);
    EXPECT_EQ(status.shell_status(), 0);
    EXPECT_TRUE(run.stdout_text().ends_with(shutdown_lines));
}

// A sample packet that cannot be allocated: the address space is limited below its
// size. AddressSanitizer reserves more address space than that limit allows.
TEST(ExitStatus, FailedAllocationIsOne) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a limited address space does not work with AddressSanitizer";
#endif
    device_config config = packet_of(268435455); // 2 GiB of records, the largest accepted
    virtual_bus bus({config});
    run_result run = run_under(
        bus, {"/bin/sh", "-c", "ulimit -v 1048576 && exec \"$0\"", front_end()}, "r=20000\n");

    ASSERT_FALSE(run.status.timed_out);
    EXPECT_EQ(run.status.shell_status(), 1);
    EXPECT_EQ(without_libusb_log(run.err), "Could not allocate sample array.\n");
}

} // namespace
} // namespace e2e
