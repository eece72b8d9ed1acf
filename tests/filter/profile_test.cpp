// The profile: a file with every key, the command line over it, the effective profile
// written back, and bad profiles and options with their messages and status 2.
#include "filter_profile.h"
#include "filter_test_support.h"
#include "profile_keys.h"
#include "profile_toml.h"

#include <gtest/gtest.h>

using namespace glintraven_filter;

namespace {
const char *every_key = R"(# a projector on the ceiling
swap-xy = true
invert-x = true
invert-y = false
scale-x = 0.9
scale-y = 1.1
rotate = -12.5
offset-x = 0.05
offset-y = -0.1
corners = [-0.9, -1, 0.9, -1, 0.8, 1, -0.8, 1]
gain-a = 0.75
gain-b = 1
brightness = 0.5
min-a = 300
min-b = 1000
colour-delay = 4
max-step = 200
window = [[-0.95, -0.95], [0.95, -0.95], [0.95, 0.95], [-0.95, 0.95]]
mute = [[[-0.2, -0.2], [0.2, -0.2], [0, 0.3]],
        [[0.5, 0.5], [0.7, 0.5], [0.7, 0.7], [0.5, 0.7]]]
dwell-limit = 20
dwell-radius = 30
)";

void expect_every_key(const filter_profile &p) {
    EXPECT_TRUE(p.swap_xy);
    EXPECT_TRUE(p.invert_x);
    EXPECT_FALSE(p.invert_y);
    EXPECT_EQ(p.scale_x, 0.9);
    EXPECT_EQ(p.scale_y, 1.1);
    EXPECT_EQ(p.rotate, -12.5);
    EXPECT_EQ(p.offset_x, 0.05);
    EXPECT_EQ(p.offset_y, -0.1);
    const double corners[8] = {-0.9, -1, 0.9, -1, 0.8, 1, -0.8, 1};
    EXPECT_TRUE(std::equal(corners, corners + 8, p.corners));
    EXPECT_EQ(p.gain_a, 0.75);
    EXPECT_EQ(p.gain_b, 1);
    EXPECT_EQ(p.brightness, 0.5);
    EXPECT_EQ(p.min_a, 300u);
    EXPECT_EQ(p.min_b, 1000u);
    EXPECT_EQ(p.colour_delay, 4u);
    EXPECT_EQ(p.max_step, 200u);
    ASSERT_TRUE(p.has_window);
    EXPECT_EQ(p.window,
              (field_polygon{{-0.95, -0.95}, {0.95, -0.95}, {0.95, 0.95}, {-0.95, 0.95}}));
    ASSERT_EQ(p.mute.size(), 2u);
    EXPECT_EQ(p.mute[0], (field_polygon{{-0.2, -0.2}, {0.2, -0.2}, {0, 0.3}}));
    EXPECT_EQ(p.mute[1].size(), 4u);
    EXPECT_EQ(p.dwell_limit, 20);
    EXPECT_EQ(p.dwell_radius, 30);
}

TEST(filter_profile, a_profile_with_every_key_is_read_and_written_back_the_same) {
    filter_profile profile;
    std::string message;
    ASSERT_TRUE(read_profile_text(every_key, "stage.toml", &profile, &message)) << message;
    expect_every_key(profile);

    // The program's --print-profile, read back, is the same profile.
    scratch_folder folder;
    const std::string path = folder.write("stage.toml", every_key);
    program_run printed = run_filter_program({"-c", path, "--print-profile"}, "");
    ASSERT_EQ(printed.status, 0) << printed.err;
    filter_profile again;
    ASSERT_TRUE(read_profile_text(printed.out, "printed", &again, &message)) << message;
    expect_every_key(again);
}

TEST(filter_profile, the_command_line_overrides_the_file_and_adds_mute_zones) {
    scratch_folder folder;
    const std::string path = folder.write("stage.toml", every_key);
    program_run printed = run_filter_program(
        {"--rotate", "5", "--mute=0,0,0.1,-0.1", "-c", path, "--window", "-0.5,-0.5,0.5,0.5",
         "--print-profile", "--invert-y", "-m", "1000", "--max-step=900", "--swap-xy=false"},
        "");
    ASSERT_EQ(printed.status, 0) << printed.err;
    filter_profile profile;
    std::string message;
    ASSERT_TRUE(read_profile_text(printed.out, "printed", &profile, &message)) << message;
    EXPECT_EQ(profile.rotate, 5);
    EXPECT_TRUE(profile.invert_y);
    EXPECT_FALSE(profile.swap_xy); // the file's true switched off
    EXPECT_EQ(profile.max_step, 900u);
    ASSERT_EQ(profile.mute.size(), 3u);
    EXPECT_EQ(profile.mute[2], (field_polygon{{0, -0.1}, {0.1, -0.1}, {0.1, 0}, {0, 0}}));
    EXPECT_EQ(profile.window, (field_polygon{{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}}));
    EXPECT_EQ(profile.scale_x, 0.9); // from the file
}

