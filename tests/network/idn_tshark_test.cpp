// An independent reading of the wire: tshark's IDN dissector decodes a capture, taken on
// loopback inside the test's namespace, of the receiver's scan, service map and
// acknowledge replies and of the test sender's channel messages (both modes, a config,
// fragments, a close).
#include "idn_test_sender.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using glintraven_virtual::child_process;

namespace {
// One decoded datagram: the fields asked for, by name.
using decoded = std::map<std::string, std::string>;

const std::vector<std::string> fields = {
    "idn.command",     "idn.flags",         "idn.sequence",   "idn.status",
    "idn.struct_size", "idn.unit_id",       "idn.name",       "idn.entry_size",
    "idn.relay_count", "idn.service_count", "idn.service_id", "idn.service_mode",
    "idn.cclf",        "idn.channel_id",    "idn.chunk_type", "idn.scwc",
    "idn.close",       "idn.routing",       "idn.once",       "idn.frame_sample_duration",
    "idn.result_code", "idn.event_flags",   "idn.gts_x",      "idn.gts_y",
    "idn.gts_color",   "idn.gts_precision", "idn.total_size",
};

std::vector<decoded> decode_capture(const std::string &capture) {
    std::vector<std::string> argv = {"tshark", "-r",          capture, "-T",          "fields",
                                     "-E",     "separator=|", "-E",    "occurrence=a"};
    for (const std::string &field : fields) {
        argv.push_back("-e");
        argv.push_back(field);
    }
    child_process reader(argv);
    EXPECT_EQ(reader.wait(30s).shell_status(), 0) << reader.stderr_text();
    std::vector<decoded> packets;
    for (const std::string &line : lines_of(reader.stdout_text())) {
        decoded packet;
        size_t start = 0;
        for (const std::string &field : fields) {
            size_t end = line.find('|', start);
            packet[field] = line.substr(start, end == std::string::npos ? end : end - start);
            start = end == std::string::npos ? line.size() : end + 1;
        }
        packets.push_back(packet);
    }
    return packets;
}

const decoded *first_with(const std::vector<decoded> &packets, const std::string &command,
                          size_t nth = 0) {
    for (const decoded &packet : packets) {
        if (packet.at("idn.command") == command && nth-- == 0) {
            return &packet;
        }
    }
    return nullptr;
}

TEST(idn_on_the_wire, tshark_decodes_our_replies_and_the_test_senders_messages) {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) {
        FAIL() << "tshark is not installed (scripts/install_deps.sh installs it)";
    }
    char folder_template[] = "/tmp/idn-capture-XXXXXX";
    ASSERT_NE(mkdtemp(folder_template), nullptr);
    std::string capture = std::string(folder_template) + "/idn.pcap";
    // The dissector knows IDN by its port: the receiver takes 7255, free in this namespace.
    child_process capturing({"tshark", "-i", "lo", "-f", "udp port 7255", "-w", capture});
    ASSERT_TRUE(capturing.wait_for_stderr("Capturing on", 20s)) << capturing.stderr_text();
    std::this_thread::sleep_for(200ms);

    auto receiver = start_receiver(7255);
    udp_peer sender(7255);
    sender.send(idn_packet(0x10, 0x01, 0x0101));
    ASSERT_TRUE(sender.receive());
    sender.send(idn_packet(0x12, 0x01, 0x0102));
    ASSERT_TRUE(sender.receive());

    sample_format frames = format_xy16_rgb8();
    channel_message_fields frame;
    frame.format = &frames;
    frame.duration_us = 4000;
    frame.chunk_flags = 0x01; // once
    frame.samples = encode_points(frames, {{-32768, 100, 1, 2, 3, 0}, {32767, -100, 4, 5, 6, 0}});
    sender.send(idn_packet(0x41, 0, 10, channel_message(frame)));
    ASSERT_TRUE(sender.receive()); // the acknowledge

    channel_message_fields first = frame;
    first.chunk_type = 0x03;
    first.chunk_flags = 0;
    sender.send(idn_packet(0x40, 0, 11, channel_message(first)));
    channel_message_fields sequel;
    sequel.chunk_type = 0xC0;
    sequel.last = true;
    sequel.samples = encode_points(frames, {{5, 6, 7, 8, 9, 0}});
    sender.send(idn_packet(0x40, 0, 12, channel_message(sequel)));

