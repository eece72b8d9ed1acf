// glintraven_virtual --scanner: the simulated beam in the samples table against the
// closed-form step response, and the ILDA test pattern played at its scanners' rated
// speed and at twice it, in the report and the picture.
#include "e2e_support.h"
#include "played_samples.h"
#include "real_ilda_files.h"

#include <cairo.h>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <unistd.h>

namespace e2e {
namespace {

struct tool_run {
    exit_status status;
    std::string out;
    std::string err;
};

tool_run run_tool(std::vector<std::string> args, const std::string &input = "") {
    args.insert(args.begin(), bin_path("glintraven_virtual"));
    spawn_options options = input_text(input);
    options.environment = {"PATH=" + std::string(GLINTRAVEN_BIN_DIR) + ":" + std::getenv("PATH")};
    child_process child(args, options);
    exit_status status = child.wait(60s);
    return {status, child.stdout_text(), child.stderr_text()};
}

std::string temporary_path(const std::string &name) {
    return testing::TempDir() + "/" + std::to_string(getpid()) + "_" + name;
}

std::vector<std::vector<std::string>> read_csv(const std::string &path) {
    std::ifstream file(path);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(file, line)) {
        rows.push_back(table_cells(line));
    }
    return rows;
}

// The number after `label` in the report.
double figure_after(const std::string &report, const std::string &label) {
    size_t at = report.find(label);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no \"" << label << "\" in:\n" << report;
        return -1;
    }
    return std::strtod(report.c_str() + at + label.size(), nullptr);
}

// A step held sample by sample, with instant playback: each row's beam position is the
// closed form of a unit step response with z = 0.7 at f = 30000 / 20 Hz, from the field's
// centre (where the beam rests at the start) to the step's value, n sample periods in.
TEST(ScannerTool, SamplesTableFollowsTheStepResponse) {
    std::string csv = temporary_path("step.csv");
    std::string input = "r=30000\ne=1\n";
    for (int i = 0; i < 600; ++i) {
        input += "s=4095,2047,4095,0,0,0\n";
    }
    input += "f\n";
    tool_run run = run_tool(
        {"--playback", "instant", "--scanner", "30000", "--samples", csv, "--", front_end()},
        input);
    ASSERT_EQ(run.status.shell_status(), 0) << run.out << run.err;
    auto rows = read_csv(csv);
    ASSERT_EQ(rows.size(), 601u);
    ASSERT_EQ(rows[0].size(), 18u);
    EXPECT_EQ(rows[0][11], "beam_x");
    EXPECT_EQ(rows[0][12], "beam_y");
    EXPECT_EQ(rows[0][13], "beam_speed");
    EXPECT_EQ(rows[0][14], "off_path");
    EXPECT_EQ(rows[0][15], "path_drawn");
    EXPECT_EQ(rows[0][16], "corner_off_path");
    EXPECT_EQ(rows[0][17], "corners_drawn");
    const double w = 2 * std::numbers::pi * 1500, z = 0.7, wd = w * std::sqrt(1 - z * z);
    const double from = 4095 / 2.0, to = 4095, y = 2047;
    double peak = 0;
    for (int n = 0; n < 600; ++n) {
        const double t = n / 30000.0;
        const double step =
            1 -
            std::exp(-z * w * t) * (std::cos(wd * t) + z / std::sqrt(1 - z * z) * std::sin(wd * t));
        const double speed = (to - from) / 4095 * w / std::sqrt(1 - z * z) * std::exp(-z * w * t) *
                             std::sin(wd * t) / 1e3; // field widths per ms
        const auto &row = rows[static_cast<size_t>(n) + 1];
        ASSERT_NEAR(std::stod(row[11]), from + (to - from) * step, 0.01) << "row " << n;
        ASSERT_NEAR(std::stod(row[12]), from + (y - from) * step, 0.01) << "row " << n;
        ASSERT_NEAR(std::stod(row[13]), std::abs(speed) * std::hypot(1.0, (y - from) / (to - from)),
                    1e-5)
            << "row " << n;
        peak = std::max(peak, std::stod(row[11]));
    }
    // It overshoots by exp(-pi z / sqrt(1 - z^2)) of the step, 4.6 %.
    EXPECT_NEAR((peak - from) / (to - from) - 1,
                std::exp(-std::numbers::pi * z / std::sqrt(1 - z * z)), 0.002);
    std::remove(csv.c_str());
}