TEST(filter_profile, bad_profiles_name_the_file_line_and_column) {
    struct bad_case {
        const char *text;
        const char *message; // after "glintraven_filter: PATH:"
    };
    const bad_case cases[] = {
        {"rotate = 1.0\ncolour_delay = 3\n", "2:1: unknown key \"colour_delay\"\n"},
        {"gain-a = \"high\"\n", "1:10: gain-a takes a number, not a string\n"},
        {"invert-y = 1\n", "1:12: invert-y takes true or false, not an integer\n"},
        {"min-a = 5000\n", "1:9: min-a takes a whole number from 0 to 4095\n"},
        {"gain-b = 1.5\n", "1:10: gain-b takes a number from 0.0 to 1.0\n"},
        {"colour-delay = 2.5\n", "1:16: colour-delay takes an integer, not a float\n"},
        {"\ncorners = [-1, -1, 1, 1, 1, -1, -1, 1]\n",
         "2:11: corners do not make a convex quadrilateral (bottom-left, bottom-right, "
         "top-right, top-left)\n"},
        {"corners = [-1, -1, 1, -1, 1, 1]\n",
         "1:11: corners takes an array of 8 numbers u0, v0, u1, v1, u2, v2, u3, v3\n"},
        {"mute = [[[0, 0], [1, 1]]]\n",
         "1:9: mute takes a polygon of at least 3 points that encloses an area\n"},
        {"window = [[0, 0], [1, 0], [1, \"x\"]]\n", "1:31: window takes a number, not a string\n"},
        // What no profile holds is refused before the TOML parser sees it, wherever it is
        // and however deep it would go; inside strings and comments it is only text.
        {"rotate = 1\n  [geometry]\nrotate = 3\n",
         "2:3: table headers are not taken: every key of a profile is at the top level\n"},
        {"[[zones]]\n", "1:1: table headers are not taken: every key of a profile is at the top "
                        "level\n"},
        {"rotate.x = 1\n",
         "1:7: dotted keys are not taken: every key of a profile is at the top level\n"},
        {"mute = [[[0, 0], {u = 1, v = 0}, [0, 1]]]\n",
         "1:18: inline tables are not taken: no key of a profile holds a table\n"},
        {"\"rotate.x\" = 1 # [not] {a} table.\n", "1:1: unknown key \"rotate.x\"\n"},
        {"rotate = '''\n[x]\n{y}\n'''\n", "1:10: rotate takes a number, not a string\n"},
        {"rotate = \"\\\" [x]\" \n", "1:10: rotate takes a number, not a string\n"},
        {"mute = [[[[[[[[[0]]]]]]]]]\n",
         "1:16: arrays are nested deeper than any key of a profile takes\n"},
    };
    scratch_folder folder;
    for (const bad_case &c : cases) {
        const std::string path = folder.write("bad.toml", c.text);
        program_run run = run_filter_program({"-c", path}, "s=1,1,1,1,1,1\n");
        EXPECT_EQ(run.status, 2) << c.text;
        EXPECT_EQ(run.err, "glintraven_filter: " + path + ":" + c.message) << c.text;
        EXPECT_EQ(run.out, "");
    }
    // A syntax error, in toml++'s own words.
    const std::string path = folder.write("bad.toml", "rotate = 1\nscale-x = \n");
    program_run run = run_filter_program({"-c", path}, "");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("glintraven_filter: " + path + ":2:", 0), 0u) << run.err;

    // Files that cannot be read, or not whole, each a message and status 2.
    struct unreadable {
        std::string path;
        std::string message;
    };
    const std::string limit =
        folder.write("limit.toml", "rotate = 2\n" + std::string(1048576 - 11, '#'));
    const std::string over =
        folder.write("over.toml", "rotate = 2\n" + std::string(1048576 - 10, '#'));
    const unreadable files[] = {
        {folder.path + "/missing.toml", "cannot open the profile: No such file or directory"},
        {folder.path, "cannot read the profile: Is a directory"},
        {"/dev/zero", "the profile is longer than 1048576 bytes"},
        {over, "the profile is longer than 1048576 bytes"},
    };
    for (const unreadable &file : files) {
        run = run_filter_program({"-c", file.path}, "");
        EXPECT_EQ(run.status, 2) << file.path;
        EXPECT_EQ(run.err, "glintraven_filter: " + file.path + ": " + file.message + "\n");
    }
    run = run_filter_program({"-c", limit, "--print-profile"}, "");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\nrotate = 2.0\n"), std::string::npos);
}

