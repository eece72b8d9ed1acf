// Sample packets on the data endpoint: the record's wire bytes, full packets, the flush,
// a device that holds transfers back, and the leftover report at shutdown.
#include "e2e_support.h"

#include <thread>

namespace e2e {
namespace {

using bytes = std::vector<uint8_t>;

struct record_case {
    std::string line;
    bytes wire;
    uint32_t dac_max = 4095; // the device's converter maximum
};

void PrintTo(const record_case &c, std::ostream *os) {
    *os << c.line;
    if (c.dac_max != 4095) {
        *os << "_of_" << c.dac_max;
    }
}

class SampleRecord : public testing::TestWithParam<record_case> {};

TEST_P(SampleRecord, HasItsWireBytesWithBits12And13Clear) {
    device_config config;
    config.bulk_packet_sample_count = 1; // every sample goes out alone
    config.dac_max = GetParam().dac_max;
    virtual_bus bus({config});
    run_result run = run_front_end(bus, "r=20000\n" + GetParam().line + "\n");

    EXPECT_EQ(run.status.shell_status(), 0);
    EXPECT_EQ(without_libusb_log(run.err), "");
    device_record record = bus.device(0).snapshot();
    ASSERT_EQ(record.transfers.size(), 1u);
    EXPECT_EQ(record.transfers[0].bytes, GetParam().wire);
    ASSERT_EQ(record.samples.size(), 1u);
    EXPECT_EQ(record.samples[0].bits_12_13, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Values, SampleRecord,
    testing::Values(record_case{"s=1,2,3,4,1,0", {0x03, 0x40, 0x04, 0x00, 0x01, 0x00, 0x02, 0x00}},
                    record_case{"s=0,0,4095,0,0,1", {0xFF, 0x8F, 0, 0, 0, 0, 0, 0}},
                    record_case{"s=4095,4095,4095,4095,1,1",
                                {0xFF, 0xCF, 0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F}},
                    record_case{"s=0,0,0,0,0,0", {0, 0, 0, 0, 0, 0, 0, 0}},
                    // Converters wider than the record: every field's top value goes out
                    // whole, the third within its 12 bits (the field bounds are the unit
                    // tests').
                    record_case{"s=65535,65535,4095,65535,1,1",
                                {0xFF, 0xCF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                65535},
                    record_case{"s=65535,65535,4095,65535,0,1",
                                {0xFF, 0x8F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                70000},
                    // Below the field widths the converter maximum is the bound.
                    record_case{"s=1000,1000,1000,1000,1,1",
                                {0xE8, 0xC3, 0xE8, 0x03, 0xE8, 0x03, 0xE8, 0x03},
                                1000}));

TEST(SamplePacket, GoesOutWhenTheFourthOfFourArrives) {
    device_config config;
    config.bulk_packet_sample_count = 4;
    virtual_bus bus({config});
    child_process run =
        spawn_under(bus, {front_end()}, input_text("r=20000\n" + sample_lines(3), true));
    ASSERT_TRUE(bus.device(0).wait_until(command_seen(command_code::set_ilda_rate), 5s));
    std::this_thread::sleep_for(200ms); // time to send, were it wrong
    EXPECT_TRUE(bus.device(0).snapshot().transfers.empty()) << "sent before the packet was full";

    run.write_stdin(sample_lines(1, first_sample(3)));
    EXPECT_TRUE(
        bus.device(0).wait_until([](const device_record &r) { return !r.transfers.empty(); }, 5s));
    run.write_stdin(sample_lines(4, first_sample(4)));
    run.close_stdin();
    EXPECT_EQ(run.wait(10s).shell_status(), 0);

    device_record record = bus.device(0).snapshot();
    ASSERT_EQ(record.transfers.size(), 2u);
    EXPECT_EQ(record.transfers[0].length, 32u);
    EXPECT_EQ(record.transfers[1].length, 32u);
    ASSERT_EQ(record.samples.size(), 8u);
    for (uint16_t i = 0; i < 8; ++i) {
        EXPECT_EQ(record.samples[i].x, i);
    }
    // The index went back to 0 after each packet: nothing was left unsent.
    EXPECT_EQ(without_libusb_log(run.stderr_text()), "");
}

TEST(Flush, SendsTheWaitingSamplesAndPollsUntilTheBufferIsEmpty) {
    device_config config;
    config.playback = playback_mode::stuck;
    virtual_bus bus({config});
    child_process run = spawn_under(
        bus, {front_end()}, input_text("r=20000\ne=1\n" + sample_lines(3) + "f\np=after\n"));
    ASSERT_TRUE(run.wait_for_stdout("still flushing...\n", 5s)) << run.stdout_text();
    bus.device(0).set_playback(playback_mode::real_time);
    exit_status status = run.wait(10s);

    EXPECT_EQ(status.shell_status(), 0);
    std::string out = run.stdout_text();
    std::string running = setup_stdout() + "Setting ILDA rate worked: 20000 pps\nFlushing...\n";
    ASSERT_TRUE(out.starts_with(running)) << out;
    std::string tail = out.substr(running.size());
    std::string done = "Flush done\nPRINT: after\n" + shutdown_stdout;
    ASSERT_TRUE(tail.ends_with(done)) << out;
    std::string waits = tail.substr(0, tail.size() - done.size());
    ASSERT_FALSE(waits.empty());
    for (size_t at = 0; at < waits.size(); at += 18) {
        EXPECT_EQ(waits.substr(at, 18), "still flushing...\n");
    }
    EXPECT_EQ(without_libusb_log(run.stderr_text()), "Setting output output worked: 1\n");

    device_record record = bus.device(0).snapshot();
    ASSERT_EQ(record.transfers.size(), 1u);
    EXPECT_EQ(record.transfers[0].length, 24u);
    // One poll per wait and the last one, which found the buffer empty after playing.
    std::vector<command_event> polls =
        record.commands_with(command_code::get_ringbuffer_empty_sample_count);
    size_t flush_polls = polls.size() - 2; // minus setup and shutdown
    EXPECT_EQ(flush_polls, waits.size() / 18 + 1);
    ASSERT_EQ(record.samples.size(), 3u);
    int64_t last_poll = polls[polls.size() - 2].time_ns;
    for (const sample_event &sample : record.samples) {
        EXPECT_GE(sample.played_ns, 0);
        EXPECT_LT(sample.played_ns, last_poll);
    }
}

TEST(Flush, WithNothingWaitingSendsNothing) {
    virtual_bus bus({device_config{}});
    run_result run = run_front_end(bus, "r=20000\nf\n");
    EXPECT_EQ(run.out, setup_stdout() +
                           "Setting ILDA rate worked: 20000 pps\nFlushing...\nFlush done\n" +
                           shutdown_stdout);
    EXPECT_TRUE(bus.device(0).snapshot().transfers.empty());
}

TEST(Flush, FailedFreeCountQueryFailsTheLine) {
    device_config config;
    config.faults = {
        {fault_kind::command_status, 2, command_code::get_ringbuffer_empty_sample_count}};
    virtual_bus bus({config});
    run_result run = run_front_end(bus, "r=20000\nf\np=after\n");
    EXPECT_EQ(run.status.shell_status(), 1) << "the line that failed decides the status";
    EXPECT_EQ(without_libusb_log(run.err),
              "Getting ringbuffer empty sample count failed.\nError on line 1: f\n");
    EXPECT_EQ(run.out.find("PRINT"), std::string::npos);
}

TEST(HeldTransfers, TimeOutAndGoAgainSilentlyUntilTheDeviceTakesThem) {
    device_config config;
    config.playback = playback_mode::stuck;
    config.stuck_until_ms = 700; // the ring (64 packets) is full long before
    virtual_bus bus({config});
    const uint32_t count = 4096 + 16 * 64;
    run_result run = run_front_end(bus, "r=20000\ne=1\n" + sample_lines(count) + "f\n");

    EXPECT_EQ(run.status.shell_status(), 0);
    EXPECT_EQ(without_libusb_log(run.err), "Setting output output worked: 1\n");
    EXPECT_NE(run.out.find("Flush done\n"), std::string::npos);
    device_record record = bus.device(0).snapshot();
    EXPECT_GE(record.timeouts, 3u) << "the host did not wait through 100 ms timeouts";
    EXPECT_GE(record.holds, record.timeouts);
    // Every sample arrived once, in order.
    ASSERT_EQ(record.samples_received, count);
    for (uint32_t i = 0; i < count; ++i) {
        ASSERT_EQ(record.samples[i].x, i % 4096) << "sample " << i;
        ASSERT_EQ(record.samples[i].bits_12_13, 0) << "sample " << i;
    }
    EXPECT_EQ(record.samples_played, count);
    for (const transfer_event &transfer : record.transfers) {
        EXPECT_EQ(transfer.length, 512u);
        EXPECT_EQ(transfer.timed_out, transfer.taken_ns < 0) << "a transfer was lost or doubled";
    }
}

// A stall on the data endpoint fails the line; the packet is lost, the rest of the
// stream is not read, and the shutdown is whole.
TEST(SendFailure, StalledPacketFailsTheLineWithTheLibrarysNameForIt) {
    device_config config;
    config.playback = playback_mode::stuck;
    config.faults = {{fault_kind::stall, 2, endpoint_data_out}};
    virtual_bus bus({config});
    run_result run = run_front_end(bus, "r=20000\n" + sample_lines(128) + "p=after\n");

    ASSERT_FALSE(run.status.timed_out) << "hung; stdout:\n" << run.out;
    EXPECT_FALSE(run.status.signaled) << "killed by signal " << run.status.signal;
    EXPECT_EQ(run.status.shell_status(), 1) << "the line that failed decides the status";
    EXPECT_EQ(without_libusb_log(run.err), "Error sending sample packet: LIBUSB_ERROR_PIPE" +
                                               error_on(128, sample_lines(1, first_sample(127))) +
                                               leftover_warning(0, 4096, 4032));
    EXPECT_EQ(run.out,
              setup_stdout(config) + "Setting ILDA rate worked: 20000 pps\n" + shutdown_stdout);
    device_record record = bus.device(0).snapshot();
    EXPECT_EQ(record.samples_received, 64u) << "the stalled packet arrived after all";
    EXPECT_TRUE(
        bus.device(0).wait_until([](const device_record &r) { return r.open_count == 0; }, 2s));
}

struct leftover_case {
    const char *name;
    uint32_t packet;
    uint32_t samples;
    std::string err;
};

void PrintTo(const leftover_case &c, std::ostream *os) {
    *os << c.name;
}

class Leftover : public testing::TestWithParam<leftover_case> {};

TEST_P(Leftover, ReportsWhatWasNeverSentAndWhatWasNeverPlayed) {
    device_config config;
    config.playback = playback_mode::stuck;
    config.bulk_packet_sample_count = GetParam().packet;
    virtual_bus bus({config});
    run_result run = run_front_end(bus, "r=20000\n" + sample_lines(GetParam().samples));

    EXPECT_EQ(run.status.shell_status(), 0);
    EXPECT_TRUE(run.out.ends_with(shutdown_stdout));
    EXPECT_EQ(without_libusb_log(run.err), GetParam().err);
    EXPECT_EQ(bus.device(0).snapshot().samples_cleared,
              GetParam().samples - GetParam().samples % GetParam().packet);
}

const std::string warning = "Warning, not all samples displayed. Consider flushing before "
                            "quitting.\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, Leftover,
    testing::Values(
        leftover_case{"nothing_left", 64, 0, ""},
        leftover_case{"not_sent", 64, 5,
                      warning + "\t5 not sent to Glintraven.\n\t4096-4096 = 0 still in "
                                "Glintraven's buffer.\n"},
        leftover_case{"in_buffer", 64, 64,
                      warning + "\t0 not sent to Glintraven.\n\t4096-4032 = 64 still in "
                                "Glintraven's buffer.\n"},
        leftover_case{"both", 8, 3099,
                      warning + "\t3 not sent to Glintraven.\n\t4096-1000 = 3096 still in "
                                "Glintraven's buffer.\n"}),
    [](const auto &case_info) { return std::string(case_info.param.name); });

} // namespace
} // namespace e2e
