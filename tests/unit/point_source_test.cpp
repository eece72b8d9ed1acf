// The two point sources behind one interface: asked for a packet, each writes it and says
// where frames end. Frames stop at a frame's end when asked to; a fill has no frames (every
// point is an end), is called for exactly the count asked, and what it does not give or
// gives out of bounds is blanked where the beam stands, counted.
#include "point_source.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {
using namespace glintraven_library;

bool lit(const glintraven_point &p) {
    return (p.a | p.b | p.c | p.d) != 0;
}

TEST(PointSource, FramesStopAtTheFramesEndOnlyWhenAsked) {
    std::mutex lock;
    frame_player player({2048, 2048, 0, 0, 0, 0});
    frame f;
    for (uint16_t x = 0; x < 5; ++x) {
        f.points.push_back({x, 1, 4095, 0, 1, 0});
    }
    player.submit(f);
    frame_source frames(lock, player);
    point_source &source = frames;
    std::vector<glintraven_point> out(8);
    point_source::result r = source.produce({8, false, {}}, out.data());
    EXPECT_EQ(r.count, 8u);
    EXPECT_FALSE(r.frame_end);
    EXPECT_EQ(out[7].x, 2) << "repeats: 0 1 2 3 4 0 1 2";
    r = source.produce({8, true, {}}, out.data());
    EXPECT_EQ(r.count, 2u) << "3 4, then the frame's end";
    EXPECT_TRUE(r.frame_end);
    EXPECT_EQ(r.lacked + r.refused, 0u);
}

struct fill_case {
    const char *name;
    size_t gives;       // points the fill writes
    bool out_of_bounds; // its second point has x beyond the converter's maximum
    size_t lacked;
    bool refused;
};

size_t calls = 0;
fill_case current{};

size_t fill(void *, glintraven_point *points, size_t min, size_t max) {
    ++calls;
    EXPECT_EQ(min, max) << "called for exactly the count asked";
    for (size_t i = 0; i < current.gives; ++i) {
        points[i] = {static_cast<uint16_t>(100 + i), 9, 4095, 0, 1, 0};
    }
    if (current.out_of_bounds) {
        points[1].x = 5000;
    }
    return current.gives;
}

TEST(PointSource, AFillWritesTheCountAskedWithWhatItLacksOrRefusesBlankedWhereTheBeamStands) {
    const fill_case cases[] = {
        {"whole", 4, false, 0, false},
        {"short", 2, false, 2, false},
        {"none", 0, false, 4, false},
        {"out_of_bounds", 4, true, 0, true},
    };
    for (const fill_case &c : cases) {
        SCOPED_TRACE(c.name);
        current = c;
        fill_source source;
        source.set_bounds(bounds_for_dac_max(4095));
        source.set(fill_functions{fill, nullptr, nullptr, nullptr, nullptr});
        std::vector<glintraven_point> out(4);
        const glintraven_point beam{7, 8, 4095, 0, 1, 0};
        point_source::result r =
            static_cast<point_source &>(source).produce({4, false, beam}, out.data());
        EXPECT_EQ(r.count, 4u);
        EXPECT_FALSE(r.frame_end);
        EXPECT_EQ(r.lacked, c.lacked);
        EXPECT_EQ(r.refused, c.refused);
        for (size_t i = 0; i < 4; ++i) {
            const bool given = i < c.gives && !(c.out_of_bounds && i == 1);
            EXPECT_EQ(lit(out[i]), given) << "point " << i;
            if (!given) {
                // Blanked where the beam stood before it: the last good point, or the beam.
                const glintraven_point &before = i == 0 ? beam : out[i - 1];
                EXPECT_EQ(out[i].x, before.x) << "point " << i;
                EXPECT_EQ(out[i].y, before.y) << "point " << i;
            }
        }
    }
}

TEST(PointSource, AFillHasNoFramesAskedToStopAtAFramesEndItStopsAtOnceUncalled) {
    calls = 0;
    current = {"whole", 4, false, 0, false};
    fill_source source;
    source.set_bounds(bounds_for_dac_max(4095));
    source.set(fill_functions{fill, nullptr, nullptr, nullptr, nullptr});
    std::vector<glintraven_point> out(4);
    point_source::result r = static_cast<point_source &>(source).produce({4, true, {}}, out.data());
    EXPECT_EQ(r.count, 0u);
    EXPECT_TRUE(r.frame_end);
    EXPECT_EQ(calls, 0u);
    EXPECT_FALSE(fill_source::in_fill());
}

} // namespace