TEST(filter_profile, deeply_nested_tables_and_arrays_are_refused_at_once) {
    std::string inline_tables = "a = ";
    for (int i = 0; i < 100000; ++i) {
        inline_tables += "{a = ";
    }
    struct deep_case {
        std::string text;
        const char *message;
    };
    const deep_case cases[] = {
        {"[" + std::string(200000, 'a') + "]\n", "1:1: table headers are not taken"},
        {inline_tables, "1:5: inline tables are not taken"},
        {"mute = " + std::string(1000000, '['), "1:16: arrays are nested deeper"},
    };
    for (const deep_case &c : cases) {
        filter_profile profile;
        std::string message;
        EXPECT_FALSE(read_profile_text(c.text, "deep.toml", &profile, &message));
        EXPECT_EQ(message.rfind(std::string("deep.toml:") + c.message, 0), 0u) << message;
    }
}

TEST(filter_profile, bad_options_are_named_with_status_2) {
    struct bad_option {
        std::vector<std::string> arguments;
        std::string message;
        bool usage; // the help follows the message (not for a value the option refuses)
    };
    const std::string corners_form = "8 numbers u0,v0,u1,v1,u2,v2,u3,v3";
    const std::string convex =
        corners_form + ", the bottom-left, bottom-right, top-right and top-left corners of a "
                       "convex quadrilateral";
    const bad_option cases[] = {
        {{"--rotate", "abc"}, "bad value for --rotate: abc (a number)", false},
        {{"--gain-a=2"}, "bad value for --gain-a: 2 (a number from 0.0 to 1.0)", false},
        {{"--corners", "1,2,3"}, "bad value for --corners: 1,2,3 (" + corners_form + ")", false},
        {{"--corners", "-1,-1,1,1,1,-1,-1,1"},
         "bad value for --corners: -1,-1,1,1,1,-1,-1,1 (" + convex + ")",
         false},
        {{"--mute", "0,0,0,1"},
         "bad value for --mute: 0,0,0,1 (a polygon of at least 3 points that encloses an area)",
         false},
        // The range that the converter maximum gives, wherever -m stands.
        {{"--max-step", "-1"},
         "bad value for --max-step: -1 (a whole number from 0 to 4095)",
         false},
        {{"--max-step", "11", "-m", "010"},
         "bad value for --max-step: 11 (a whole number from 0 to 10)",
         false},
        {{"--invert-x=yes"}, "bad value for --invert-x: yes (true or false)", false},
        {{"-m", "0"}, "bad value for --converter-max: 0 (a whole number from 1 to 65535)", false},
        {{"--converter-max=0x10"},
         "bad value for --converter-max: 0x10 (a whole number from 1 to 65535)",
         false},
        {{"-c", "a.toml", "-c", "b.toml"},
         "bad value for --profile: b.toml (one profile: -c is given once)",
         false},
        {{"--bogus"}, "unknown option --bogus", true},
        {{"--rotate"}, "--rotate needs a value (DEG)", true},
        {{"--print-profile=yes"}, "--print-profile takes no value", true},
        {{"-x"}, "unknown option -x", true},
        {{"stage.toml"}, "unexpected argument: stage.toml", true},
    };
    for (const bad_option &c : cases) {
        program_run run = run_filter_program(c.arguments, "");
        EXPECT_EQ(run.status, 2) << c.message;
        const std::string message = "glintraven_filter: " + c.message + "\n";
        if (c.usage) {
            EXPECT_EQ(run.err.rfind(message + "Usage: glintraven_filter", 0), 0u) << run.err;
        } else {
            EXPECT_EQ(run.err, message);
        }
        EXPECT_EQ(run.out, "");
    }
}

TEST(filter_profile, whole_numbers_on_the_command_line_are_decimal) {
    // 010 is ten, not eight: the dwell radius follows dac_max as dac_max/100.
    program_run run = run_filter_program(
        {"-m", "010", "--max-step", "010", "--colour-delay=007", "--print-profile"}, "");
    ASSERT_EQ(run.status, 0) << run.err;
    filter_profile profile;
    std::string message;
    ASSERT_TRUE(read_profile_text(run.out, "printed", &profile, &message)) << message;
    EXPECT_EQ(profile.max_step, 10u);
    EXPECT_EQ(profile.colour_delay, 7u);
    EXPECT_EQ(profile.dwell_radius, 0.1);
}
} // namespace