// Without --scanner the table and the report are as they always were; the scanner's
// tuning options refuse to go alone.
TEST(ScannerTool, WithoutScannerNothingChanges) {
    std::string csv = temporary_path("ideal.csv");
    tool_run run = run_tool({"--playback", "instant", "--samples", csv, "--", front_end()},
                            "r=30000\ne=1\n" + sample_lines(64) + "f\n");
    ASSERT_EQ(run.status.shell_status(), 0) << run.err;
    EXPECT_EQ(run.out.find("scanner"), std::string::npos);
    auto rows = read_csv(csv);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].size(), 11u);
    std::remove(csv.c_str());

    for (const char *option : {"--scanner-hz", "--scanner-damping", "--scanner-slew"}) {
        tool_run alone = run_tool({option, "1", "--", "true"});
        EXPECT_EQ(alone.status.shell_status(), 2) << option;
        EXPECT_NE(alone.err.find("go with --scanner PPS only"), std::string::npos) << alone.err;
    }
    for (const char *value : {"0", "-5", "abc", "30000x"}) {
        tool_run bad = run_tool({"--scanner", value, "--", "true"});
        EXPECT_EQ(bad.status.shell_status(), 2) << value;
        EXPECT_NE(bad.err.find("bad value for --scanner: "), std::string::npos) << bad.err;
    }
}

// The shape figures of a real show cut into frames (a flush every 100 lines): against a
// reference that is the same stream they are the figures of the samples played, the
// frames matched one to one; the reference goes with --scanner and must be readable.
TEST(ScannerTool, ShapeFiguresAgainstTheReference) {
    REQUIRE_REAL_ILDA_FILES();
    const std::string show = real_ilda_path("show-format5-12frames.ild");
    const std::string stream = temporary_path("show.txt");
    const std::string play = "glintraven_ilda -f 0 '" + show +
                             "' | awk 'NR % 100 == 0 { print \"f\" } { print }' | tee '" + stream +
                             "' | glintraven_stdin";
    tool_run own =
        run_tool({"--playback", "instant", "--scanner", "12000", "--", "sh", "-c", play});
    ASSERT_EQ(own.status.shell_status(), 0) << own.err;
    EXPECT_NE(own.out.find("drawn path: the samples played"), std::string::npos) << own.out;
    tool_run judged = run_tool({"--playback", "instant", "--scanner", "12000", "--reference",
                                stream, "--", "sh", "-c", "glintraven_stdin < '" + stream + "'"});
    ASSERT_EQ(judged.status.shell_status(), 0) << judged.err;
    std::ifstream lines(stream);
    int flushes = 0;
    for (std::string line; std::getline(lines, line);) {
        flushes += line == "f" ? 1 : 0;
    }
    ASSERT_GT(flushes, 10);
    const std::string frames = std::to_string(flushes);
    EXPECT_NE(judged.out.find(frames + " frames judged of " + frames + " played"),
              std::string::npos)
        << judged.out;
    for (const char *label : {"from the drawn path): ", "by the lit beam): ",
                              "sharp corners: off the path ", " of their lit time, drawn "}) {
        const double figure = figure_after(own.out, label);
        EXPECT_GT(figure, 0) << label;
        EXPECT_EQ(figure, figure_after(judged.out, label)) << label;
    }
    // Overdriven 2.5x: off the path a good part of the lit time, much of the path missed.
    EXPECT_GT(figure_after(own.out, "from the drawn path): "), 5);
    EXPECT_LT(figure_after(own.out, "by the lit beam): "), 90);

    tool_run alone = run_tool({"--reference", stream, "--", "true"});
    EXPECT_EQ(alone.status.shell_status(), 2);
    EXPECT_NE(alone.err.find("--reference goes with --scanner PPS only"), std::string::npos)
        << alone.err;
    tool_run missing =
        run_tool({"--scanner", "30000", "--reference", stream + ".none", "--", "true"});
    EXPECT_EQ(missing.status.shell_status(), 2);
    EXPECT_NE(missing.err.find("cannot read " + stream + ".none"), std::string::npos)
        << missing.err;
    std::remove(stream.c_str());
}

