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
#include <fstream>
#include <sstream>

using namespace glintraven_stream;

namespace {
constexpr double max_units = 4095;
const double corners[8] = {-0.8, -1, 0.8, -1, 0.55, 0.85, -0.55, 0.85};
// The cuts at the commanded edges alone (every sample where the map puts it, lit unless in
// the zone); the zones held for the beam are the next test's.
const std::vector<std::string> filter_arguments = {"--invert-y",
                                                   "--corners",
                                                   "-0.8,-1,0.8,-1,0.55,0.85,-0.55,0.85",
                                                   "--mute",
                                                   "0.1,0.1,0.6,0.6",
                                                   "--zone-lag",
                                                   "0",
                                                   "--zone-margin",
                                                   "0",
                                                   "--zone-scanner",
                                                   "0"};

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
        const double u = 2 * static_cast<double>(original[i].x) / max_units - 1;
        const double v = -(2 * static_cast<double>(original[i].y) / max_units - 1); // flipped
        const double w = h[6] * u + h[7] * v + 1;
        const double x = ((h[0] * u + h[1] * v + h[2]) / w + 1) / 2 * max_units;
        const double y = ((h[3] * u + h[4] * v + h[5]) / w + 1) / 2 * max_units;
        const bool in_zone = zone.holds(std::round(x), std::round(y)); // where it is played
        const bool lit = original[i].lit() && !in_zone;
        while (next < played.size() &&
               !(std::fabs(static_cast<double>(played[next].x) - x) <= 0.5 + 1e-6 &&
                 std::fabs(static_cast<double>(played[next].y) - y) <= 0.5 + 1e-6 &&
                 played[next].lit() == lit && (!lit || played[next].a == original[i].a))) {
            ++next;
        }
        ASSERT_LT(next, played.size())
            << "input sample " << i << " not played at " << x << "," << y;
        ++next;
        lit_kept += lit ? 1u : 0u;
        muted += original[i].lit() && in_zone ? 1u : 0u;
    }
    EXPECT_GT(lit_kept, 500u);
    EXPECT_GT(muted, 20u); // the zone does cover part of the pattern
    EXPECT_EQ(run_program({"/usr/bin/test", "-s", picture}).status, 0) << "no picture";
}
// Zones in several places (the centre, a corner, a strip along an edge, a triangle) and a
// window, in the normalised field.
const char *zoned_profile = R"(mute = [
    [[-0.2, -0.2], [0.2, -0.2], [0.2, 0.2], [-0.2, 0.2]],
    [[0.55, 0.55], [1, 0.55], [1, 1], [0.55, 1]],
    [[-1, -0.85], [1, -0.85], [1, -0.7], [-1, -0.7]],
    [[-0.8, 0.3], [-0.4, 0.3], [-0.6, 0.7]],
]
window = [[-0.95, -0.95], [0.95, -0.95], [0.95, 0.95], [-0.95, 0.95]]
)";

// Even-odd inside test, edges included, in converter units.
bool polygon_holds(const std::vector<std::pair<double, double>> &polygon, double x, double y) {
    bool inside = false;
    for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const auto [xi, yi] = polygon[i];
        const auto [xj, yj] = polygon[j];
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) {
            inside = !inside;
        }
    }
    return inside;
}

struct beam_check {
    size_t lit = 0;        // rows played lit with the output on
    size_t violations = 0; // of those, with the beam in a zone or outside the window
    std::string first;     // the first of them
};

