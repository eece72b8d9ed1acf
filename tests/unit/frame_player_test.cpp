// Frame mode's order of points on its own: what plays, when a waiting frame takes over, the
// hold after a once-frame, and the boundaries a group's players meet at. Points are written
// by their x, a lit point as its number and a blanked one as "-x".
#include "frame_player.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using namespace glintraven_library;

frame lit_frame(std::vector<uint16_t> xs, bool once = false, uint64_t start_at = 0) {
    frame f;
    for (uint16_t x : xs) {
        f.points.push_back({x, 7, 4095, 0, 1, 0});
    }
    f.once = once;
    f.start_at = start_at;
    return f;
}

std::string shown(const std::vector<glintraven_point> &points) {
    std::string text;
    for (const glintraven_point &p : points) {
        const bool lit = (p.a | p.b | p.c | p.d) != 0;
        text += (text.empty() ? "" : " ") + std::string(lit ? "" : "-") + std::to_string(p.x);
    }
    return text;
}

std::string play(frame_player &player, size_t count, bool stop_at_boundary = false) {
    std::vector<glintraven_point> out(count);
    out.resize(player.produce(out.data(), count, stop_at_boundary));
    return shown(out);
}

TEST(FramePlayer, BeforeAnyFrameItHoldsTheHomeBlanked) {
    frame_player player({300, 400, 4095, 4095, 1, 1});
    EXPECT_EQ(play(player, 3), "-300 -300 -300");
    EXPECT_EQ(player.last().y, 400);
    EXPECT_EQ(player.frames_played(), 0u);
}

TEST(FramePlayer, RepeatsTheFrameAndSwitchesOnlyAtItsEnd) {
    frame_player player({0, 0, 0, 0, 0, 0});
    player.submit(lit_frame({1, 2, 3}));
    EXPECT_EQ(play(player, 4), "1 2 3 1");
    player.submit(lit_frame({8, 9}));
    EXPECT_EQ(play(player, 6), "2 3 8 9 8 9");
    EXPECT_EQ(player.frames_played(), 2u);
    EXPECT_EQ(player.frames_dropped(), 0u);
}

TEST(FramePlayer, AFrameSubmittedWhileAnotherWaitsReplacesItAsADrop) {
    frame_player player({0, 0, 0, 0, 0, 0});
    player.submit(lit_frame({1, 2, 3}));
    EXPECT_EQ(play(player, 1), "1");
    player.submit(lit_frame({5}));
    player.submit(lit_frame({6}));
    EXPECT_EQ(play(player, 4), "2 3 6 6");
    EXPECT_EQ(player.frames_played(), 2u);
    EXPECT_EQ(player.frames_dropped(), 1u);
}

TEST(FramePlayer, AOnceFrameHoldsBlankedAtItsLastPointUntilANewFrameTakesOverAtOnce) {
    frame_player player({0, 0, 0, 0, 0, 0});
    player.submit(lit_frame({1, 2, 3}));
    EXPECT_EQ(play(player, 2), "1 2");
    player.submit(lit_frame({4, 5}, true));
    EXPECT_EQ(play(player, 5), "3 4 5 -5 -5");
    EXPECT_EQ(player.last().y, 7);
    EXPECT_TRUE(player.at_boundary());
    player.submit(lit_frame({6}));
    EXPECT_EQ(play(player, 2), "6 6");
}

