// The device lifecycle: the whole run's output and command sequence, every setup step's
// failure (a refused command, each way a command exchange can fail, refused interfaces,
// the device vanishing, a packet that cannot be allocated), the firmware rule and the
// free-count query that may fail.
#include "e2e_support.h"

namespace e2e {
namespace {

std::vector<uint8_t> codes_of(const device_record &record) {
    std::vector<uint8_t> codes;
    for (const command_event &command : record.commands) {
        codes.push_back(command.code);
    }
    return codes;
}

// The interface events (claims, alternate settings, releases) in order, as
// "claim 0", "alt 1/1", "release 0", with "!" for a refused one.
std::vector<std::string> interface_events(const device_record &record) {
    std::vector<std::string> seen;
    for (const device_event &event : record.events) {
        std::string refused = event.error != 0 ? "!" : "";
        if (event.kind == event_kind::claim) {
            seen.push_back("claim " + std::to_string(event.value) + refused);
        } else if (event.kind == event_kind::release) {
            seen.push_back("release " + std::to_string(event.value) + refused);
        } else if (event.kind == event_kind::set_interface) {
            seen.push_back("alt " + std::to_string(event.value >> 8) + "/" +
                           std::to_string(event.value & 0xFF) + refused);
        }
    }
    return seen;
}

TEST(Lifecycle, FullRunPrintsEveryStepInOrderAndSendsEveryCommand) {
    device_config config;
    config.playback = playback_mode::instant; // the flush finds the buffer empty at once
    virtual_bus bus({config});
    run_result run =
        run_front_end(bus, "r=20000\ne=1\n" + sample_lines(64) + "p=hello\nf\n# done\n");

    EXPECT_FALSE(run.status.timed_out);
    EXPECT_EQ(run.status.shell_status(), 0);
    EXPECT_EQ(run.out, setup_stdout() +
                           "Setting ILDA rate worked: 20000 pps\n"
                           "PRINT: hello\n"
                           "Flushing...\n"
                           "Flush done\n" +
                           shutdown_stdout);
    EXPECT_EQ(without_libusb_log(run.err), "Setting output output worked: 1\n");

    device_record record = bus.device(0).snapshot();
    namespace code = command_code;
    EXPECT_EQ(codes_of(record),
              (std::vector<uint8_t>{
                  code::get_fw_major_version, code::get_fw_minor_version, code::clear_ringbuffer,
                  code::get_bulk_packet_sample_count, code::get_max_ilda_rate, code::get_dac_min,
                  code::get_dac_max, code::get_ringbuffer_sample_count,
                  code::get_ringbuffer_empty_sample_count, code::set_output, code::set_ilda_rate,
                  code::set_output, code::get_ringbuffer_empty_sample_count, code::set_output,
                  code::get_ringbuffer_empty_sample_count, code::clear_ringbuffer}));
    for (const command_event &command : record.commands) {
        EXPECT_EQ(command.status, 0) << "command " << int(command.code) << " refused";
        EXPECT_EQ(command.reply_length, 64u);
    }
    EXPECT_EQ(record.outputs_set, (std::vector<uint8_t>{0, 1, 0}));
    EXPECT_EQ(record.rates_set, (std::vector<uint32_t>{20000}));
    EXPECT_EQ(interface_events(record), (std::vector<std::string>{"claim 0", "claim 1", "alt 1/1",
                                                                  "release 0", "release 1"}));
    ASSERT_EQ(record.transfers.size(), 1u);
    EXPECT_EQ(record.transfers[0].length, 512u);
}

TEST(Lifecycle, CommandPacketsHaveTheirWireBytes) {
    virtual_bus bus({device_config{}});
    run_front_end(bus, "r=20000\ne=7\ne=0\n");
    device_record record = bus.device(0).snapshot();
    using bytes = std::vector<uint8_t>;
    std::vector<command_event> rates = record.commands_with(command_code::set_ilda_rate);
    ASSERT_EQ(rates.size(), 1u);
    EXPECT_EQ(rates[0].bytes, (bytes{0x82, 0x20, 0x4E, 0x00, 0x00}));
    std::vector<command_event> clears = record.commands_with(command_code::clear_ringbuffer);
    ASSERT_EQ(clears.size(), 2u);
    EXPECT_EQ(clears[0].bytes, (bytes{0x8D, 0x00}));
    std::vector<command_event> outputs = record.commands_with(command_code::set_output);
    ASSERT_EQ(outputs.size(), 4u); // setup, e=7, e=0, shutdown
    EXPECT_EQ(outputs[1].bytes, (bytes{0x80, 0x01})) << "a nonzero enable goes out as 1";
    EXPECT_EQ(outputs[2].bytes, (bytes{0x80, 0x00}));
    for (const command_event &get : record.commands_with(command_code::get_dac_max)) {
        EXPECT_EQ(get.bytes, (bytes{0x88}));
    }
}

struct setup_failure_case {
    const char *name;
    device_config config;
    std::string err;     // the one message of the failing step
    int status;          // as the shell shows it
    size_t stdout_lines; // setup lines printed before it
    std::vector<std::string> interfaces;
    std::string out_tail = ""; // printed after those lines
};

void PrintTo(const setup_failure_case &c, std::ostream *os) {
    *os << c.name;
}

device_config with_fault(fault f) {
    device_config config;
    config.faults = {f};
    return config;
}

device_config with_packet(uint32_t count) {
    device_config config;
    config.bulk_packet_sample_count = count;
    return config;
}

const std::vector<std::string> claimed_and_released = {"claim 0", "claim 1", "alt 1/1", "release 0",
                                                       "release 1"};

// A device that has gone refuses the releases, which are still tried.
const std::vector<std::string> claimed_then_gone = {"claim 0", "claim 1", "alt 1/1", "release 0!",
                                                    "release 1!"};

std::vector<setup_failure_case> setup_failure_cases() {
    namespace code = command_code;
    auto refused = [](uint8_t command_code) {
        return with_fault({fault_kind::command_status, 1, command_code});
    };
    return {
        {"claim_control",
         with_fault({fault_kind::claim_refused, 1, 0}),
         "Error claiming control interface: -6\n",
         250,
         1,
         {"claim 0!"}},
        {"claim_data",
         with_fault({fault_kind::claim_refused, 1, 1}),
         "Error claiming data interface: -6\n",
         250,
         1,
         {"claim 0", "claim 1!", "release 0"}},
        {"alt_setting",
         with_fault({fault_kind::alt_setting_refused}),
         "Error setting alternative (BULK) data interface: -5\n",
         251,
         1,
         {"claim 0", "claim 1", "alt 1/1!", "release 0", "release 1"}},
        {"fw_major", refused(code::get_fw_major_version), "Getting FW Major version failed.\n", 1,
         1, claimed_and_released},
        {"fw_minor", refused(code::get_fw_minor_version), "Getting FW Minor version failed.\n", 1,
         2, claimed_and_released},
        {"clear", refused(code::clear_ringbuffer), "Clearing ringbuffer buffer failed.\n", 1, 4,
         claimed_and_released},
        {"packet_count", refused(code::get_bulk_packet_sample_count),
         "Getting bulk packet sample count failed\n", 1, 4, claimed_and_released},
        {"max_rate", refused(code::get_max_ilda_rate), "Getting max ilda rate failed\n", 1, 5,
         claimed_and_released},
        {"dac_min", refused(code::get_dac_min), "Getting dac min failed\n", 1, 6,
         claimed_and_released},
        {"dac_max", refused(code::get_dac_max), "Getting dac max failed\n", 1, 7,
         claimed_and_released},
        {"ring_capacity", refused(code::get_ringbuffer_sample_count),
         "Getting ringbuffer sample count\n", 1, 8, claimed_and_released},
        {"disable_output", refused(code::set_output), "Disable output failed\n", 1, 10,
         claimed_and_released},
        // Every way a command exchange can fail counts the same.
        {"fw_major_short_reply", with_fault({fault_kind::short_reply}),
         "Getting FW Major version failed.\n", 1, 1, claimed_and_released},
        {"fw_major_short_write", with_fault({fault_kind::short_command_write}),
         "Getting FW Major version failed.\n", 1, 1, claimed_and_released},
        {"fw_major_command_stall", with_fault({fault_kind::stall, 1, 0x01}),
         "Getting FW Major version failed.\n", 1, 1, claimed_and_released},
        {"fw_major_reply_stall", with_fault({fault_kind::stall, 1, 0x81}),
         "Getting FW Major version failed.\n", 1, 1, claimed_and_released},
        // The device vanishing during setup.
        {"vanish_at_fw_major",
         with_fault({fault_kind::vanish_at_command, 1, code::get_fw_major_version}),
         "Getting FW Major version failed.\n", 1, 1, claimed_then_gone},
        {"vanish_at_clear", with_fault({fault_kind::vanish_at_command, 1, code::clear_ringbuffer}),
         "Clearing ringbuffer buffer failed.\n", 1, 4, claimed_then_gone},
        {"vanish_at_disable_output",
         with_fault({fault_kind::vanish_at_command, 1, code::set_output}),
         "Disable output failed\n", 1, 10, claimed_then_gone},
        // A packet must hold a record and fit one transfer's length.
        {"packet_of_zero", with_packet(0), "Bulk packet sample count 0 is not usable.\n", 1, 4,
         claimed_and_released, "Getting bulk packet sample count: 0\n"},
        {"packet_too_long", with_packet(268435456),
         "Bulk packet sample count 268435456 is not usable.\n", 1, 4, claimed_and_released,
         "Getting bulk packet sample count: 268435456\n"},
    };
}

class SetupFailure : public testing::TestWithParam<setup_failure_case> {};

TEST_P(SetupFailure, PrintsItsMessageReleasesAndEndsWithItsStatus) {
    const setup_failure_case &c = GetParam();
    virtual_bus bus({c.config});
    run_result run = run_front_end(bus, "r=20000\ne=1\n");

    ASSERT_FALSE(run.status.timed_out) << "hung; stdout:\n" << run.out;
    EXPECT_FALSE(run.status.signaled) << "killed by signal " << run.status.signal;
    EXPECT_EQ(run.status.shell_status(), c.status);
    EXPECT_EQ(without_libusb_log(run.err), c.err);
    EXPECT_EQ(run.out, setup_stdout(c.config, c.stdout_lines) + c.out_tail);
    device_record record = bus.device(0).snapshot();
    EXPECT_EQ(interface_events(record), c.interfaces);
    EXPECT_TRUE(record.rates_set.empty()) << "the stream ran after a failed setup";
    // Whatever failed, the program let go of the device.
    EXPECT_TRUE(
        bus.device(0).wait_until([](const device_record &r) { return r.open_count == 0; }, 2s));
}

INSTANTIATE_TEST_SUITE_P(EveryStep, SetupFailure, testing::ValuesIn(setup_failure_cases()),
                         [](const auto &case_info) { return std::string(case_info.param.name); });

// A sample packet that cannot be allocated: the address space is limited below its
// size. AddressSanitizer reserves more address space than that limit allows.
TEST(SetupFailure, UnallocatablePacketEndsWithOne) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a limited address space does not work with AddressSanitizer";
#endif
    device_config config = with_packet(268435455); // 2 GiB of records, the largest accepted
    virtual_bus bus({config});
    run_result run = run_under(
        bus, {"/bin/sh", "-c", "ulimit -v 1048576 && exec \"$0\"", front_end()}, "r=20000\n");

