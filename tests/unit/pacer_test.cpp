// The pacing of the stream on simulated time: a device model that plays at its rate from a
// ring buffer, looked at and fed as the pacer says, keeps about the target deep and never
// runs dry; a buffer found empty counts what it lacked, but not when it empties on purpose.
#include "pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace {
using namespace glintraven_library;
using namespace std::chrono_literals;
using clock_type = pacer::clock;

TEST(Pacer, TheTargetIsTheLatencysWorthWithinTwoPacketsAndTheRing) {
    const struct {
        uint32_t rate, latency_ms, packet, ring, target;
    } cases[] = {
        {30000, 20, 64, 4096, 600},                            // the latency's worth
        {1000, 20, 64, 4096, 128},                             // at least two packets
        {30000, 1, 64, 4096, 128},     {5000, 20, 64, 96, 96}, // but never more than the ring
        {100000, 100, 64, 4096, 4096},                         // at most the ring
        {0, 20, 64, 4096, 128},
    };
    for (const auto &c : cases) {
        pacer p(c.packet, c.ring, c.latency_ms);
        p.set_rate(c.rate);
        EXPECT_EQ(p.target(), c.target) << c.rate << " points/s, " << c.latency_ms << " ms";
    }
}

// The device: `fill` points that play at `rate` from the moment they are in.
struct simulated_device {
    uint32_t ring, rate;
    double fill = 0; // fractional: what has played of the next point
    uint64_t dry_points = 0;
    void play_for(clock_type::duration d) {
        const double due = std::chrono::duration<double>(d).count() * rate;
        dry_points += static_cast<uint64_t>(std::max(0.0, due - fill));
        fill = std::max(0.0, fill - due);
    }
    uint32_t free() const { return ring - static_cast<uint32_t>(std::ceil(fill)); }
};

TEST(Pacer, OnSimulatedTimeTheBufferStaysAboutTheTargetDeepAndNeverRunsDry) {
    const struct {
        uint32_t rate, packet, latency_ms;
        clock_type::duration round; // what a round of transfers takes
        uint32_t band;              // the swing about the target
    } cases[] = {
        {30000, 64, 20, 0us, 300},   // 10 ms of points
        {30000, 64, 20, 3ms, 300},   //
        {30000, 64, 10, 0us, 150},   // half the target
        {100000, 64, 20, 1ms, 1000}, //
        {30000, 64, 100, 0us, 300},  // never more than 10 ms: the disarm's drain
        {5000, 256, 20, 2ms, 256},   // at least a packet
    };
    for (const auto &c : cases) {
        const uint32_t ring = 4096;
        pacer p(c.packet, ring, c.latency_ms);
        p.set_rate(c.rate);
        ASSERT_EQ(p.band(), c.band) << c.rate << " points/s, " << c.latency_ms << " ms";
        simulated_device device{ring, c.rate};
        auto now = clock_type::time_point{} + 1s;
        p.restart();
        uint64_t lacked = 0;
        double lowest = ring, highest = 0, depth_time = 0, time = 0;
        int looks = 0;
        for (auto end = now + 3s; now < end; ++looks) {
            const auto asked = now;
            const pacer::look_result looked = p.look(device.free(), now, false);
            lacked += looked.lacked;
            uint32_t fill = looked.fill;
            const bool settled = now > clock_type::time_point{} + 1500ms; // past the first fill
            if (settled) {
                lowest = std::min<double>(lowest, fill);
            }
            // The top-up in one transfer of whole packets.
            if (p.wants_more(fill)) {
                const uint32_t top_up = p.top_up(fill);
                EXPECT_EQ(top_up % c.packet, 0u);
                device.fill += top_up;
                fill += top_up;
                p.sent(top_up);
                EXPECT_FALSE(p.wants_more(fill)) << c.rate << " points/s: one transfer fills it";
            }
            device.play_for(c.round);
            now += c.round;
            const auto wait = p.wait_after(fill, asked, now);
            EXPECT_GE(wait, pacer::shortest_wait);
            EXPECT_LE(wait, pacer::longest_wait);
            if (settled) {
                // The mean depth over time: linear while it plays.
                const double top = device.fill;
                highest = std::max(highest, top);
                device.play_for(wait);
                const double seconds = std::chrono::duration<double>(wait).count();
                depth_time += (top + device.fill) / 2 * seconds;
                time += seconds;
            } else {
                device.play_for(wait);
            }
            now += wait;
        }
        const double target = p.target();
        // Looked at about half a band below the target, less what plays while a round takes;
        // topped up to half a band above it plus that, within a packet.
        const double round_points = std::chrono::duration<double>(c.round).count() * c.rate;
        EXPECT_EQ(device.dry_points, 0u) << c.rate;
        EXPECT_EQ(lacked, 0u) << c.rate;
        EXPECT_GE(lowest, target - c.band / 2.0 - round_points - 2) << c.rate;
        EXPECT_LE(highest, target + c.band / 2.0 + c.packet / 2.0) << c.rate;
        EXPECT_NEAR(depth_time / time, target, c.packet / 2.0 + 2) << c.rate;
        // About one look per band's play time (or per longest wait), not one per packet:
        // each look is a wake-up of the session's thread.
        const double per_second = looks / 3.0;
        const double band_seconds = std::chrono::duration<double>(pacer::longest_wait).count();
        EXPECT_LE(per_second,
                  1.25 * std::max(static_cast<double>(c.rate) / c.band, 1.0 / band_seconds) + 1)
            << c.rate << " points/s, " << c.latency_ms << " ms";
    }
}

