// The key table's setters: every key set by name from text and from numbers, bad values
// refused with the profile left as it was, mute zones added or replaced, and the written
// profile read back to the same one.
#include "filter_profile.h"
#include "profile_keys.h"
#include "profile_toml.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace glintraven_filter;

namespace {
TEST(filter_profile_keys, each_key_is_listed_once_and_the_safety_keys_are_the_light_keeping_ones) {
    std::set<std::string> names, safety;
    for (const profile_key &key : profile_keys()) {
        EXPECT_TRUE(names.insert(key.name).second) << key.name;
        if (key.safety) {
            safety.insert(key.name);
        }
        EXPECT_EQ(find_profile_key(key.name), &key);
    }
    EXPECT_EQ(safety,
              (std::set<std::string>{"window", "mute", "dwell-limit", "dwell-radius", "zone-lag",
                                     "zone-margin", "zone-scanner", "optimise"}));
    EXPECT_TRUE(is_safety_key("zone-margin"));
    EXPECT_FALSE(is_safety_key("rotate"));
    EXPECT_FALSE(is_safety_key("no-such-key"));
    EXPECT_EQ(find_profile_key("Rotate"), nullptr);
}

// Each key set from text to a value other than its default, written, and read back.
TEST(filter_profile_keys, every_key_set_by_name_is_written_and_read_back) {
    struct set_case {
        const char *name, *text;
        const char *toml; // the key's line in the written profile
    };
    const set_case cases[] = {
        {"swap-xy", "true", "swap-xy = true"},
        {"invert-x", "true", "invert-x = true"},
        {"invert-y", "true", "invert-y = true"},
        {"scale-x", "0.5", "scale-x = 0.5"},
        {"scale-y", "-2", "scale-y = -2.0"},
        {"rotate", "+12.5", "rotate = 12.5"},
        {"offset-x", "1e-3", "offset-x = 0.001"},
        {"offset-y", "-0.25", "offset-y = -0.25"},
        {"corners", "-0.9,-1,0.9,-1,0.8,1,-0.8,1",
         "corners = [-0.9, -1.0, 0.9, -1.0, 0.8, 1.0, -0.8, 1.0]"},
        {"gain-a", "0.75", "gain-a = 0.75"},
        {"gain-b", "0", "gain-b = 0.0"},
        {"brightness", "0.5", "brightness = 0.5"},
        {"min-a", "300", "min-a = 300"},
        {"min-b", "4095", "min-b = 4095"},
        {"colour-delay", "4", "colour-delay = 4"},
        {"max-step", "200", "max-step = 200"},
        {"window", "0.5,0.5,-0.5,-0.5",
         "window = [[-0.5, -0.5], [0.5, -0.5], [0.5, 0.5], [-0.5, 0.5]]"},
        {"window", "0,0,1,0,0,1", "window = [[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]]"},
        {"mute", "0,0,0.1,0.1;0,0,-1,0,0,-1",
         "mute = [\n    [[0.0, 0.0], [0.1, 0.0], [0.1, 0.1], [0.0, 0.1]],\n    "
         "[[0.0, 0.0], [-1.0, 0.0], [0.0, -1.0]],\n]"},
        {"dwell-limit", "20", "dwell-limit = 20.0"},
        {"dwell-radius", "30", "dwell-radius = 30.0"},
        {"zone-lag", "350", "zone-lag = 350.0"},
        {"zone-margin", "0.05", "zone-margin = 0.05"},
        {"zone-scanner", "0", "zone-scanner = 0"},
    };
    for (const set_case &c : cases) {
        filter_profile profile;
        std::string why;
        ASSERT_TRUE(set_profile_key(&profile, c.name, c.text, &why)) << c.name << ": " << why;
        const std::string written = profile_as_toml(profile);
        EXPECT_NE(profile_as_toml(filter_profile{}), written) << c.name;
        EXPECT_NE(written.find("\n" + std::string(c.toml) + "\n"), std::string::npos)
            << c.name << ":\n"
            << written;
        filter_profile again;
        ASSERT_TRUE(read_profile_text(written, "written", &again, &why)) << why;
        EXPECT_EQ(profile_as_toml(again), written) << c.name;
    }
}

TEST(filter_profile_keys, an_unset_window_is_written_as_the_whole_field_and_reads_back_unset) {
    const std::string written = profile_as_toml(filter_profile{});
    EXPECT_NE(written.find("\nwindow = [[-1.0, -1.0], [1.0, -1.0], [1.0, 1.0], [-1.0, 1.0]]\n"),
              std::string::npos)
        << written;
    filter_profile profile;
    profile.has_window = true;
    profile.window = {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}};
    std::string why;
    ASSERT_TRUE(read_profile_text(written, "written", &profile, &why)) << why;
    EXPECT_FALSE(profile.has_window);
    EXPECT_FALSE(any_stage_is_on(profile)); // a printed default profile still only copies
}

