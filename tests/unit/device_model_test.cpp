// The virtual device's model on its own: the command table, playback against the clock,
// holds, underruns and the fault counting that the end-to-end tests rely on.
#include "device_model.h"

#include <atomic>
#include <cerrno>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {
using namespace glintraven_virtual;
using namespace std::chrono_literals;

using bytes = std::vector<uint8_t>;

// A model on simulated time: nothing plays until the test lets time pass.
struct model_fixture {
    explicit model_fixture(device_config config = {})
        : now(std::make_shared<std::atomic<int64_t>>(0)),
          model(config, [clock = now] { return clock->load(); }) {
        model.client_opened();
        model.claim_interface(0);
        model.claim_interface(1);
        model.set_interface(1, 1);
    }

    // Sends a command and reads its reply; returns the reply.
    bytes command(const bytes &packet) {
        urb_outcome written =
            model.command_write(packet.data(), static_cast<uint32_t>(packet.size()));
        EXPECT_EQ(written.error, 0);
        std::optional<urb_outcome> reply = model.reply_read(64);
        return reply ? reply->data : bytes{};
    }

    uint32_t get32(uint8_t code) {
        bytes reply = command({code});
        EXPECT_EQ(reply.size(), 64u);
        EXPECT_EQ(reply[1], 0) << "code " << int(code);
        return uint32_t{reply[2]} | uint32_t{reply[3]} << 8 | uint32_t{reply[4]} << 16 |
               uint32_t{reply[5]} << 24;
    }

    void set_rate(uint32_t rate) {
        command({command_code::set_ilda_rate, uint8_t(rate), uint8_t(rate >> 8),
                 uint8_t(rate >> 16), uint8_t(rate >> 24)});
    }

    data_state send(uint32_t samples, uint32_t *transfer = nullptr) {
        bytes data(samples * 8, 0);
        uint32_t index = 0;
        int error = 0;
        data_state state =
            model.data_submit(data.data(), static_cast<uint32_t>(data.size()), &index, &error);
        if (transfer != nullptr) {
            *transfer = index;
        }
        return state;
    }

    void pass(std::chrono::nanoseconds time) { *now += time.count(); }

    std::shared_ptr<std::atomic<int64_t>> now;
    device_model model;
};

struct command_case {
    bytes packet;
    uint8_t status;
};

class CommandTable : public testing::TestWithParam<command_case> {};