// A frame that played longer than the reference's, unevenly (its first side dwells 10
// samples on each point, as an optimiser dwells, and the others keep one point in 10, as
// it thins): each point of the reference is judged at the time the played frame passed
// its place, or passed it on a move, so the figures are those of the samples played
// (within a point: the played path is a little shorter at the corners it cuts); spread
// evenly, the second side would be judged some 90 ms early.
TEST(ScannerTool, AReferenceMatchesAnUnevenlyLengthenedFrameByPlace) {
    std::string square, played_square;
    const int corners[5][2] = {
        {1000, 1000}, {3000, 1000}, {3000, 3000}, {1000, 3000}, {1000, 1000}};
    for (int edge = 0; edge < 4; ++edge) {
        for (int i = 0; i < 300; ++i) {
            const int x = corners[edge][0] + (corners[edge + 1][0] - corners[edge][0]) * i / 300;
            const int y = corners[edge][1] + (corners[edge + 1][1] - corners[edge][1]) * i / 300;
            const std::string line =
                "s=" + std::to_string(x) + "," + std::to_string(y) + ",4095,4095,0,0\n";
            square += line;
            for (int copy = 0; copy < (edge == 0 ? 10 : i % 10 == 0 ? 1 : 0); ++copy) {
                played_square += line;
            }
        }
    }
    const std::string head = "r=30000\ne=1\n";
    const std::string reference = temporary_path("square.txt");
    std::ofstream(reference) << head << square << "f\n";
    const std::string played = head + played_square + "f\n";
    tool_run own =
        run_tool({"--playback", "instant", "--scanner", "30000", "--", front_end()}, played);
    tool_run judged = run_tool({"--playback", "instant", "--scanner", "30000", "--reference",
                                reference, "--", front_end()},
                               played);
    ASSERT_EQ(own.status.shell_status(), 0) << own.err;
    ASSERT_EQ(judged.status.shell_status(), 0) << judged.err;
    EXPECT_NE(judged.out.find("1 frames judged of 1 played"), std::string::npos) << judged.out;
    for (const char *label : {"from the drawn path): ", "by the lit beam): "}) {
        EXPECT_NEAR(figure_after(judged.out, label), figure_after(own.out, label), 1)
            << label << judged.out << own.out;
    }
    std::remove(reference.c_str());
}

// The scan optimiser judged through the programs as content plays: a show from
// glintraven_ilda, or a frame glintraven_draw made for the scanners, through
// glintraven_filter --optimise PPS to the virtual projector's scanners of that rating,
// against the content without the optimiser. Each case within the goals' bounds, never
// worse than the content as it came, and with the points ratio it was measured at (a
// margin of 5 %; the drawn text misses the goal of 1.1x for content made for them).
TEST(ScannerTool, TheOptimisedContentWithinItsBoundsOnTheScannerModel) {
    REQUIRE_REAL_ILDA_FILES();
    auto show = [](const char *file) { return "glintraven_ilda '" + real_ilda_path(file) + "'"; };
    const std::string text = "glintraven_draw -n 3 -t GLINT -t 'Raven 42'";
    const struct {
        std::string content; // the command that writes it
        int pps;
        double off_at_most, drawn_at_least, ratio_at_most;
    } cases[] = {
        {show("show-format5-12frames.ild"), 30000, 0.5, 97, 1.17},
        {show("show-format5-12frames.ild"), 12000, 1, 95, 2.14},
        {show("show-format5-2frames.ild"), 30000, 0.5, 97, 1.62},
        {show("show-format5-2frames.ild"), 12000, 1, 95, 3.42},
        {show("title-format1.ild"), 30000, 0.5, 97, 1.06},
        {show("title-format1.ild"), 12000, 1, 95, 1.54},
        {text, 30000, 0.5, 97, 1.16},
    };
    for (const auto &c : cases) {
        const std::string pps = std::to_string(c.pps);
        SCOPED_TRACE(c.content + " on " + pps);
        const std::string reference = temporary_path("as_it_came.txt");
        auto judged = [&](const std::string &optimise) {
            const std::string play = "glintraven_filter --optimise " + optimise + " < '" +
                                     reference + "' | glintraven_stdin";
            return run_tool({"--playback", "instant", "--scanner", pps, "--reference", reference,
                             "--", "sh", "-c", play});
        };
        const tool_run written = run_tool({"--", "sh", "-c", c.content + " > '" + reference + "'"});
        ASSERT_EQ(written.status.shell_status(), 0) << written.err;
        const tool_run before = judged("0"), after = judged(pps);
        ASSERT_EQ(before.status.shell_status(), 0) << before.err;
        ASSERT_EQ(after.status.shell_status(), 0) << after.err;
        const double off = figure_after(after.out, "from the drawn path): ");
        const double drawn = figure_after(after.out, "by the lit beam): ");
        EXPECT_LE(off, c.off_at_most) << after.out;
        EXPECT_GE(drawn, c.drawn_at_least) << after.out;
        EXPECT_LE(off, figure_after(before.out, "from the drawn path): "));
        EXPECT_GE(drawn, figure_after(before.out, "by the lit beam): "));
        const double ratio =
            figure_after(after.out, ", played ") / figure_after(before.out, ", played ");
        EXPECT_LE(ratio, c.ratio_at_most * 1.05);
        EXPECT_GT(ratio, 1);
        std::remove(reference.c_str());
    }
}

// A lit pixel: green well above red.
bool lit_at(cairo_surface_t *picture, int x, int y) {
    const int stride = cairo_image_surface_get_stride(picture);
    const unsigned char *data = cairo_image_surface_get_data(picture);
    uint32_t pixel = *reinterpret_cast<const uint32_t *>(data + y * stride + x * 4);
    int red = (pixel >> 16) & 0xFF, green = (pixel >> 8) & 0xFF;
    return green > 60 && green > red + 30;
}

