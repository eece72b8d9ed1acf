// The zones held for the beam: the filter's output played on mirrors simulated here (the
// damped second-order axes integrated in small steps, apart from the filter's own model)
// must never be lit inside a zone, for the moves that trail the command: leaving a zone
// lit, a long blanked jump out of it, and a lit move that stops beside it and overshoots.
#include "filter_pipeline.h"
#include "filter_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace glintraven_filter;

namespace {
constexpr uint32_t max_units = 4000;

std::string lit_line(long x, long y) {
    return sample_line(x, y, 4000, 4000, 1, 1);
}
std::string dark_line(long x, long y) {
    return sample_line(x, y, 0, 0, 0, 0);
}

// The samples played at `rate` on axes of natural frequency `hz` and damping 0.7, starting at
// rest on the first sample: for each lit sample, the nearest its beam came to the inside of
// `zone` (negative: inside by that much), in converter units, the smallest over the run.
struct beam_result {
    double closest = 1e300; // from a lit beam to the zone; negative inside
    size_t lit_samples = 0;
};

beam_result play_on_mirrors(const std::vector<read_sample> &samples, double rate, double hz,
                            const unit_rectangle &zone) {
    const double w = 2 * std::numbers::pi * hz, z = 0.7;
    const int steps = 200; // per sample, with Runge-Kutta
    const double h = 1 / rate / steps;
    double x = samples.empty() ? 0 : static_cast<double>(samples[0].x);
    double y = samples.empty() ? 0 : static_cast<double>(samples[0].y);
    double vx = 0, vy = 0;
    beam_result result;
    auto axis_step = [&](double *p, double *v, double target) {
        auto a = [&](double position, double speed) {
            return w * w * (target - position) - 2 * z * w * speed;
        };
        const double k1p = *v, k1v = a(*p, *v);
        const double k2p = *v + h / 2 * k1v, k2v = a(*p + h / 2 * k1p, *v + h / 2 * k1v);
        const double k3p = *v + h / 2 * k2v, k3v = a(*p + h / 2 * k2p, *v + h / 2 * k2v);
        const double k4p = *v + h * k3v, k4v = a(*p + h * k3p, *v + h * k3v);
        *p += h / 6 * (k1p + 2 * k2p + 2 * k3p + k4p);
        *v += h / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
    };
    for (const read_sample &s : samples) {
        result.lit_samples += s.lit() ? 1u : 0u;
        for (int i = 0; i <= steps; ++i) {
            if (s.lit()) {
                // Signed distance to the rectangle: outside, the distance; inside, minus the
                // distance to its nearest edge.
                const double dx = std::max(zone.x0 - x, x - zone.x1);
                const double dy = std::max(zone.y0 - y, y - zone.y1);
                const double distance = dx > 0 || dy > 0
                                            ? std::hypot(std::max(dx, 0.0), std::max(dy, 0.0))
                                            : std::max(dx, dy);
                result.closest = std::min(result.closest, distance);
            }
            if (i < steps) {
                axis_step(&x, &vx, static_cast<double>(s.x));
                axis_step(&y, &vy, static_cast<double>(s.y));
            }
        }
    }
    return result;
}

std::string repeated(const std::string &line, int times) {
    std::string lines;
    for (int i = 0; i < times; ++i) {
        lines += line;
    }
    return lines;
}

// A lit line from (x0, y0) to (x1, y1) in `count` samples, the first at (x0, y0).
std::string lit_path(long x0, long y0, long x1, long y1, int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) {
        lines += lit_line(x0 + (x1 - x0) * i / (count - 1), y0 + (y1 - y0) * i / (count - 1));
    }
    return lines;
}