TEST_P(CommandTable, AnswersSixtyFourBytesWithItsStatus) {
    model_fixture device;
    bytes reply = device.command(GetParam().packet);
    ASSERT_EQ(reply.size(), 64u);
    EXPECT_EQ(reply[1], GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, CommandTable,
    testing::Values(command_case{{0x80, 1}, 0}, command_case{{0x80, 2}, 1}, command_case{{0x80}, 1},
                    command_case{{0x81}, 0}, command_case{{0x81, 0}, 1},
                    command_case{{0x82, 0x20, 0x4E, 0, 0}, 0},
                    command_case{{0x82, 0x31, 0x75, 0, 0}, 1}, // 30001: above the maximum
                    command_case{{0x82, 0, 0, 0, 0}, 1}, command_case{{0x82, 0x20, 0x4E}, 1},
                    command_case{{0x8A}, 0}, command_case{{0x8D, 0}, 0}, command_case{{0x8D, 1}, 1},
                    command_case{{0x8D}, 1}, command_case{{0x8E}, 0}, command_case{{0x7F}, 1},
                    command_case{{0x8F}, 1}, command_case{{}, 1}));

TEST(DeviceModel, GetsAnswerTheParameters) {
    device_config config;
    config.fw_major_version = 7;
    config.fw_minor_version = 9;
    config.bulk_packet_sample_count = 128;
    config.max_ilda_rate = 100000;
    config.dac_min = 5;
    config.dac_max = 65535;
    config.ringbuffer_sample_count = 70000;
    config.samp_element_count = 6;
    config.iso_packet_sample_count = 48;
    model_fixture device(config);
    device.set_rate(12345);
    EXPECT_EQ(device.get32(command_code::get_fw_major_version), 7u);
    EXPECT_EQ(device.get32(command_code::get_fw_minor_version), 9u);
    EXPECT_EQ(device.get32(command_code::get_bulk_packet_sample_count), 128u);
    EXPECT_EQ(device.get32(command_code::get_max_ilda_rate), 100000u);
    EXPECT_EQ(device.get32(command_code::get_dac_min), 5u);
    EXPECT_EQ(device.get32(command_code::get_dac_max), 65535u);
    EXPECT_EQ(device.get32(command_code::get_ringbuffer_sample_count), 70000u);
    EXPECT_EQ(device.get32(command_code::get_ringbuffer_empty_sample_count), 70000u);
    EXPECT_EQ(device.get32(command_code::get_samp_element_count), 6u);
    EXPECT_EQ(device.get32(command_code::get_iso_packet_sample_count), 48u);
    EXPECT_EQ(device.get32(command_code::get_ilda_rate), 12345u);
    device.command({command_code::set_output, 1});
    EXPECT_EQ(device.command({command_code::get_output})[2], 1);
}

TEST(DeviceModel, PlaysAtThePointRateTimesTheSpeed) {
    for (double speed : {1.0, 4.0}) {
        device_config config;
        config.speed = speed;
        model_fixture device(config);
        device.set_rate(20000);
        ASSERT_EQ(device.send(64), data_state::taken);
        device.pass(10ms);
        ASSERT_TRUE(device.model.wait_until(
            [](const device_record &r) { return r.samples_played == 64; }, 0ms));
        device_record record = device.model.snapshot();
        for (size_t i = 1; i < 64; ++i) {
            EXPECT_NEAR(
                static_cast<double>(record.samples[i].played_ns - record.samples[i - 1].played_ns),
                50000 / speed, 1)
                << "speed " << speed;
        }
        EXPECT_EQ(record.samples[0].played_ns, record.samples[0].taken_ns);
        EXPECT_EQ(device.get32(command_code::get_ringbuffer_empty_sample_count), 4096u);
    }
}

TEST(DeviceModel, HoldsATransferUntilAllOfItFits) {
    device_config config;
    config.ringbuffer_sample_count = 128;
    config.playback = playback_mode::stuck;
    model_fixture device(config);
    device.set_rate(20000);
    ASSERT_EQ(device.send(100), data_state::taken);
    uint32_t held = 0;
    ASSERT_EQ(device.send(29, &held), data_state::held);
    bytes data(29 * 8, 0);
    int error = 0;
    EXPECT_EQ(device.model.data_retry(held, data.data(), 29 * 8, &error), data_state::held);
    device.model.set_playback(playback_mode::instant);
    EXPECT_EQ(device.model.data_retry(held, data.data(), 29 * 8, &error), data_state::taken);
    device_record record = device.model.snapshot();
    EXPECT_EQ(record.holds, 1u);
    EXPECT_EQ(record.samples_received, 129u);
    EXPECT_TRUE(record.transfers[1].held);
    EXPECT_GE(record.transfers[1].taken_ns, record.transfers[1].submitted_ns);
}

TEST(DeviceModel, DryBufferIsAnUnderrunOnlyWhileTheHostMeantToGoOn) {
    struct {
        const char *name;
        uint32_t samples; // one transfer: 64 is a full packet, fewer the rest of a flush
        bool enabled;     // output enabled before the data
        bytes after_data; // a command sent right after the data, before it runs dry
        uint64_t underruns;
        uint64_t drains;
    } cases[] = {
        {"enabled", 64, true, {}, 1, 0},
        {"rest_of_a_flush", 8, true, {}, 0, 1},
        {"flush_waits_for_the_free_count",
         64,
         true,
         {command_code::get_ringbuffer_empty_sample_count},
         0,
         1},
        {"disabled", 64, true, {command_code::set_output, 0}, 0, 1},
        {"never_enabled", 64, false, {}, 0, 1},
        {"cleared", 64, true, {command_code::clear_ringbuffer, 0}, 0, 0},
    };
    for (const auto &c : cases) {
        model_fixture device;
        device.set_rate(30000);
        if (c.enabled) {
            device.command({command_code::set_output, 1});
        }
        ASSERT_EQ(device.send(c.samples), data_state::taken);
        if (!c.after_data.empty()) {
            device.command(c.after_data);
        }
        device.pass(20ms);
        device_record record = device.model.snapshot();
        EXPECT_EQ(record.underruns, c.underruns) << c.name;
        EXPECT_EQ(record.drains, c.drains) << c.name;
        EXPECT_EQ(record.count(event_kind::drain), c.drains) << c.name;
    }
}

TEST(DeviceModel, WithoutHistoryKeepsCountsAndTellsObserversEverySampleAsItPlays) {
    struct collector : play_observer {
        std::vector<sample_event> played;
        void sample_played(const sample_event &sample) override { played.push_back(sample); }
    } heard;
    device_config config;
    config.record_history = false;
    model_fixture device(config);
    device.model.add_play_observer(&heard);
    device.set_rate(30000);
    device.command({command_code::set_output, 1});
    for (int i = 0; i < 20; ++i) {
        bytes data(64 * 8, 0);
        for (size_t k = 0; k < 64; ++k) {
            data[k * 8] = static_cast<uint8_t>(i); // a, the low byte of word 0
        }
        uint32_t transfer = 0;
        int error = 0;
        ASSERT_EQ(device.model.data_submit(data.data(), 64 * 8, &transfer, &error),
                  data_state::taken);
    }
    device.pass(100ms);
    ASSERT_TRUE(device.model.wait_until(
        [](const device_record &r) { return r.samples_played == 20 * 64; }, 0ms));
    device_record record = device.model.detach_play_observers();

    EXPECT_TRUE(record.events.empty() && record.commands.empty() && record.transfers.empty() &&
                record.samples.empty());
    EXPECT_EQ(record.data_transfers, 20u);
    EXPECT_EQ(record.samples_received, 20u * 64);
    EXPECT_EQ(record.rates_set, (std::vector<uint32_t>{30000}));
    ASSERT_EQ(heard.played.size(), record.samples_played);
    for (size_t i = 0; i < heard.played.size(); ++i) {
        EXPECT_EQ(heard.played[i].a, i / 64) << i;
        EXPECT_TRUE(heard.played[i].output_enabled);
        if (i > 0) {
            EXPECT_NEAR(
                static_cast<double>(heard.played[i].played_ns - heard.played[i - 1].played_ns),
                1e9 / 30000, 1);
        }
    }
}

TEST(DeviceModel, FaultsCountTheirOwnMatchingOccurrences) {
    device_config config;
    // The 2nd and 3rd get_dac_max fail; other commands do not count.
    config.faults = {{fault_kind::command_status, 2, command_code::get_dac_max, 2}};
    model_fixture device(config);
    std::vector<uint8_t> statuses;
    for (int i = 0; i < 5; ++i) {
        device.command({command_code::get_dac_min});
        statuses.push_back(device.command({command_code::get_dac_max})[1]);
    }
    EXPECT_EQ(statuses, (std::vector<uint8_t>{0, 1, 1, 0, 0}));
}

TEST(DeviceModel, VanishedDeviceFailsEverything) {
    model_fixture device;
    device.model.vanish();
    uint8_t code = command_code::get_dac_max;
    EXPECT_EQ(device.model.command_write(&code, 1).error, ENODEV);
    EXPECT_EQ(device.model.claim_interface(0), ENODEV);
    EXPECT_EQ(device.model.set_interface(1, 1), ENODEV);
    EXPECT_EQ(device.model.read_string_descriptor(3, 0x0409, 255).error, ENODEV);
    EXPECT_EQ(device.send(1), data_state::failed);
    EXPECT_TRUE(device.model.snapshot().vanished);
}

TEST(DeviceModel, DataNeedsTheBulkAlternateSetting) {
    device_model model(device_config{}, clock_type::now());
    model.claim_interface(1);
    bytes data(8, 0);
    uint32_t transfer = 0;
    int error = 0;
    EXPECT_EQ(model.data_submit(data.data(), 8, &transfer, &error), data_state::failed);
    EXPECT_EQ(error, ENOENT);
}

} // namespace

