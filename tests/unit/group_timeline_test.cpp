// A device's place on its group's timeline, on simulated time: the lead's length, its start
// settled from what the device has played of the lead (blanked points more when it started
// early, the frames' missed points passed over when late), and a device behind the timeline
// passing over what it missed, never a point it still had to play.
#include "group.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {
using namespace glintraven_library;
using namespace std::chrono_literals;
using clock_type = group_timeline::clock;

double ms(clock_type::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

TEST(GroupTimeline, TheLeadIsItsBlankedPointsPlayTimeAnd15MsAtMost500Ms) {
    const struct {
        uint32_t rate, latency_ms;
        double lead_ms;
    } cases[] = {
        {30000, 20, 35},                 // the target's 600 points
        {30000, 1000, 15 + 2048 / 30.0}, // half the ring
        {10, 1000, 415},                 // 4 points: 485 ms' worth
        {1, 20, 500},                    // one point is a second
    };
    for (const auto &c : cases) {
        group_timeline t(c.latency_ms, 4096);
        EXPECT_NEAR(ms(t.lead(c.rate)), c.lead_ms, 0.01)
            << c.rate << " points/s, " << c.latency_ms << " ms";
    }
}

// The device began playing the lead `late_ms` after it should have (early when negative)
// and is looked at 12 ms before the start, within a write of `write`.
struct settle_case {
    const char *name;
    double late_ms;
    clock_type::duration write;
    size_t more_blanks, pass_over;
    bool look_soon;
};

TEST(GroupTimeline, TheStartSettlesFromWhatTheDevicePlayedOfTheLead) {
    const uint32_t rate = 30000; // 30 points a millisecond
    const settle_case cases[] = {
        {"on_time", 0, 0us, 0, 0, false},
        {"early_by_2ms", -2, 0us, 60, 0, false},
        {"late_by_3ms", 3, 0us, 0, 90, false},
        // A slow look while more than half the lead remains: another one soon.
        {"slow_look", 0, 2ms, 0, 0, true},
    };
    for (const settle_case &c : cases) {
        SCOPED_TRACE(c.name);
        group_timeline t(20, 4096);
        const auto start = clock_type::time_point{} + 10s;
        const auto lead = t.lead(rate);
        EXPECT_EQ(t.begin(start, start - lead - 1ms, rate, 1000), 1ms) << "not yet";
        EXPECT_EQ(t.begin(start, start - lead, rate, 1000), 0ms);
        const uint32_t blanks = t.take_lead();
        ASSERT_EQ(blanks, 600u);
        EXPECT_EQ(t.take_lead(), 0u) << "taken once";
        // On time, the lead's first point plays 20 ms before the start: 8 ms of it have
        // played at the look.
        const double played = (8 - c.late_ms) * 30;
        const auto fill = static_cast<uint32_t>(blanks - played);
        const auto look = start - 12ms - c.write / 2;
        const group_timeline::step step =
            t.after_look(fill, 1000 + blanks, {look, look + c.write}, rate, true);
        EXPECT_EQ(step.more_blanks, c.more_blanks);
        EXPECT_EQ(step.pass_over, c.pass_over);
        EXPECT_EQ(step.look_soon, c.look_soon);
    }
}

TEST(GroupTimeline, ADeviceBehindPassesOverWhatItMissedBeyondWhatItsStartCanBeOffBy) {
    const uint32_t rate = 30000;
    group_timeline t(20, 4096);
    const auto start = clock_type::time_point{} + 10s;
    t.begin(start, start - t.lead(rate), rate, 0);
    const uint32_t blanks = t.take_lead();
    // Settled on time 5 ms before the start: 150 of the lead's points left.
    const auto settle = start - 5ms;
    ASSERT_EQ(blanks, 600u);
    ASSERT_EQ(t.after_look(150, blanks, {settle, settle}, rate, true).pass_over, 0u);
    // 100 ms on: 3000 frame points due. Sent 3000 more and 600 in the buffer: 2400 played,
    // 600 behind after a dry spell.
    const auto later = start + 100ms;
    group_timeline::step step = t.after_look(600, blanks + 3000, {later, later}, rate, true);
    EXPECT_EQ(step.pass_over, 600u);
    t.passed_over(step.pass_over);
    EXPECT_EQ(t.after_look(600, blanks + 3000, {later, later}, rate, true).pass_over, 0u)
        << "what it passed over counts as played";
    // Within 8 points (or 1 ms of points) of the timeline: nothing passed over; a fill keeps
    // no timeline.
    EXPECT_EQ(t.after_look(30, blanks + 3000, {later, later}, rate, true).pass_over, 0u);
    EXPECT_EQ(t.after_look(0, blanks + 2000, {later, later}, rate, false).pass_over, 0u);
    // Off the timeline (the device back after a loss): nothing more.
    t.leave();
    EXPECT_EQ(t.after_look(0, blanks, {later, later}, rate, true).pass_over, 0u);
}

} // namespace