TEST(FramePlayer, BoundariesStopTheProductionAndCountInProducedPoints) {
    frame_player player({0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(player.at_boundary());
    EXPECT_EQ(play(player, 4, true), "") << "nothing lit plays: every point is a boundary";
    player.submit(lit_frame({1, 2, 3}));
    EXPECT_EQ(play(player, 2, true), "") << "a waiting frame starts only when asked past it";
    EXPECT_EQ(play(player, 2), "1 2");
    EXPECT_FALSE(player.at_boundary());
    EXPECT_EQ(player.next_boundary(), 3u);
    EXPECT_EQ(play(player, 5, true), "3");
    EXPECT_TRUE(player.at_boundary());
    EXPECT_EQ(player.next_boundary(), 3u);
    EXPECT_EQ(player.produced(), 3u);
    EXPECT_EQ(play(player, 2, true), "");
    EXPECT_EQ(play(player, 2), "1 2");
}

TEST(FramePlayer, AWaitingFrameStartsNoEarlierThanItsStartCount) {
    frame_player player({0, 0, 0, 0, 0, 0});
    player.submit(lit_frame({1, 2}));
    player.submit(lit_frame({5, 6}, false, 4)); // a drop: the first never started
    EXPECT_EQ(play(player, 6), "-0 -0 -0 -0 5 6");
    player.submit(lit_frame({8}, false, 9));
    EXPECT_EQ(play(player, 5), "5 6 5 6 8") << "past its start count it waits for the end";
}

TEST(FramePlayer, RestartCountsAnewAndBeginsTheNewestFrameFromItsFirstPoint) {
    frame_player player({0, 0, 0, 0, 0, 0});
    player.submit(lit_frame({1, 2, 3}));
    EXPECT_EQ(play(player, 2), "1 2");
    player.restart();
    EXPECT_EQ(player.produced(), 0u);
    EXPECT_EQ(play(player, 2), "1 2");
    player.submit(lit_frame({8, 9}, false, 100));
    player.restart(); // the waiting frame's start count is forgotten too
    EXPECT_EQ(play(player, 3), "8 9 8");
    // A once-frame that has played stays held.
    player.submit(lit_frame({4}, true));
    EXPECT_EQ(play(player, 3), "9 4 -4");
    player.restart();
    EXPECT_EQ(play(player, 2), "-4 -4");
}

TEST(FramePlayer, ClearForgetsEveryFrameAndBlanksWhereTheBeamStands) {
    frame_player player({0, 0, 0, 0, 0, 0});
    player.submit(lit_frame({1, 2, 3}));
    EXPECT_EQ(play(player, 2), "1 2");
    player.submit(lit_frame({9}));
    player.clear();
    EXPECT_EQ(player.last().x, 2);
    EXPECT_EQ(player.last().a, 0);
    EXPECT_EQ(play(player, 3), "-2 -2 -2");
    EXPECT_EQ(play(player, 3, true), "");
}

} // namespace

frame now_frame(std::vector<uint16_t> xs, bool once = false) {
    frame f = lit_frame(std::move(xs), once);
    f.now = true;
    return f;
}

// A frame that switches now: mid-frame, with a blanked move when the jump is long (here more
// than 100, in steps of at most 100), none when it is short; a group's move has one length.
TEST(FramePlayer, AFrameThatSwitchesNowReplacesThePlayingOneMidFrameAfterADarkMove) {
    struct move_case {
        const char *name;
        uint16_t to;
        size_t fixed;
        const char *expected;
    };
    const move_case cases[] = {
        {"short jump: none", 90, 0, "1 2 90 91"},
        {"long jump: dark steps", 352, 0, "1 2 -2 -90 -177 -265 -352 352 353"},
        {"group: fixed length", 90, 3, "1 2 -2 -46 -90 90 91"},
    };
    for (const move_case &c : cases) {
        frame_player player({0, 0, 0, 0, 0, 0});
        player.set_move(100, 100);
        player.submit(lit_frame({1, 2, 3, 4, 5}));
        std::string before = play(player, 2);
        frame f = now_frame({c.to, static_cast<uint16_t>(c.to + 1)});
        f.move_points = c.fixed;
        player.submit(std::move(f));
        const size_t moved = c.fixed > 0 ? c.fixed : c.to > 100 ? 5 : 0;
        EXPECT_EQ(before + " " + play(player, moved + 2), c.expected) << c.name;
        EXPECT_EQ(player.frames_played(), 2u) << c.name;
    }
}

TEST(FramePlayer, ASwitchNowIsABoundaryAndWithoutAStepOnlyTheMovesEndsAreMade) {
    frame_player player({0, 0, 0, 0, 0, 0});
    player.set_move(100, 0); // the profile's scan protection steps between the two ends
    player.submit(lit_frame({1, 2, 3, 4, 5}));
    EXPECT_EQ(play(player, 2), "1 2");
    player.submit(now_frame({1000}, true));
    EXPECT_EQ(play(player, 3, true), ""); // a rate waiting stops here, before the switch
    EXPECT_EQ(play(player, 4), "-2 -1000 1000 -1000");
    EXPECT_FALSE(player.frame_waiting());
}
