// glintraven_draw end to end: its stream piped into glintraven_stdin, which plays it
// through the real libusb on a virtual GlintRaven run by glintraven_virtual. The device
// must play exactly the samples written, with the output enabled; a square keeps its
// corners (the played samples dwell there); an icon and a line of text are drawn.
#include "played_samples.h"
#include "program_run.h"
#include "stream_text.h"
#include "tool_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {
std::string words(const std::vector<std::string> &arguments) {
    std::string text;
    for (const std::string &argument : arguments) {
        text += " " + quoted(argument);
    }
    return text;
}

// Plays glintraven_draw with `arguments` on the virtual device; checks that every sample
// written was played, in order and with the output enabled, and returns them.
std::vector<played_sample> play(const std::vector<std::string> &arguments,
                                const std::string &picture) {
    program_run written = run_program([&] {
        std::vector<std::string> argv{GLINTRAVEN_DRAW_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    }());
    EXPECT_EQ(written.status, 0) << written.err;
    const std::vector<std::string> lines = sample_lines(written.out);
    scratch_folder folder;
    const std::string table = folder.path + "/played.csv";
    program_run run = run_program({GLINTRAVEN_VIRTUAL_PROGRAM, "--png", picture, "--samples", table,
                                   "--", "sh", "-c",
                                   quoted(GLINTRAVEN_DRAW_PROGRAM) + words(arguments) + " | " +
                                       quoted(GLINTRAVEN_STDIN_PROGRAM)});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Flush done"), std::string::npos) << run.out;
    std::vector<played_sample> played = read_played_samples(table);
    EXPECT_EQ(played.size(), lines.size());
    for (size_t i = 0; i < std::min(played.size(), lines.size()); ++i) {
        const std::string as_played = sample_line_text(played[i].sample);
        if (as_played != lines[i] || !played[i].enabled) {
            ADD_FAILURE() << "sample " << i << " played as " << as_played << " (enabled "
                          << played[i].enabled << "), written " << lines[i];
            break;
        }
    }
    return played;
}

TEST(draw_on_the_virtual_device, a_square_keeps_its_corners) {
    scratch_folder folder;
    std::string square = folder.write(
        "square.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
                      "<rect x='1' y='1' width='8' height='8' fill='none' stroke='white'/></svg>");
    std::vector<played_sample> played =
        play({"-n", "3", "-p", "30000", square}, folder.path + "/square.png");
    // The square's corners in converter values: the viewport fills the normalised field
    // (-1..1) less the default margin of 0.05, the rect 0.1..0.9 of it; x = (u + 1) / 2
    // * 4095, rounded.
    auto corner_value = [](double fraction) {
        const double margin = 0.05, u = -1 + margin + fraction * (2 - 2 * margin);
        return static_cast<unsigned>(std::lround((u + 1) / 2 * 4095));
    };
    const unsigned low = corner_value(0.1), high = corner_value(0.9);
    const unsigned corners[4][2] = {{low, high}, {high, high}, {high, low}, {low, low}};
    // At each corner the played samples stay lit at one place: 1 + 6 at the three inner
    // corners, the stroke's start and end (4 + 4) at the first, in every frame.
    for (size_t i = 0; i < 4; ++i) {
        const unsigned *corner = corners[i];
        size_t longest = 0, run = 0, visits = 0;
        for (const played_sample &p : played) {
            bool here = p.sample.x == corner[0] && p.sample.y == corner[1] && p.sample.a != 0;
            run = here ? run + 1 : 0;
            visits += run == 1 ? 1 : 0;
            longest = std::max(longest, run);
        }
        EXPECT_GE(longest, i == 0 ? 4u : 7u) << corner[0] << "," << corner[1];
        EXPECT_GE(visits, 3u) << corner[0] << "," << corner[1];
    }
    EXPECT_GT(bright_pixels(folder.path + "/square.png").bright, 1000);
}

TEST(draw_on_the_virtual_device, an_icon_and_a_line_of_text_are_drawn) {
    scratch_folder folder;
    std::vector<played_sample> icon =
        play({"-n", "5", "/usr/share/icons/Adwaita/scalable/places/folder-symbolic.svg"},
             folder.path + "/icon.png");
    EXPECT_GT(icon.size(), 1000u);
    EXPECT_GT(bright_pixels(folder.path + "/icon.png").bright, 3000);
    std::vector<played_sample> text =
        play({"-n", "3", "-t", "GlintRaven"}, folder.path + "/text.png");
    EXPECT_GT(text.size(), 1000u);
    EXPECT_GT(bright_pixels(folder.path + "/text.png").bright, 1500);
    // The last sample played is blanked.
    ASSERT_FALSE(text.empty());
    EXPECT_FALSE(sample_is_lit(text.back().sample));
}
} // namespace