namespace {

TEST(DeviceModel, ACommandWithTheNoReplyFaultIsNeverAnswered) {
    device_config config;
    config.faults = {{fault_kind::no_reply, 1, command_code::get_dac_max}};
    model_fixture device(config);
    uint8_t code = command_code::get_dac_max;
    EXPECT_EQ(device.model.command_write(&code, 1).actual_length, 1u);
    device.pass(10s);
    EXPECT_FALSE(device.model.reply_read(64).has_value()) << "the reply stays held";
    // The device answers the next command as ever.
    EXPECT_EQ(device.get32(command_code::get_dac_max), 4095u);
    EXPECT_EQ(device.model.snapshot().commands[0].result, command_result::unanswered);
}

TEST(DeviceModel, AReplugBringsTheDeviceBackAfreshForNewClientsOnly) {
    device_config config;
    config.vanish_after_ms = 10;
    config.replug_after_ms = 50;
    config.initial_ilda_rate = 777;
    model_fixture device(config); // client 0, claimed before the vanish
    device.set_rate(2000);
    device.command({command_code::set_output, 1});
    ASSERT_EQ(device.send(64), data_state::taken);
    device.pass(11ms);
    EXPECT_TRUE(device.model.is_vanished(0));
    device.pass(49ms);
    EXPECT_TRUE(device.model.is_vanished(0)) << "not yet back";
    device.pass(1ms);
    EXPECT_FALSE(device.model.is_vanished());
    EXPECT_TRUE(device.model.is_vanished(0)) << "the client from before stays cut off";
    const client_id fresh = 42;
    device.model.client_opened(fresh);
    EXPECT_FALSE(device.model.is_vanished(fresh));
    EXPECT_EQ(device.model.claim_interface(0, fresh), 0) << "the old claims are gone";
    EXPECT_EQ(device.model.claim_interface(0, 0), ENODEV);
    device_record record = device.model.snapshot();
    EXPECT_EQ(record.returns, 1u);
    EXPECT_EQ(record.count(event_kind::returned), 1u);
    // What was due in its first 10 ms played (at 2000/s, one every 0.5 ms from 0); the rest
    // of the buffer never will: gone means unpowered.
    EXPECT_EQ(record.samples_played, 21u);
    EXPECT_EQ(record.samples_cleared, 64u - 21u);
    uint8_t code = command_code::get_ilda_rate;
    device.model.command_write(&code, 1);
    std::optional<urb_outcome> reply = device.model.reply_read(64);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->data[2] | reply->data[3] << 8, 777) << "the rate is the initial one again";
}

} // namespace

