// The ILDA test pattern through the filter end to end: glintraven_ilda piped through
// glintraven_filter (keystoned, flipped, with a mute zone) into glintraven_stdin, which plays
// it through the real libusb on a virtual GlintRaven run by glintraven_virtual. The samples
// played must be the filter's output, every input sample must come out where the map computed
// here puts it, and no light may fall in the mute zone, at a sample or on a move.
#include "filter_test_support.h"
#include "played_samples.h"
#include "real_ilda_files.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
constexpr double max_units = 4095;
const double corners[8] = {-0.8, -1, 0.8, -1, 0.55, 0.85, -0.55, 0.85};
const std::vector<std::string> filter_arguments = {
    "--invert-y", "--corners", "-0.8,-1,0.8,-1,0.55,0.85,-0.55,0.85", "--mute", "0.1,0.1,0.6,0.6"};

TEST(filter_on_the_virtual_device, the_test_pattern_keystoned_flipped_and_muted) {
    REQUIRE_REAL_ILDA_FILES();
    const std::string pattern = real_ilda_path("ilda-test-pattern.ild");
    program_run ilda = run_program({GLINTRAVEN_ILDA_PROGRAM, "-p", "30000", pattern});
    ASSERT_EQ(ilda.status, 0) << ilda.err;
    const std::vector<read_sample> original = samples_of(ilda.out);
    ASSERT_EQ(original.size(), 1191u);
    program_run filtered = run_filter_program(filter_arguments, ilda.out);
    ASSERT_EQ(filtered.status, 0) << filtered.err;
    const std::vector<read_sample> written = samples_of(filtered.out);

    scratch_folder folder;
    const std::string picture = folder.path + "/filtered.png", table = folder.path + "/played.csv";
    std::string filter_command = quoted(GLINTRAVEN_FILTER_PROGRAM);
    for (const std::string &argument : filter_arguments) {
        filter_command += " " + quoted(argument);
    }
    program_run run = run_program(
        {GLINTRAVEN_VIRTUAL_PROGRAM, "--png", picture, "--samples", table, "--", "sh", "-c",
         quoted(GLINTRAVEN_ILDA_PROGRAM) + " -p 30000 " + quoted(pattern) + " | " + filter_command +
             " | " + quoted(GLINTRAVEN_STDIN_PROGRAM)});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Flush done"), std::string::npos) << run.out;

    // What was played is what the filter wrote, all of it with the output enabled.
    std::vector<read_sample> played;
    bool all_enabled = true;
    for (const played_sample &sample : read_played_samples(table)) {
        played.push_back(read_sample_of(sample.sample));
        all_enabled = all_enabled && sample.enabled;
    }
    ASSERT_EQ(played.size(), written.size());
    EXPECT_TRUE(all_enabled);
    for (size_t i = 0; i < played.size(); ++i) {
        ASSERT_TRUE(played[i].x == written[i].x && played[i].y == written[i].y &&
                    played[i].a == written[i].a && played[i].b == written[i].b &&
                    played[i].c == written[i].c && played[i].d == written[i].d)
            << "sample " << i;
    }

    // No light in the mute zone, at a sample or on the move to it.
    const unit_rectangle zone = {(0.1 + 1) / 2 * max_units, (0.1 + 1) / 2 * max_units,
                                 (0.6 + 1) / 2 * max_units, (0.6 + 1) / 2 * max_units};
    EXPECT_EQ(light_violation(played, {zone}), "");

    // Every input sample comes out, in order, flipped and then keystoned, lit unless it fell
    // in the zone; the samples between them are the ones the cuts added.
    const std::vector<double> h = solve_homography(corners);
    size_t next = 0;
    size_t lit_kept = 0, muted = 0;
    for (size_t i = 0; i < original.size(); ++i) {
        const double u = 2 * original[i].x / max_units - 1;
        const double v = -(2 * original[i].y / max_units - 1); // flipped
        const double w = h[6] * u + h[7] * v + 1;
        const double x = ((h[0] * u + h[1] * v + h[2]) / w + 1) / 2 * max_units;
        const double y = ((h[3] * u + h[4] * v + h[5]) / w + 1) / 2 * max_units;
        const bool in_zone = zone.holds(std::lround(x), std::lround(y));
        const bool lit = original[i].lit() && !in_zone;
        while (next < played.size() &&
               !(std::fabs(played[next].x - x) <= 0.5 + 1e-6 &&
                 std::fabs(played[next].y - y) <= 0.5 + 1e-6 && played[next].lit() == lit &&
                 (!lit || played[next].a == original[i].a))) {
            ++next;
        }
        ASSERT_LT(next, played.size())
            << "input sample " << i << " not played at " << x << "," << y;
        ++next;
        lit_kept += lit ? 1 : 0;
        muted += original[i].lit() && in_zone ? 1 : 0;
    }
    EXPECT_GT(lit_kept, 500u);
    EXPECT_GT(muted, 20u); // the zone does cover part of the pattern
    EXPECT_EQ(run_program({"/usr/bin/test", "-s", picture}).status, 0) << "no picture";
}
} // namespace