TEST(Pacer, ABufferFoundEmptyCountsWhatItLackedButNotBeforeAPointOrOnPurpose) {
    const uint32_t ring = 4096;
    const auto t0 = clock_type::time_point{} + 1s;
    pacer p(64, ring, 20);
    p.set_rate(30000);
    p.restart();
    EXPECT_EQ(p.look(ring, t0, false).lacked, 0u) << "nothing sent yet";
    p.sent(100);
    // 100 points in, 10 ms later (300 points' time) empty: 200 lacked.
    EXPECT_EQ(p.look(ring - 100, t0, false).fill, 100u);
    EXPECT_EQ(p.look(ring, t0 + 10ms, false).lacked, 200u);
    // Emptying on purpose (a rate change), or a gap meant: nothing lacked.
    p.sent(100);
    EXPECT_EQ(p.look(ring, t0 + 30ms, true).lacked, 0u);
    p.sent(100);
    p.gap_meant(t0 + 40ms);
    EXPECT_EQ(p.look(ring, t0 + 40ms, false).lacked, 0u);
    // After a restart (armed again), the first empty look lacked nothing.
    p.restart();
    EXPECT_EQ(p.look(ring, t0 + 1s, false).lacked, 0u);
}

TEST(Pacer, TheTopUpIsWholePacketsToHalfABandAboveTheTargetWithinTheRing) {
    const struct {
        uint32_t ring, fill, top_up;
    } cases[] = {
        {4096, 0, 768},   // from empty: to 600 + (300 - 64) / 2 = 718, in whole packets
        {4096, 450, 320}, // from the look's mark
        {4096, 717, 64},  // just below: a packet
        {4096, 718, 0},   // up
        {700, 500, 192},  // a small ring: within what it has room for
        {700, 650, 64},   // no room for a whole packet: one still goes (the device holds it)
    };
    for (const auto &c : cases) {
        pacer p(64, c.ring, 20);
        p.set_rate(30000);
        EXPECT_EQ(p.top_up(c.fill), c.top_up) << "ring " << c.ring << ", fill " << c.fill;
    }
}

TEST(Pacer, ThePlayOutWaitIsTheFillsPlayTimeWithinTheBounds) {
    pacer p(64, 4096, 20);
    p.set_rate(30000);
    EXPECT_EQ(p.play_out_wait(150), 5ms);
    EXPECT_EQ(p.play_out_wait(3), pacer::shortest_wait);
    EXPECT_EQ(p.play_out_wait(4096), pacer::longest_wait);
}

} // namespace