// The samples table's rows: where the simulated beam stood when each lit sample played.
beam_check check_beam(const std::string &table) {
    auto units = [](double u) { return (u + 1) / 2 * max_units; };
    auto box = [&](double u0, double v0, double u1, double v1) {
        return std::vector<std::pair<double, double>>{{units(u0), units(v0)},
                                                      {units(u1), units(v0)},
                                                      {units(u1), units(v1)},
                                                      {units(u0), units(v1)}};
    };
    const std::vector<std::vector<std::pair<double, double>>> zones = {
        box(-0.2, -0.2, 0.2, 0.2),
        box(0.55, 0.55, 1, 1),
        box(-1, -0.85, 1, -0.7),
        {{units(-0.8), units(0.3)}, {units(-0.4), units(0.3)}, {units(-0.6), units(0.7)}}};
    const unit_rectangle window = field_rectangle(-0.95, -0.95, 0.95, 0.95, max_units);
    std::ifstream file(table);
    std::string line;
    std::getline(file, line);
    std::vector<std::string> header;
    std::stringstream names(line);
    for (std::string name; std::getline(names, name, ',');) {
        header.push_back(name);
    }
    auto column = [&](const char *name) {
        const size_t at =
            static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
        EXPECT_LT(at, header.size()) << "no column " << name << " in " << line;
        return at;
    };
    const size_t a = column("a"), b = column("b"), c = column("c"), d = column("d"),
                 enabled = column("output_enabled"), beam_x = column("beam_x"),
                 beam_y = column("beam_y");
    beam_check check;
    while (std::getline(file, line)) {
        std::vector<double> fields;
        for (const std::string &value : table_cells(line)) {
            fields.push_back(std::strtod(value.c_str(), nullptr));
        }
        if (fields.size() < header.size()) {
            ADD_FAILURE() << "short row " << line;
            break;
        }
        if (fields[enabled] == 0 || fields[a] + fields[b] + fields[c] + fields[d] == 0) {
            continue;
        }
        ++check.lit;
        const double x = fields[beam_x], y = fields[beam_y];
        bool bad = !window.holds(x, y);
        for (const auto &zone : zones) {
            bad = bad || polygon_holds(zone, x, y);
        }
        if (bad && check.violations++ == 0) {
            check.first = line;
        }
    }
    return check;
}

// ILDA shows through the profile, on scanners rated 30000 pps, played at their rating and
// above it: no lit sample plays while the simulated beam is in a zone or outside the
// window. Cut at the commanded edges alone, the same shows do light the beam there.
TEST(filter_on_the_virtual_device, ilda_shows_never_light_the_beam_in_a_zone) {
    REQUIRE_REAL_ILDA_FILES();
    scratch_folder folder;
    const std::string profile = folder.write("zones.toml", zoned_profile);
    struct run_case {
        const char *show;
        int rate;
        bool guarded; // the zones held for the beam (the defaults)
    };
    const run_case cases[] = {
        {"ilda-test-pattern.ild", 30000, true},     {"ilda-test-pattern.ild", 45000, true},
        {"show-format0-19frames.ild", 30000, true}, {"show-format0-19frames.ild", 45000, true},
        {"show-format5-12frames.ild", 30000, true}, {"show-format5-12frames.ild", 45000, true},
        {"show-format5-2frames.ild", 30000, true},  {"show-format5-2frames.ild", 45000, true},
        {"title-format1.ild", 30000, true},         {"title-format1.ild", 45000, true},
        {"ilda-test-pattern.ild", 45000, false},    {"show-format5-12frames.ild", 30000, false},
    };
    for (const run_case &c : cases) {
        SCOPED_TRACE(std::string(c.show) + " at " + std::to_string(c.rate) +
                     (c.guarded ? "" : ", commanded edges only"));
        const std::string table = folder.path + "/played.csv";
        std::string filter_command = quoted(GLINTRAVEN_FILTER_PROGRAM) + " -c " + quoted(profile);
        if (!c.guarded) {
            filter_command += " --zone-lag 0 --zone-margin 0 --zone-scanner 0";
        }
        program_run run =
            run_program({GLINTRAVEN_VIRTUAL_PROGRAM, "--max-rate", "100000", "--playback",
                         "instant", "--scanner", "30000", "--samples", table, "--", "sh", "-c",
                         quoted(GLINTRAVEN_ILDA_PROGRAM) + " -p " + std::to_string(c.rate) + " " +
                             quoted(real_ilda_path(c.show)) + " | " + filter_command + " | " +
                             quoted(GLINTRAVEN_STDIN_PROGRAM)});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const beam_check check = check_beam(table);
        EXPECT_GT(check.lit, 100u); // the show is still there
        if (c.guarded) {
            EXPECT_EQ(check.violations, 0u) << check.lit << " lit, first: " << check.first;
        } else {
            EXPECT_GT(check.violations, 0u);
        }
    }
}
} // namespace
