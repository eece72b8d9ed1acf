// The stop request gives up a packet that the device holds back: its samples were never
// taken, so the shutdown counts them as not sent, and they alone are reason enough for
// the warning.
#include "e2e_support.h"

#include <csignal>

namespace e2e {
namespace {

struct abandoned_case {
    const char *name;
    uint32_t packet;
    std::string stream;
    std::string leftover; // the warning's two count lines
};

void PrintTo(const abandoned_case &c, std::ostream *os) {
    *os << c.name;
}

class AbandonedPacket : public testing::TestWithParam<abandoned_case> {};

TEST_P(AbandonedPacket, CountsAsNotSent) {
    const abandoned_case &c = GetParam();
    device_config config;
    config.playback = playback_mode::stuck;
    config.ringbuffer_sample_count = 64;
    config.bulk_packet_sample_count = c.packet;
    virtual_bus bus({config});
    child_process run = spawn_under(bus, {front_end()}, input_text("r=20000\n" + c.stream, true));
    ASSERT_TRUE(bus.device(0).wait_until(holding_a_transfer(), 10s)) << run.stderr_text();

    run.send_signal(SIGINT);
    exit_status status = run.wait(5s);

    ASSERT_FALSE(status.timed_out);
    EXPECT_EQ(status.shell_status(), 0);
    EXPECT_EQ(without_libusb_log(run.stderr_text()),
              "Warning, not all samples displayed. Consider flushing before quitting.\n" +
                  c.leftover);
    EXPECT_TRUE(run.stdout_text().ends_with(shutdown_lines));
}

INSTANTIATE_TEST_SUITE_P(
    Sends, AbandonedPacket,
    testing::Values(
        // A packet larger than the ring buffer is never taken: the buffer stays empty.
        abandoned_case{
            "whole_packet_alone", 128, sample_lines(128),
            "\t128 not sent to Glintraven.\n\t64-64 = 0 still in Glintraven's buffer.\n"},
        // The short packet of a flush, held behind a full ring buffer.
        abandoned_case{"flush_send", 64, sample_lines(64) + sample_lines(3, 64) + "f\n",
                       "\t3 not sent to Glintraven.\n\t64-0 = 64 still in Glintraven's buffer.\n"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