// A frame ends where the host flushes: its last sample is marked when it is still to play,
// and the observers are told when it has played already.
TEST(DeviceModel, FramesEndWhereTheHostFlushes) {
    struct collector : play_observer {
        std::vector<size_t> marked; // the indices played with frame_end
        std::vector<size_t> told;   // the count played when frame_ended came
        size_t played = 0;
        void sample_played(const sample_event &sample) override {
            if (sample.frame_end) {
                marked.push_back(played);
            }
            ++played;
        }
        void frame_ended() override { told.push_back(played); }
    };
    const bytes query = {command_code::get_ringbuffer_empty_sample_count};
    struct {
        const char *name;
        std::vector<uint32_t> packets;
        bool played_before_query; // the samples play out before the query comes
        bool query;
        std::vector<size_t> marked, told;
    } cases[] = {
        {"short packet", {64, 64, 8}, false, false, {135}, {}},
        {"short packet and the query", {64, 8}, false, true, {71}, {}},
        {"full packet and the query", {64, 64}, false, true, {127}, {}},
        {"full packets alone", {64, 64}, false, false, {}, {}},
        {"query after it all played", {64}, true, true, {}, {64}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        model_fixture device;
        collector heard;
        device.model.add_play_observer(&heard);
        device.set_rate(30000);
        for (uint32_t count : c.packets) {
            ASSERT_EQ(device.send(count), data_state::taken);
        }
        if (c.played_before_query) {
            device.pass(20ms);
            device.model.snapshot();
        }
        if (c.query) {
            device.command(query);
        }
        device.pass(20ms);
        device.model.detach_play_observers();
        EXPECT_EQ(heard.marked, c.marked);
        EXPECT_EQ(heard.told, c.told);
    }
}