TEST(filter_profile_keys, bad_values_are_refused_and_leave_the_profile_as_it_was) {
    struct bad_case {
        const char *name, *text;
        const char *why;
    };
    const bad_case text_cases[] = {
        {"no-such-key", "1", "unknown key \"no-such-key\""},
        {"swap-xy", "1", "swap-xy takes true or false, not \"1\""},
        {"rotate", "", "rotate takes a number, not \"\""},
        {"rotate", "1,2", "rotate takes a number, not \"1,2\""},
        {"rotate", "0x10", "rotate takes a number, not \"0x10\""},
        {"rotate", "inf", "rotate takes a number, not \"inf\""},
        {"gain-a", "1.5", "gain-a takes a number from 0.0 to 1.0"},
        {"min-a", "2.5", "min-a takes a whole number from 0 to 4095"},
        {"colour-delay", "100001", "colour-delay takes a whole number from 0 to 100000"},
        {"zone-margin", "-0.1", "zone-margin takes a number from 0.0 to 1.0"},
        {"corners", "-1,-1,1,1,1,-1,-1,1",
         "corners do not make a convex quadrilateral (bottom-left, bottom-right, top-right, "
         "top-left)"},
        {"window", "0,0,1,1,2", "window takes a rectangle u0,v0,u1,v1 or 3 or more points u,v"},
        {"window", "0,0,0,1", "window takes a polygon of at least 3 points that encloses an area"},
        // The second zone is bad: the first is not put in either.
        {"mute", "0,0,1,1;0,0,1,x", "mute takes a rectangle u0,v0,u1,v1, not \"0,0,1,x\""},
    };
    filter_profile start;
    start.rotate = 7;
    start.mute.push_back({{0, 0}, {0.5, 0}, {0, 0.5}});
    const std::string before = profile_as_toml(start);
    for (const bad_case &c : text_cases) {
        filter_profile profile = start;
        std::string why;
        EXPECT_FALSE(set_profile_key(&profile, c.name, c.text, &why)) << c.name << " " << c.text;
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(profile_as_toml(profile), before) << c.name << " " << c.text;
    }
    struct bad_numbers {
        const char *name;
        std::vector<double> numbers;
        const char *why;
    };
    const bad_numbers number_cases[] = {
        {"invert-x", {0.5}, "invert-x takes 0 or 1"},
        {"scale-x", {1, 2}, "scale-x takes one number"},
        {"max-step", {-1}, "max-step takes a whole number from 0 to 4095"},
        {"corners", {-1, -1, 1, -1, 1, 1}, "corners takes 8 numbers u0,v0,u1,v1,u2,v2,u3,v3"},
        {"mute", {0, 0, 1, 1, 0, 0}, "mute takes rectangles of 4 numbers u0,v0,u1,v1"},
        {"mute",
         {0, 0, 1, 1, 0, 0, 0, 1},
         "mute takes a polygon of at least 3 points that encloses an area"},
    };
    for (const bad_numbers &c : number_cases) {
        filter_profile profile = start;
        std::string why;
        EXPECT_FALSE(set_profile_key_numbers(&profile, c.name, c.numbers, &why)) << c.name;
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(profile_as_toml(profile), before) << c.name;
    }
}

TEST(filter_profile_keys, numbers_set_keys_and_mute_zones_are_added_or_replaced) {
    filter_profile profile;
    std::string why;
    const double corners[8] = {-0.9, -1, 0.9, -1, 0.8, 1, -0.8, 1};
    ASSERT_TRUE(set_profile_key_numbers(&profile, "corners", corners, &why)) << why;
    EXPECT_TRUE(std::equal(corners, corners + 8, profile.corners));
    const double on[] = {1}, margin[] = {0.1};
    ASSERT_TRUE(set_profile_key_numbers(&profile, "invert-y", on, &why)) << why;
    ASSERT_TRUE(set_profile_key_numbers(&profile, "zone-margin", margin, &why)) << why;
    EXPECT_TRUE(profile.invert_y);
    EXPECT_EQ(profile.zone_margin, 0.1);

    const double two[] = {0, 0, 0.5, 0.5, -0.5, -0.5, 0, 0};
    ASSERT_TRUE(set_profile_key_numbers(&profile, "mute", two, &why)) << why;
    ASSERT_EQ(profile.mute.size(), 2u);
    EXPECT_EQ(profile.mute[1], (field_polygon{{-0.5, -0.5}, {0, -0.5}, {0, 0}, {-0.5, 0}}));
    const double triangle[] = {0, 0, 1, 0, 0, 1};
    ASSERT_TRUE(set_profile_key_numbers(&profile, "mute", triangle, &why, key_change::add));
    ASSERT_TRUE(set_profile_key(&profile, "mute", "0.9,0.9,1,1", &why, key_change::add));
    ASSERT_EQ(profile.mute.size(), 4u);
    EXPECT_EQ(profile.mute[2], (field_polygon{{0, 0}, {1, 0}, {0, 1}}));
    ASSERT_TRUE(set_profile_key_numbers(&profile, "mute", {}, &why)) << why;
    EXPECT_TRUE(profile.mute.empty());
    ASSERT_TRUE(set_profile_key(&profile, "mute", "0,0,1,1", &why));
    ASSERT_TRUE(set_profile_key(&profile, "mute", "", &why)) << why;
    EXPECT_TRUE(profile.mute.empty());

    // A window is replaced, never added to; the whole field is no window.
    const double window[] = {-0.5, -0.5, 0.5, 0.5};
    ASSERT_TRUE(set_profile_key_numbers(&profile, "window", window, &why, key_change::add));
    ASSERT_TRUE(set_profile_key(&profile, "window", "0,0,0.5,0.5", &why, key_change::add));
    EXPECT_EQ(profile.window, (field_polygon{{0, 0}, {0.5, 0}, {0.5, 0.5}, {0, 0.5}}));
    ASSERT_TRUE(set_profile_key(&profile, "window", "1,1,-1,-1", &why));
    EXPECT_FALSE(profile.has_window);
}
} // namespace