TEST(filter_beam_guard, mirrors_that_trail_the_command_are_never_lit_in_a_zone) {
    // The zone: x 1500..2500, y 1500..2500 (u, v -0.25..0.25).
    const unit_rectangle zone = field_rectangle(-0.25, -0.25, 0.25, 0.25, max_units);
    struct move_case {
        const char *name;
        std::string moves; // after a settled start far from the zone
    };
    const move_case cases[] = {
        {"a lit line out of the zone", lit_path(1000, 2000, 3900, 2000, 60)},
        {"a lit line through the zone", lit_path(100, 2100, 3900, 1900, 60)},
        {"a blanked jump out of the zone, then lit beside it",
         repeated(dark_line(2000, 2000), 40) + repeated(dark_line(3900, 3900), 1) +
             lit_path(2700, 3900, 2700, 100, 50)},
        {"a long lit move that stops beside the zone",
         // 1445 units long, it overshoots by about 66, 11 into the zone and beyond the margin
         repeated(dark_line(0, 2000), 40) + lit_line(0, 2000) + repeated(lit_line(1445, 2000), 30)},
        {"a lit corner beside the zone",
         lit_path(100, 1400, 2000, 1400, 20) + lit_path(2000, 1400, 2000, 100, 20)},
    };
    for (const double rate : {30000.0, 45000.0}) {
        for (const move_case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(rate));
            filter_profile profile;
            profile.dac_max = max_units;
            profile.mute.push_back({{-0.25, -0.25}, {0.25, -0.25}, {0.25, 0.25}, {-0.25, 0.25}});
            // Scanners rated 30000 pps: the defaults.
            const std::string stream = "r=" + std::to_string(static_cast<int>(rate)) + "\n" +
                                       repeated(dark_line(100, 100), 60) + c.moves +
                                       repeated(dark_line(100, 100), 60);
            std::string out;
            ASSERT_TRUE(filter_text(profile, stream, &out));
            const beam_result played = play_on_mirrors(samples_of(out), rate, 1500, zone);
            EXPECT_GT(played.closest, 0) << out;
            EXPECT_GT(played.lit_samples, 5u);

            // The same stream with the zone cut at the commanded edges alone does light the
            // beam inside it (what the guard is for), except where nothing trails into it.
            profile.zone_lag = 0;
            profile.zone_margin = 0;
            profile.zone_scanner = 0;
            ASSERT_TRUE(filter_text(profile, stream, &out));
            if (std::string(c.name) != "a lit corner beside the zone") {
                EXPECT_LT(play_on_mirrors(samples_of(out), rate, 1500, zone).closest, 0);
            }
        }
    }
}
TEST(filter_beam_guard, the_lag_and_an_unknown_rate_keep_the_light_off) {
    // Without prediction: after the path leaves the zone the light waits for the lag, 200 us
    // (6 samples at 30000 pps, 9 at 45000), wherever the samples are; a path that passes
    // within the margin (40 units) counts as in the zone. Before any r= line the time is not
    // known: no light where there is a zone.
    struct lag_case {
        const char *name;
        std::string stream;
        std::string lit; // of the samples written
    };
    const std::string away = repeated(lit_line(100, 100), 10);
    const lag_case cases[] = {
        // In the zone, its edge (dark and lit: the cut), then the samples away.
        {"30000 pps", "r=30000\n" + lit_line(2000, 2000) + away,
         "000"
         "000000"
         "1111"},
        {"45000 pps", "r=45000\n" + lit_line(2000, 2000) + away,
         "000"
         "000000000"
         "1"},
        // The dark arrival, 30 units from the zone, and a sample 500 away reached from there.
        {"near, not in", "r=30000\n" + lit_path(2000, 1470, 2000, 1000, 2) + away,
         "00"
         "0"
         "00000"
         "11111"},
        // The margin alone needs no time: only what is near a zone goes dark, rate or not.
        {"the margin alone", lit_line(2000, 1470) + lit_line(2000, 1450) + away,
         "0"
         "0"
         "0" +
             std::string(10, '1')},
        {"no rate", lit_line(3900, 3900) + repeated(lit_line(3900, 3800), 10),
         std::string(12, '0')},
    };
    for (const lag_case &c : cases) {
        filter_profile profile;
        profile.dac_max = max_units;
        profile.zone_scanner = 0;
        if (std::string(c.name).find("margin") != std::string::npos) {
            profile.zone_lag = 0;
        }
        profile.mute.push_back({{-0.25, -0.25}, {0.25, -0.25}, {0.25, 0.25}, {-0.25, 0.25}});
        std::string out;
        ASSERT_TRUE(filter_text(profile, c.stream, &out));
        std::string lit;
        for (const read_sample &s : samples_of(out)) {
            lit += s.lit() ? '1' : '0';
        }
        EXPECT_EQ(lit, c.lit) << c.name << "\n" << out;
    }
}
} // namespace
