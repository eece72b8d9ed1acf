// The filter's live control: OSC messages on the profile keys, all or nothing, the safety
// keys refused without remote safety, blackout and the DMX shutter's darkness.
#include "filter_control.h"
#include "profile_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace glintraven_filter;

namespace {
osc_message message(const std::string &key, const std::string &types,
                    const std::vector<double> &numbers = {}) {
    osc_message m;
    m.address = std::string(filter_osc_prefix) + key;
    size_t next = 0;
    for (char type : types) {
        osc_argument argument;
        argument.type = type;
        if (type == 'T') {
            argument.number = 1;
        } else if (type != 'F' && type != 's') {
            argument.number = numbers.at(next++);
        }
        m.arguments.push_back(argument);
    }
    return m;
}

TEST(FilterControl, EachMessageAppliesWholeOrNotAtAll) {
    const struct {
        osc_message sent;
        osc_outcome outcome;
        std::string option;
        std::string value; // the same change on the command line
    } cases[] = {
        {message("brightness", "f", {0.5}), osc_outcome::applied, "brightness", "0.5"},
        {message("rotate", "i", {15}), osc_outcome::applied, "rotate", "15"},
        {message("invert-x", "T"), osc_outcome::applied, "invert-x", "true"},
        {message("invert-x", "f", {2}), osc_outcome::applied, "invert-x", "true"},
        {message("corners", "ffffffff", {-0.9, -1, 1, -1, 1, 1, -1, 0.9}), osc_outcome::applied,
         "corners", "-0.9,-1,1,-1,1,1,-1,0.9"},
        {message("max-step", "h", {100}), osc_outcome::applied, "max-step", "100"},
        {message("brightness", "s"), osc_outcome::bad, "", ""},
        {message("brightness", "ff", {0.5, 0.5}), osc_outcome::bad, "", ""},
        {message("brightness", "f", {1.5}), osc_outcome::bad, "", ""},
        {message("brightness", ""), osc_outcome::bad, "", ""},
        {message("invert-x", "s"), osc_outcome::bad, "", ""},
        {message("min-a", "f", {2.5}), osc_outcome::bad, "", ""},
        {message("corners", "fffffff", {-1, -1, 1, -1, 1, 1, -1}), osc_outcome::bad, "", ""},
        // Not convex: refused as a whole.
        {message("corners", "ffffffff", {-1, -1, 1, 1, 1, -1, -1, 1}), osc_outcome::bad, "", ""},
        {message("no-such-key", "f", {1}), osc_outcome::bad, "", ""},
        {message("window", "ffff", {-0.5, -0.5, 0.5, 0.5}), osc_outcome::refused, "", ""},
        {message("dwell-limit", "f", {5}), osc_outcome::refused, "", ""},
    };
    for (const auto &c : cases) {
        filter_control control;
        const osc_outcome outcome = filter_control_osc(&control, c.sent);
        EXPECT_EQ(outcome, c.outcome) << c.sent.address;
        filter_profile expected;
        std::string why;
        if (!c.option.empty()) {
            ASSERT_TRUE(set_profile_key(&expected, c.option, c.value, &why));
        }
        EXPECT_EQ(profile_as_toml(control.profile), profile_as_toml(expected)) << c.sent.address;
        EXPECT_EQ(control.changed, c.outcome == osc_outcome::applied);
    }
    osc_message elsewhere = message("brightness", "f", {0.5});
    elsewhere.address = "/other/brightness";
    filter_control control;
    EXPECT_EQ(filter_control_osc(&control, elsewhere), osc_outcome::bad);
    EXPECT_EQ(control.counts.osc_bad, 1u);
}

TEST(FilterControl, RemoteSafetyReplacesTheZonesAndTheWindow) {
    filter_control control;
    control.remote_safety = true;
    std::string why;
    ASSERT_TRUE(set_profile_key(&control.profile, "mute", "0,0,0.5,0.5", &why, key_change::add));
    EXPECT_EQ(filter_control_osc(&control,
                                 message("mute", "ffffffff", {-1, -1, -0.5, -0.5, 0.5, 0.5, 1, 1})),
              osc_outcome::applied);
    filter_profile expected;
    ASSERT_TRUE(set_profile_key(&expected, "mute", "-1,-1,-0.5,-0.5", &why, key_change::add));
    ASSERT_TRUE(set_profile_key(&expected, "mute", "0.5,0.5,1,1", &why, key_change::add));
    EXPECT_EQ(control.profile.mute, expected.mute);
    EXPECT_EQ(filter_control_osc(&control, message("mute", "fff", {0, 0, 1})), osc_outcome::bad);
    EXPECT_EQ(control.profile.mute, expected.mute) << "a bad list leaves the zones";
    EXPECT_EQ(filter_control_osc(&control, message("mute", "")), osc_outcome::applied);
    EXPECT_TRUE(control.profile.mute.empty());
    EXPECT_EQ(filter_control_osc(&control, message("window", "ffff", {-0.5, -0.5, 0.5, 0.5})),
              osc_outcome::applied);
    EXPECT_TRUE(control.profile.has_window);
}

TEST(FilterControl, BlackoutAndTheShutterDarkenEverything) {
    filter_control control;
    bool dark = true;
    filter_control_effective(control, &dark);
    EXPECT_FALSE(dark);
    EXPECT_EQ(filter_control_osc(&control, message("blackout", "i", {1})), osc_outcome::applied);
    filter_control_effective(control, &dark);
    EXPECT_TRUE(dark);
    EXPECT_EQ(filter_control_osc(&control, message("blackout", "s")), osc_outcome::bad);
    filter_control_effective(control, &dark);
    EXPECT_TRUE(dark) << "held until released";
    EXPECT_EQ(filter_control_osc(&control, message("blackout", "F")), osc_outcome::applied);
    filter_control_effective(control, &dark);
    EXPECT_FALSE(dark);

    control.dmx_on = true;
    filter_control_effective(control, &dark);
    EXPECT_TRUE(dark) << "DMX mode starts with the shutter closed";
    dmx_look look;
    look.shutter = 255;
    look.dimmer = 0;
    filter_control_dmx_look(&control, look);
    filter_control_effective(control, &dark);
    EXPECT_TRUE(dark) << "the dimmer at 0";
    look.dimmer = 1;
    filter_control_dmx_look(&control, look);
    EXPECT_DOUBLE_EQ(filter_control_effective(control, &dark).brightness, 1 / 255.0);
    EXPECT_FALSE(dark);
    look.control = 128;
    look.size = 0;
    filter_control_dmx_look(&control, look);
    filter_control_effective(control, &dark);
    EXPECT_TRUE(dark) << "size 0 would be all the light on one point";
    look.size = 1;
    filter_control_dmx_look(&control, look);
    filter_control_effective(control, &dark);
    EXPECT_FALSE(dark);
    filter_control_dmx_lost(&control);
    filter_control_effective(control, &dark);
    EXPECT_TRUE(dark);
    EXPECT_NE(filter_control_report(control).find("brightness = 1.0"), std::string::npos);
}
} // namespace
