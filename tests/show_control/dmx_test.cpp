// One source at a time and its loss on set time, the channel map, and the receiver that
// joins them with the live control.
#include "dmx_ownership.h"
#include "dmx_personality.h"
#include "dmx_receiver.h"
#include "filter_control.h"
#include "sacn_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace glintraven_filter;
using glintraven_receiver::socket_address;

namespace {
dmx_source_id source(uint8_t n) {
    dmx_source_id id{};
    id[0] = n;
    return id;
}

// An Art-Net sender: 127.0.0.n (n 1 to 255), or 127.x.y.z for larger n, on Art-Net's port.
socket_address sender(uint32_t n) {
    socket_address address;
    const std::string text = "127." + std::to_string(n >> 16 & 255) + "." +
                             std::to_string(n >> 8 & 255) + "." + std::to_string(n & 255);
    EXPECT_TRUE(glintraven_receiver::parse_listen_address(text.c_str(), artnet_port, &address));
    return address;
}

TEST(DmxOwnership, FirstSourceOwnsUntilSilentForTheLossTimeHigherPriorityTakesOver) {
    // Each step: the time, the source and priority, and whether its packet is taken.
    const struct {
        int64_t at_ms;
        uint8_t source;
        uint8_t priority;
        bool taken;
    } steps[] = {
        {0, 1, 100, true},                           // the first source owns the universe
        {100, 2, 100, false},                        // an equal priority is ignored
        {2400, 2, 100, false},                       // the owner was heard 2.4 s ago: still owns it
        {2450, 1, 100, true},  {4949, 2, 99, false}, // 2.499 s after the owner's last packet
        {4950, 2, 99, true},  // 2.5 s: the owner is lost, the other takes over
        {5000, 1, 100, true}, // a higher priority takes over at once
        {5100, 2, 150, true},  {5200, 1, 100, false},
    };
    dmx_ownership ownership;
    ownership.loss_us = sacn_loss_us;
    for (const auto &step : steps) {
        EXPECT_EQ(dmx_offer(&ownership, source(step.source), step.priority, step.at_ms * 1000),
                  step.taken)
            << "at " << step.at_ms << " ms";
    }
    EXPECT_EQ(ownership.counts.losses, 1u);
    EXPECT_EQ(ownership.counts.ignored, 4u);
    EXPECT_FALSE(dmx_release(&ownership, source(1)));
    EXPECT_TRUE(dmx_release(&ownership, source(2)));
    EXPECT_EQ(dmx_time_to_loss_us(ownership, 6000000), -1);
    EXPECT_TRUE(dmx_offer(&ownership, source(1), 0, 6000000));

    // Art-Net's loss time: 6 s, longer than the 4 s between repeats of an unchanged look.
    ownership = dmx_ownership{};
    ownership.loss_us = artnet_loss_us;
    dmx_offer(&ownership, source(1), 0, 0);
    EXPECT_FALSE(dmx_tick(&ownership, 5999999));
    EXPECT_EQ(dmx_time_to_loss_us(ownership, 5000000), 1000000);
    EXPECT_TRUE(dmx_tick(&ownership, 6000000));
}

TEST(DmxPersonality, ChannelsFromTheStartAddressMakeTheProfile) {
    std::vector<uint8_t> slots(512, 0);
    const uint32_t address = 100;
    const uint8_t channels[11] = {51, 0xFF, 0xFF, 0x00, 0x00, 64, 0, 255, 51, 10, 128};
    std::copy(channels, channels + 11, slots.begin() + address - 1);
    const dmx_look look = dmx_look_from_slots(slots.data(), slots.size(), address);
    EXPECT_TRUE(dmx_shutter_open(look));
    filter_profile base;
    base.brightness = 0.5;
    base.rotate = 30;
    const filter_profile owned = dmx_apply_look(base, look);
    EXPECT_DOUBLE_EQ(owned.brightness, 0.5 * 51 / 255);
    EXPECT_DOUBLE_EQ(owned.offset_x, 1);  // 65535: the right edge
    EXPECT_DOUBLE_EQ(owned.offset_y, -1); // 0: the bottom edge
    EXPECT_DOUBLE_EQ(owned.scale_x, 0.5);
    EXPECT_DOUBLE_EQ(owned.scale_y, 0.5);
    EXPECT_DOUBLE_EQ(owned.rotate, -180);
    EXPECT_DOUBLE_EQ(owned.gain_a, 1);
    EXPECT_DOUBLE_EQ(owned.gain_b, 0.2);

    // Control below 128: the profile keeps its geometry and gains; the dimmer still applies.
    slots[address - 1 + 10] = 127;
    const filter_profile kept =
        dmx_apply_look(base, dmx_look_from_slots(slots.data(), slots.size(), address));
    EXPECT_DOUBLE_EQ(kept.rotate, 30);
    EXPECT_DOUBLE_EQ(kept.offset_x, 0);
    EXPECT_DOUBLE_EQ(kept.gain_b, 1);
    EXPECT_DOUBLE_EQ(kept.brightness, 0.5 * 51 / 255);

    const struct {
        uint16_t value;
        double position;
    } positions[] = {{0, -1}, {16384, -0.5}, {32768, 0}, {65535, 1}};
    for (const auto &p : positions) {
        EXPECT_DOUBLE_EQ(dmx_position(p.value), p.position) << p.value;
    }
    dmx_look shutter;
    for (const auto &[value, open] : {std::pair{0, false}, {9, false}, {10, true}, {255, true}}) {
        shutter.shutter = static_cast<uint8_t>(value);
        EXPECT_EQ(dmx_shutter_open(shutter), open) << value;
    }
    // A packet that stops short of the shutter channel leaves it closed.
    EXPECT_FALSE(dmx_shutter_open(dmx_look_from_slots(slots.data(), address + 8, address)));
    EXPECT_DOUBLE_EQ(dmx_apply_look(base,
                                    [] {
                                        dmx_look l;
                                        l.control = 200;
                                        l.rotation = 255;
                                        return l;
                                    }())
                         .rotate,
                     127 * 180.0 / 128);
}

// The receiver with the live control: the shutter starts closed, a second source is
// ignored, a late sequence number is dropped, loss and stream termination close it.
TEST(DmxReceiver, SacnOwnerOpensTheShutterOthersAndLossDoNot) {
    filter_control control;
    control.dmx_on = true;
    dmx_receiver receiver;
    dmx_receiver_start(&receiver, dmx_protocol::sacn, 7, 1);
    bool dark = false;
    filter_control_effective(control, &dark);
    EXPECT_TRUE(dark);

    sacn_source desk;
    desk.cid[0] = 1;
    sacn_source other;
    other.cid[0] = 2;
    const std::vector<uint8_t> open = {255, 128, 0, 128, 0, 128, 128, 255, 255, 255, 0};
    const std::vector<uint8_t> closed = {255, 128, 0, 128, 0, 128, 128, 255, 255, 0, 0};
    std::vector<uint8_t> reply;
    auto send = [&](const sacn_source &from, uint8_t sequence, const std::vector<uint8_t> &slots,
                    int64_t at_ms, uint16_t universe = 7, bool terminated = false) {
        const std::vector<uint8_t> packet =
            sacn_data_packet(from, universe, sequence, slots, terminated);
        dmx_receive(&receiver, &control, packet.data(), packet.size(), {}, at_ms * 1000, &reply);
        bool is_dark = false;
        filter_control_effective(control, &is_dark);
        return is_dark;
    };
    EXPECT_TRUE(send(desk, 1, open, 0, 8)); // another universe
    EXPECT_FALSE(send(desk, 1, open, 0));
    EXPECT_FALSE(send(other, 1, closed, 10)); // ignored: the desk owns the universe
    EXPECT_FALSE(send(desk, 0, closed, 20));  // late: dropped
    EXPECT_TRUE(send(desk, 2, closed, 30));
    EXPECT_FALSE(send(desk, 3, open, 40));
    dmx_receiver_tick(&receiver, &control, 2539000);
    filter_control_effective(control, &dark);
    EXPECT_FALSE(dark);
    dmx_receiver_tick(&receiver, &control, 2540000);
    filter_control_effective(control, &dark);
    EXPECT_TRUE(dark) << "lost after 2.5 s";
    EXPECT_FALSE(send(other, 5, open, 3000));
    EXPECT_TRUE(send(other, 6, open, 3010, 7, true)) << "the owner left";
    EXPECT_EQ(control.counts.dmx_losses, 1u);
    EXPECT_EQ(control.counts.dmx_ignored, 1u);
    EXPECT_TRUE(reply.empty());
}

TEST(DmxReceiver, ArtnetAnswersAPollAndTakesItsUniverse) {
    filter_control control;
    control.dmx_on = true;
    dmx_receiver receiver;
    dmx_receiver_start(&receiver, dmx_protocol::artnet, 0x105, 3);
    std::vector<uint8_t> reply;
    const std::vector<uint8_t> poll = {'A', 'r', 't', '-', 'N', 'e', 't', 0, 0, 0x20, 0, 14, 0, 0};
    dmx_receive(&receiver, &control, poll.data(), poll.size(), sender(1), 0, &reply);
    ASSERT_EQ(reply.size(), artnet_poll_reply_size);
    EXPECT_EQ(reply[18], 0x01);
    EXPECT_EQ(reply[19], 0x00);
    EXPECT_EQ(reply[190], 0x05);
    EXPECT_EQ(reply[182], 0x00) << "no data output yet";

    const std::vector<uint8_t> look = {0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 200, 0, 0, 0};
    std::vector<uint8_t> packet = artnet_dmx_packet(0x105, 0, look);
    dmx_receive(&receiver, &control, packet.data(), packet.size(), sender(1), 1000, &reply);
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(control.look.dimmer, 100);
    EXPECT_EQ(control.look.shutter, 0);
    EXPECT_EQ(control.look.gain_b, 200);
    packet = artnet_dmx_packet(0x105, 0, std::vector<uint8_t>(12, 255));
    dmx_receive(&receiver, &control, packet.data(), packet.size(), sender(2), 2000, &reply);
    EXPECT_EQ(control.look.dimmer, 100) << "a second desk is ignored";
    dmx_receive(&receiver, &control, poll.data(), poll.size(), sender(1), 3000, &reply);
    EXPECT_EQ(reply[182], 0x80);
    dmx_receiver_tick(&receiver, &control, 1000 + artnet_loss_us);
    EXPECT_FALSE(control.dmx_live);
}

// Where the test's route lookup was asked to reach.
glintraven_receiver::socket_address route_asked_for;

void test_route(const glintraven_receiver::socket_address &to, uint8_t ip[4]) {
    route_asked_for = to;
    const uint8_t route[4] = {192, 0, 2, 9};
    std::memcpy(ip, route, 4);
}

TEST(DmxReceiver, ArtnetNodeOnEveryInterfaceNamesTheAddressItReachesThePollerFrom) {
    filter_control control;
    control.dmx_on = true;
    dmx_receiver receiver;
    dmx_receiver_start(&receiver, dmx_protocol::artnet, 0, 1);
    std::memset(receiver.node.ip, 0, 4); // bound to 0.0.0.0
    receiver.route_address = test_route;
    const std::vector<uint8_t> poll = {'A', 'r', 't', '-', 'N', 'e', 't', 0, 0, 0x20, 0, 14, 0, 0};
    glintraven_receiver::socket_address poller = sender(1);
    glintraven_receiver::set_socket_address_port(&poller, 50000); // a controller's own port
    std::vector<uint8_t> reply;
    dmx_receive(&receiver, &control, poll.data(), poll.size(), poller, 0, &reply);
    ASSERT_EQ(reply.size(), artnet_poll_reply_size);
    artnet_node_info seen = receiver.node;
    const uint8_t route[4] = {192, 0, 2, 9};
    std::memcpy(seen.ip, route, 4);
    EXPECT_EQ(reply, artnet_poll_reply(seen)) << "the node's reply, with the route's address";
    // The lookup and the answer go to the poller's Art-Net port, where controllers listen.
    const glintraven_receiver::socket_address to = sender(1);
    EXPECT_TRUE(glintraven_receiver::same_socket_address(route_asked_for, to));
    EXPECT_TRUE(glintraven_receiver::same_socket_address(dmx_reply_to(poller), to));
    EXPECT_EQ(receiver.node.ip[0], 0) << "the node's own address stays as it was bound";
}

TEST(DmxReceiver, ArtnetPollsAreAnsweredWithinABudgetPerSourceAndInTotal) {
    filter_control control;
    control.dmx_on = true;
    dmx_receiver receiver;
    dmx_receiver_start(&receiver, dmx_protocol::artnet, 0, 1);
    const std::vector<uint8_t> poll = {'A', 'r', 't', '-', 'N', 'e', 't', 0, 0, 0x20, 0, 14, 0, 0};
    auto answered = [&](uint32_t first_sender, uint32_t senders, int polls_each, int64_t at_us) {
        int replies = 0;
        for (uint32_t n = first_sender; n < first_sender + senders; ++n) {
            for (int i = 0; i < polls_each; ++i) {
                std::vector<uint8_t> reply;
                dmx_receive(&receiver, &control, poll.data(), poll.size(), sender(n), at_us,
                            &reply);
                replies += reply.empty() ? 0 : 1;
            }
        }
        return replies;
    };
    // One address: 20 at once, then 20 a second.
    EXPECT_EQ(answered(1, 1, 100, 0), 20);
    EXPECT_EQ(answered(1, 1, 100, 500'000), 10);
    // Every poll from another address: 500 in all at once (the 10 just now among them),
    // then 500 a second.
    EXPECT_EQ(answered(256, 2000, 1, 500'000), 490);
    EXPECT_EQ(control.counts.polls_answered, 520u);
    EXPECT_EQ(control.counts.polls_limited, 80u + 90u + 1510u);
    EXPECT_EQ(answered(4096, 2000, 1, 1'000'000), 250);
}
} // namespace
