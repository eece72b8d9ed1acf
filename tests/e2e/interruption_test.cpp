// A real SIGINT at the moments that matter, and a device that vanishes mid-stream.
#include "e2e_support.h"

#include <csignal>

namespace e2e {
namespace {

const std::string warning = "Warning, not all samples displayed. Consider flushing before "
                            "quitting.\n";

// The stop request must end a waiting front end this soon (one 100 ms timeout, or one
// 1000 ms flush pause, and the shutdown).
constexpr auto prompt_end = 1500ms;

TEST(Interrupt, WhileASendIsHeldEndsWithTheFullShutdown) {
    device_config config;
    config.playback = playback_mode::stuck;
    virtual_bus bus({config});
    child_process run = spawn_under(bus, {front_end()},
                                    input_text("r=20000\ne=1\n" + sample_lines(4096 + 64), true));
    ASSERT_TRUE(bus.device(0).wait_until(timeouts_at_least(1), 10s));
    ASSERT_TRUE(bus.device(0).wait_until(holding_a_transfer(), 1s));

    run.send_signal(SIGINT);
    exit_status status = run.wait(prompt_end);

    EXPECT_FALSE(status.timed_out) << "still running " << prompt_end.count() << " ms after SIGINT";
    EXPECT_EQ(status.shell_status(), 0);
    EXPECT_EQ(run.stdout_text(),
              setup_lines() + "Setting ILDA rate worked: 20000 pps\n" + shutdown_lines);
    EXPECT_EQ(without_libusb_log(run.stderr_text()),
              "Setting output output worked: 1\n" + warning +
                  "\t64 not sent to Glintraven.\n\t4096-0 = 4096 still in Glintraven's buffer.\n");
    device_record record = bus.device(0).snapshot();
    EXPECT_EQ(record.samples_received, 4096u) << "the abandoned packet arrived after all";
    EXPECT_EQ(record.samples_cleared, 4096u);
}

TEST(Interrupt, WhileAFlushWaitsEndsWithTheFullShutdown) {
    device_config config;
    config.playback = playback_mode::stuck;
    virtual_bus bus({config});
    child_process run = spawn_under(bus, {front_end()},
                                    input_text("r=20000\ne=1\n" + sample_lines(3) + "f\n", true));
    ASSERT_TRUE(run.wait_for_stdout("Flushing...\n", 10s));

    run.send_signal(SIGINT);
    exit_status status = run.wait(prompt_end);

    EXPECT_FALSE(status.timed_out);
    EXPECT_EQ(status.shell_status(), 0);
    std::string out = run.stdout_text();
    EXPECT_TRUE(out.starts_with(setup_lines() + "Setting ILDA rate worked: 20000 pps\n"
                                                "Flushing...\n"))
        << out;
    EXPECT_TRUE(out.ends_with("Flush done\n" + shutdown_lines)) << out;
    EXPECT_EQ(without_libusb_log(run.stderr_text()),
              "Setting output output worked: 1\n" + warning +
                  "\t0 not sent to Glintraven.\n\t4096-4093 = 3 still in Glintraven's buffer.\n");
}

TEST(Interrupt, WhileWaitingForInputEndsWithTheFullShutdown) {
    virtual_bus bus({device_config{}});
    child_process run = spawn_under(bus, {front_end()}, input_text("r=20000\n", true));
    ASSERT_TRUE(bus.device(0).wait_until(command_seen(command_code::set_ilda_rate), 10s));
    ASSERT_TRUE(run.wait_for_stdout("Setting ILDA rate worked", 5s));

    run.send_signal(SIGINT);
    exit_status status = run.wait(prompt_end);

    EXPECT_FALSE(status.timed_out) << "a blocked read ignored SIGINT";
    EXPECT_EQ(status.shell_status(), 0);
    EXPECT_EQ(run.stdout_text(),
              setup_lines() + "Setting ILDA rate worked: 20000 pps\n" + shutdown_lines);
}

struct vanish_case {
    const char *name;
    device_config config;
    bool vanish_while_held; // else the fault in the config does it
};

void PrintTo(const vanish_case &c, std::ostream *os) {
    *os << c.name;
}

class Vanish : public testing::TestWithParam<vanish_case> {};

TEST_P(Vanish, FailsTheSendAndTheShutdownThenEnds) {
    const vanish_case &c = GetParam();
    virtual_bus bus({c.config});
    const uint32_t count = 4096 + 64;
    child_process run =
        spawn_under(bus, {front_end()}, input_text("r=20000\ne=1\n" + sample_lines(count), true));
    if (c.vanish_while_held) {
        ASSERT_TRUE(bus.device(0).wait_until(timeouts_at_least(1), 10s));
        bus.device(0).vanish();
    }
    exit_status status = run.wait(10s);

    EXPECT_FALSE(status.timed_out);
    EXPECT_EQ(status.shell_status(), 1);
    // The packet that failed holds samples up to the last line read.
    device_record record = bus.device(0).snapshot();
    uint64_t lost_packet_end = record.samples_received + 64; // its last sample's index + 1
    uint64_t line = 2 + lost_packet_end - 1;
    std::string last = sample_lines(1, static_cast<uint32_t>(lost_packet_end - 1));
    EXPECT_EQ(without_libusb_log(run.stderr_text()),
              "Setting output output worked: 1\n"
              "Error sending sample packet: LIBUSB_ERROR_NO_DEVICE"
              "Error on line " +
                  std::to_string(line) + ": " + last + "Disable output failed\n");
    EXPECT_EQ(run.stdout_text(),
              setup_lines() + "Setting ILDA rate worked: 20000 pps\n===Ending===\n");
}

device_config vanishing_at_third_packet() {
    device_config config;
    config.faults = {{fault_kind::vanish_at_data, 3}};
    return config;
}

device_config stuck_device() {
    device_config config;
    config.playback = playback_mode::stuck;
    return config;
}

INSTANTIATE_TEST_SUITE_P(
    Moments, Vanish,
    testing::Values(vanish_case{"at_third_packet", vanishing_at_third_packet(), false},
                    vanish_case{"while_a_packet_is_held", stuck_device(), true}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
