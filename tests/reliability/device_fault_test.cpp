// Device faults, end to end on a virtual GlintRaven: the device vanishing during setup,
// during a held send, during a flush and during the shutdown; a command answered with
// status 1 at each setup step; refused claims and alternate setting; a stall on the
// data endpoint. Each gives its message, its exit status, and ends without a hang.
#include "front_end_run.h"

#include <gtest/gtest.h>

#include <thread>

using namespace reliability;
using namespace std::chrono_literals;

namespace {
constexpr uint32_t ring_capacity = 128;
constexpr uint32_t packet_samples = 64;

// What happens while the program runs, besides the faults configured up front.
enum class trigger {
    none,
    vanish_when_a_send_is_held, // the device is full and holds the third packet
    vanish_while_flushing,      // after the flush's first free-count poll
};

struct fault_case {
    const char *name;
    std::vector<fault> faults;
    trigger action;
    std::string input;
    std::string out; // standard output, exactly
    std::string err; // standard error without libusb's log, exactly
    int status;      // as the shell shows it
};

device_config device_with(const std::vector<fault> &faults, trigger action) {
    device_config config;
    config.faults = faults;
    if (action != trigger::none) {
        config.ringbuffer_sample_count = ring_capacity;
        config.bulk_packet_sample_count = packet_samples;
        config.playback = playback_mode::stuck;
    }
    return config;
}

std::string setup_through(size_t lines, trigger action = trigger::none) {
    return setup_stdout(device_with({}, action), lines);
}

const std::string rate_line = "r=20000\n";
const std::string rate_set = "Setting ILDA rate worked: 20000 pps\n";
const std::string all_setup = setup_through(SIZE_MAX);

// A fault at one setup command: the output up to that step, its message, status 1.
fault_case setup_command(const char *name, fault_kind kind, uint8_t code, size_t lines,
                         const char *message) {
    return {name, {{kind, 1, code}}, trigger::none, rate_line, setup_through(lines), message, 1};
}

std::vector<fault_case> fault_cases() {
    using enum fault_kind;
    namespace code = command_code;
    const std::string held_stream = rate_line + sample_lines(0, 3 * packet_samples) + "p=late\n";
    const std::string held_line = sample_lines(3 * packet_samples - 1, 1);
    const std::string flush_stream = rate_line + sample_lines(0, 10) + "f\np=late\n";
    const std::string free_count_failed = "Getting ringbuffer empty sample count failed.\n";
    return {
        // A command answered with status 1 at each setup step.
        setup_command("status_fw_major", command_status, code::get_fw_major_version, 1,
                      "Getting FW Major version failed.\n"),
        setup_command("status_fw_minor", command_status, code::get_fw_minor_version, 2,
                      "Getting FW Minor version failed.\n"),
        setup_command("status_clear", command_status, code::clear_ringbuffer, 4,
                      "Clearing ringbuffer buffer failed.\n"),
        setup_command("status_bulk_count", command_status, code::get_bulk_packet_sample_count, 4,
                      "Getting bulk packet sample count failed\n"),
        setup_command("status_max_rate", command_status, code::get_max_ilda_rate, 5,
                      "Getting max ilda rate failed\n"),
        setup_command("status_dac_min", command_status, code::get_dac_min, 6,
                      "Getting dac min failed\n"),
        setup_command("status_dac_max", command_status, code::get_dac_max, 7,
                      "Getting dac max failed\n"),
        setup_command("status_ring_count", command_status, code::get_ringbuffer_sample_count, 8,
                      "Getting ringbuffer sample count\n"),
        setup_command("status_disable_output", command_status, code::set_output, 10,
                      "Disable output failed\n"),
        // The free-count query may fail: setup goes on and prints the count as 0.
        {"status_free_count",
         {{command_status, 1, code::get_ringbuffer_empty_sample_count}},
         trigger::none,
         rate_line,
         setup_through(9) +
             "Getting ringbuffer empty sample count: 0\nDisable output worked\n===Running===\n" +
             rate_set + shutdown_stdout,
         free_count_failed,
         0},
        // Interfaces refused: the negative libusb code is the status.
        {"claim_control_refused",
         {{claim_refused, 1, 0}},
         trigger::none,
         rate_line,
         setup_through(1),
         "Error claiming control interface: -6\n",
         256 - 6},
        {"claim_data_refused",
         {{claim_refused, 1, 1}},
         trigger::none,
         rate_line,
         setup_through(1),
         "Error claiming data interface: -6\n",
         256 - 6},
        {"alt_setting_refused",
         {{alt_setting_refused, 1, 1}},
         trigger::none,
         rate_line,
         setup_through(1),
         "Error setting alternative (BULK) data interface: -5\n",
         256 - 5},
        // The device vanishing during setup.
        setup_command("vanish_at_fw_major", vanish_at_command, code::get_fw_major_version, 1,
                      "Getting FW Major version failed.\n"),
        setup_command("vanish_at_clear", vanish_at_command, code::clear_ringbuffer, 4,
                      "Clearing ringbuffer buffer failed.\n"),
        setup_command("vanish_at_disable_output", vanish_at_command, code::set_output, 10,
                      "Disable output failed\n"),
        // The device vanishing while it holds a send, and during a flush: the line
        // fails, and the shutdown stops at its first command.
        {"vanish_during_held_send",
         {},
         trigger::vanish_when_a_send_is_held,
         held_stream,
         setup_through(SIZE_MAX, trigger::vanish_when_a_send_is_held) + rate_set + "===Ending===\n",
         "Error sending sample packet: LIBUSB_ERROR_NO_DEVICEError on line 192: " + held_line +
             "Disable output failed\n",
         1},
        {"vanish_during_flush",
         {},
         trigger::vanish_while_flushing,
         flush_stream,
         setup_through(SIZE_MAX, trigger::vanish_while_flushing) + rate_set +
             "Flushing...\nstill flushing...\n===Ending===\n",
         free_count_failed + "Error on line 11: f\nDisable output failed\n",
         1},
        // The device vanishing during the shutdown, at each of its commands.
        {"vanish_at_shutdown_disable",
         {{vanish_at_command, 2, code::set_output}},
         trigger::none,
         rate_line,
         all_setup + rate_set + "===Ending===\n",
         "Disable output failed\n",
         1},
        {"vanish_at_shutdown_free_count",
         {{vanish_at_command, 2, code::get_ringbuffer_empty_sample_count}},
         trigger::none,
         rate_line,
         all_setup + rate_set + "===Ending===\nDisable output worked\nClearing ringbuffer\n",
         free_count_failed + "Clearing ringbuffer buffer failed.\n",
         1},
        {"vanish_at_shutdown_clear",
         {{vanish_at_command, 2, code::clear_ringbuffer}},
         trigger::none,
         rate_line,
         all_setup + rate_set + "===Ending===\nDisable output worked\nClearing ringbuffer\n",
         "Clearing ringbuffer buffer failed.\n",
         1},
        // A stall on the data endpoint fails the line; the packet is lost, the rest of
        // the stream is not read, and the shutdown is whole.
        {"stall_on_data_endpoint",
         {{stall, 1, endpoint_data_out}},
         trigger::none,
         rate_line + sample_lines(0, packet_samples) + "p=late\n",
         all_setup + rate_set + shutdown_stdout,
         "Error sending sample packet: LIBUSB_ERROR_PIPEError on line 64: " +
             sample_lines(packet_samples - 1, 1),
         1},
    };
}

// Cases print as their name in test failures.
void PrintTo(const fault_case &c, std::ostream *os) {
    *os << c.name;
}

class device_fault : public testing::TestWithParam<fault_case> {};

TEST_P(device_fault, gives_its_message_and_status_without_a_hang) {
    const fault_case &c = GetParam();
    virtual_bus bus({device_with(c.faults, c.action)});
    bool keep_open = c.action != trigger::none;
    child_process child = spawn_under(bus, {front_end()}, input_text(c.input, keep_open));

    device_model &device = bus.device(0);
    switch (c.action) {
    case trigger::none:
        break;
    case trigger::vanish_when_a_send_is_held:
        ASSERT_TRUE(device.wait_until(holding_a_transfer(), 10s)) << child.stderr_text();
        device.vanish();
        break;
    case trigger::vanish_while_flushing:
        ASSERT_TRUE(device.wait_until(
            [](const device_record &record) {
                auto polls = record.commands_with(command_code::get_ringbuffer_empty_sample_count);
                return polls.size() >= 2 && polls[1].reply_length > 0;
            },
            10s))
            << child.stderr_text();
        device.vanish();
        break;
    }

    exit_status status = child.wait(10s);
    ASSERT_FALSE(status.timed_out) << "hung; stdout:\n" << child.stdout_text();
    EXPECT_FALSE(status.signaled) << "killed by signal " << status.signal;
    EXPECT_EQ(status.shell_status(), c.status);
    EXPECT_EQ(child.stdout_text(), c.out);
    EXPECT_EQ(without_libusb_log(child.stderr_text()), c.err);
    // Whatever failed, the program let go of the device.
    EXPECT_TRUE(device.wait_until([](const device_record &r) { return r.open_count == 0; }, 2s));
}

INSTANTIATE_TEST_SUITE_P(, device_fault, testing::ValuesIn(fault_cases()),
                         [](const auto &info) { return std::string(info.param.name); });
} // namespace