std::string test_pattern() {
    return real_ilda_path("ilda-test-pattern.ild");
}

struct pattern_run {
    tool_run run;
    double off_share;
    double peak_speed;
    double peak_acceleration;
    cairo_surface_t *picture;
};

pattern_run play_pattern(uint32_t rate, bool scanner) {
    std::string png = temporary_path("pattern_" + std::to_string(rate) + ".png");
    // Instant playback: the scanners hold each sample for its period at the rate set all
    // the same, and a busy machine cannot add pauses to the run.
    std::vector<std::string> args = {"--playback",         "instant", "--max-rate",
                                     std::to_string(rate), "--png",   png};
    if (scanner) {
        args.insert(args.end(), {"--scanner", "30000"});
    }
    args.insert(args.end(), {"--", "sh", "-c",
                             "glintraven_ilda -p " + std::to_string(rate) + " -n 10 '" +
                                 test_pattern() + "' | glintraven_stdin"});
    pattern_run result{run_tool(args), -1, -1, -1, nullptr};
    EXPECT_EQ(result.run.status.shell_status(), 0) << result.run.err;
    if (scanner) {
        result.off_share = figure_after(result.run.out, "off target: ");
        result.peak_speed = figure_after(result.run.out, "beam peak speed ");
        result.peak_acceleration = figure_after(result.run.out, "peak acceleration ");
    }
    result.picture = cairo_image_surface_create_from_png(png.c_str());
    EXPECT_EQ(cairo_surface_status(result.picture), CAIRO_STATUS_SUCCESS);
    std::remove(png.c_str());
    return result;
}

// The ILDA test pattern, made to tune scanners, on scanners rated 30,000 points/s: at
// that rate the outer frame keeps its square corners; at twice it the beam is off target
// more of the time, with more acceleration, its corners come out round and the pattern's
// circle shrinks to a small curl (docs/ has both pictures).
TEST(ScannerTool, IldaTestPatternAtRatedAndTwiceTheRatedSpeed) {
    REQUIRE_REAL_ILDA_FILES();
    pattern_run ideal = play_pattern(30000, false);
    pattern_run rated = play_pattern(30000, true);
    pattern_run twice = play_pattern(60000, true);
    ASSERT_EQ(cairo_surface_status(twice.picture), CAIRO_STATUS_SUCCESS);

    EXPECT_GT(rated.off_share, 0);
    EXPECT_GT(twice.off_share, rated.off_share + 10);
    EXPECT_GT(twice.peak_acceleration, rated.peak_acceleration);

    // Along the picture's diagonals (800 x 800), where few lines of the pattern run. From
    // each corner in, the first lit pixel is the outer frame's corner: there in the ideal
    // drawing and at the rated speed, cut round at twice it.
    const int corners[4][2] = {{0, 0}, {799, 0}, {0, 799}, {799, 799}};
    for (const auto &corner : corners) {
        auto first_lit = [&](cairo_surface_t *picture) {
            const int sx = corner[0] == 0 ? 1 : -1, sy = corner[1] == 0 ? 1 : -1;
            for (int k = 0; k < 400; ++k) {
                if (lit_at(picture, corner[0] + sx * k, corner[1] + sy * k)) {
                    return k;
                }
            }
            return 400;
        };
        EXPECT_LE(std::abs(first_lit(rated.picture) - first_lit(ideal.picture)), 3)
            << corner[0] << "," << corner[1];
        EXPECT_GE(first_lit(twice.picture) - first_lit(rated.picture), 8)
            << corner[0] << "," << corner[1];
    }
    // From the centre up and right: the pattern's circle, a 12-sided polygon beyond 100
    // pixels in the ideal drawing, comes out on the scanners as a circle 30 to 60 pixels
    // out at the rated speed and as a small curl within 30 at twice it.
    auto lit_between = [](cairo_surface_t *picture, int from, int to) {
        int lit = 0;
        for (int d = from; d < to; ++d) {
            for (int e = -1; e <= 1; ++e) {
                lit += lit_at(picture, 400 + d + e, 400 - d) ? 1 : 0;
            }
        }
        return lit;
    };
    EXPECT_EQ(lit_between(ideal.picture, 10, 100), 0);
    EXPECT_EQ(lit_between(rated.picture, 10, 30), 0);
    EXPECT_GT(lit_between(rated.picture, 30, 60), 0);
    EXPECT_GT(lit_between(twice.picture, 10, 30), 0);
    EXPECT_EQ(lit_between(twice.picture, 30, 60), 0);
    for (auto *picture : {ideal.picture, rated.picture, twice.picture}) {
        cairo_surface_destroy(picture);
    }
}

} // namespace
} // namespace e2e