    sample_format waves = format_xy8_rgb8();
    channel_message_fields wave = wave_fields(waves, {{256, 512, 10, 20, 30, 0}}, 100);
    wave.channel = 3;
    sender.send(idn_packet(0x40, 0, 13, channel_message(wave)));
    channel_message_fields closing = wave;
    closing.config_flags = 0x02;
    sender.send(idn_packet(0x44, 0, 14, channel_message(closing)));
    std::this_thread::sleep_for(300ms);
    receiver->send_signal(SIGTERM);
    receiver->wait(10s);
    capturing.send_signal(SIGINT);
    ASSERT_EQ(capturing.wait(20s).shell_status(), 0) << capturing.stderr_text();

    std::vector<decoded> packets = decode_capture(capture);
    std::filesystem::remove_all(folder_template);

    const decoded *scan = first_with(packets, "0x11");
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->at("idn.flags"), "0x01");
    EXPECT_EQ(scan->at("idn.sequence"), "257");
    EXPECT_EQ(scan->at("idn.struct_size"), "40");
    EXPECT_EQ(scan->at("idn.status"), "0x01");
    EXPECT_EQ(scan->at("idn.name"), "test-receiver");
    EXPECT_EQ(scan->at("idn.unit_id").substr(0, 5), "07 01"); // length 7, EUI-48

    const decoded *map = first_with(packets, "0x13");
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->at("idn.entry_size"), "24");
    EXPECT_EQ(map->at("idn.relay_count"), "0");
    EXPECT_EQ(map->at("idn.service_count"), "1");
    EXPECT_EQ(map->at("idn.service_id"), "0x01");
    EXPECT_EQ(map->at("idn.service_mode"), "0x80"); // the entry's service type, laser projector

    const decoded *frame_message = first_with(packets, "0x41");
    ASSERT_NE(frame_message, nullptr);
    EXPECT_EQ(frame_message->at("idn.cclf"), "1");
    EXPECT_EQ(frame_message->at("idn.chunk_type"), "0x02");
    EXPECT_EQ(frame_message->at("idn.scwc"), "4");
    EXPECT_EQ(frame_message->at("idn.routing"), "1");
    EXPECT_EQ(frame_message->at("idn.service_mode"), "0x02");
    EXPECT_EQ(frame_message->at("idn.once"), "1");
    EXPECT_EQ(frame_message->at("idn.frame_sample_duration"), "4000");
    EXPECT_EQ(frame_message->at("idn.gts_x"), "0x4200");
    EXPECT_EQ(frame_message->at("idn.gts_y"), "0x4210");
    EXPECT_EQ(frame_message->at("idn.gts_color"), "638,532,460");

    const decoded *ack = first_with(packets, "0x47");
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->at("idn.sequence"), "10");
    EXPECT_EQ(ack->at("idn.result_code"), "0");
    EXPECT_EQ(ack->at("idn.event_flags"), "0x0001");

    const decoded *first_fragment = first_with(packets, "0x40", 0);
    const decoded *sequel_fragment = first_with(packets, "0x40", 1);
    const decoded *wave_message = first_with(packets, "0x40", 2);
    ASSERT_NE(wave_message, nullptr);
    EXPECT_EQ(first_fragment->at("idn.chunk_type"), "0x03");
    EXPECT_EQ(sequel_fragment->at("idn.chunk_type"), "0xc0");
    EXPECT_EQ(sequel_fragment->at("idn.cclf"), "1"); // the last fragment
    EXPECT_EQ(sequel_fragment->at("idn.scwc"), "");  // carries no configuration
    EXPECT_EQ(wave_message->at("idn.channel_id"), "3");
    EXPECT_EQ(wave_message->at("idn.chunk_type"), "0x01");
    EXPECT_EQ(wave_message->at("idn.service_mode"), "0x01");
    EXPECT_EQ(wave_message->at("idn.gts_precision"), "");

    const decoded *close = first_with(packets, "0x44");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->at("idn.close"), "1");
}
} // namespace