    ASSERT_FALSE(run.status.timed_out);
    EXPECT_EQ(run.status.shell_status(), 1);
    EXPECT_EQ(without_libusb_log(run.err), "Could not allocate sample array.\n");
    EXPECT_EQ(run.out, setup_stdout(config, 5));
    EXPECT_EQ(interface_events(bus.device(0).snapshot()), claimed_and_released);
}

class FirmwareRule : public testing::TestWithParam<std::pair<uint32_t, uint32_t>> {};

TEST_P(FirmwareRule, OtherVersionsThan23AreRefused) {
    device_config config;
    config.fw_major_version = GetParam().first;
    config.fw_minor_version = GetParam().second;
    virtual_bus bus({config});
    run_result run = run_front_end(bus, "r=20000\n");

    EXPECT_EQ(run.status.shell_status(), 1);
    EXPECT_EQ(run.out, setup_stdout(config, 3));
    EXPECT_EQ(without_libusb_log(run.err),
              "Your FW is not capable of proper bulk transfers or clear commands. Please "
              "upgrade your firmware.\n");
    EXPECT_EQ(interface_events(bus.device(0).snapshot()), claimed_and_released);
}

INSTANTIATE_TEST_SUITE_P(Versions, FirmwareRule,
                         testing::Values(std::pair{2u, 2u}, std::pair{2u, 4u}, std::pair{3u, 0u},
                                         std::pair{1u, 3u}));

TEST(Lifecycle, FailedFreeCountQueryAtSetupPrintsZeroAndCarriesOn) {
    device_config config = with_fault(
        {fault_kind::command_status, 1, command_code::get_ringbuffer_empty_sample_count});
    virtual_bus bus({config});
    run_result run = run_front_end(bus, "r=20000\n");

    EXPECT_EQ(run.status.shell_status(), 0);
    EXPECT_EQ(run.out, setup_stdout(config, 9) +
                           "Getting ringbuffer empty sample count: 0\nDisable output worked\n"
                           "===Running===\nSetting ILDA rate worked: 20000 pps\n" +
                           shutdown_stdout);
    EXPECT_EQ(without_libusb_log(run.err), "Getting ringbuffer empty sample count failed.\n");
    EXPECT_TRUE(
        bus.device(0).wait_until([](const device_record &r) { return r.open_count == 0; }, 2s));
}

// Without the shutdown's free-count query there is no leftover report: the run failed,
// though every other shutdown command works.
TEST(Lifecycle, FailedFreeCountQueryAtShutdownIsReportedAndEndsWithOne) {
    device_config config = with_fault(
        {fault_kind::command_status, 2, command_code::get_ringbuffer_empty_sample_count});
    virtual_bus bus({config});
    run_result run = run_front_end(bus, "r=20000\n");

    EXPECT_EQ(run.status.shell_status(), 1);
    EXPECT_EQ(run.out,
              setup_stdout(config) + "Setting ILDA rate worked: 20000 pps\n" + shutdown_stdout);
    EXPECT_EQ(without_libusb_log(run.err), "Getting ringbuffer empty sample count failed.\n");
    EXPECT_EQ(interface_events(bus.device(0).snapshot()), claimed_and_released);
}

TEST(Lifecycle, FailedClearAtShutdownIsReportedAndIsTheStatus) {
    device_config config =
        with_fault({fault_kind::command_status, 2, command_code::clear_ringbuffer});
    virtual_bus bus({config});
    run_result run = run_front_end(bus, "r=20000\n");

    EXPECT_EQ(run.status.shell_status(), 1);
    EXPECT_EQ(run.out, setup_stdout() +
                           "Setting ILDA rate worked: 20000 pps\n"
                           "===Ending===\nDisable output worked\nClearing ringbuffer\n");
    EXPECT_EQ(without_libusb_log(run.err), "Clearing ringbuffer buffer failed.\n");
    EXPECT_EQ(interface_events(bus.device(0).snapshot()), claimed_and_released);
}

} // namespace
} // namespace e2e
