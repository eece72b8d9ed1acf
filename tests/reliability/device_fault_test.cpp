// Device faults while the stream runs, end to end on a virtual GlintRaven: the device
// vanishing at a data transfer, during a held send, during a flush and during the
// shutdown. Each gives its message, its exit status, and ends without a hang. (The faults
// of the setup are in tests/e2e/lifecycle_test.cpp, a stall on the data endpoint in
// tests/e2e/transmission_test.cpp.)
#include "front_end_support.h"

#include <gtest/gtest.h>

#include <thread>

using namespace glintraven_test;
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

std::vector<fault_case> fault_cases() {
    using enum fault_kind;
    namespace code = command_code;
    const std::string held_stream = rate_line + sample_lines(3 * packet_samples) + "p=late\n";
    const std::string held_line = sample_lines(1, first_sample(3 * packet_samples - 1));
    const std::string flush_stream = rate_line + sample_lines(10) + "f\np=late\n";
    const std::string free_count_failed = "Getting ringbuffer empty sample count failed.\n";
    return {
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
        // The device vanishing at a data transfer: the third packet fails.
        {"vanish_at_third_packet",
         {{vanish_at_data, 3}},
         trigger::none,
         rate_line + sample_lines(4 * packet_samples) + "p=late\n",
         all_setup + rate_set + "===Ending===\n",
         "Error sending sample packet: LIBUSB_ERROR_NO_DEVICE" +
             error_on(3 * packet_samples, sample_lines(1, first_sample(3 * packet_samples - 1))) +
             "Disable output failed\n",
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
                         [](const auto &case_info) { return std::string(case_info.param.name); });
} // namespace
