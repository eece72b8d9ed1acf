#include "filter_control.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {
constexpr const char *safety_keys[] = {"window", "mute", "dwell-limit", "dwell-radius"};

std::string number_text(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The arguments as a flag: one i, h, f or d (nonzero is on), or one T or F.
bool flag_of(const osc_message &message, bool *on) {
    if (message.arguments.size() != 1) {
        return false;
    }
    const osc_argument &argument = message.arguments[0];
    if (!argument.is_number() && !argument.is_boolean()) {
        return false;
    }
    *on = argument.number != 0;
    return true;
}

// The arguments as numbers joined by commas, as the command line writes them; false when
// one is not a number or is not finite.
bool numbers_of(const osc_message &message, size_t from, size_t count, std::string *text) {
    text->clear();
    for (size_t i = from; i < from + count; ++i) {
        const osc_argument &argument = message.arguments[i];
        if (!argument.is_number() || !std::isfinite(argument.number)) {
            return false;
        }
        if (i != from) {
            *text += ',';
        }
        *text += number_text(argument.number);
    }
    return true;
}

// The profile with `message` applied to key `key`, or false.
bool apply_key(filter_profile *profile, const char *key, const osc_message &message) {
    bool takes_value = false;
    if (!profile_key_takes_value(key, &takes_value)) {
        return false;
    }
    std::string why;
    if (!takes_value) {
        bool on = false;
        return flag_of(message, &on) &&
               set_profile_option(profile, key, on ? "true" : "false", &why);
    }
    const size_t count = message.arguments.size();
    std::string text;
    if (std::strcmp(key, "mute") == 0) {
        // The whole zone list: four numbers a rectangle, none for no zone.
        if (count % 4 != 0) {
            return false;
        }
        profile->mute.clear();
        for (size_t at = 0; at < count; at += 4) {
            if (!numbers_of(message, at, 4, &text) ||
                !set_profile_option(profile, key, text.c_str(), &why)) {
                return false;
            }
        }
        return true;
    }
    const size_t wanted = std::strcmp(key, "corners") == 0  ? 8
                          : std::strcmp(key, "window") == 0 ? 4
                                                            : 1;
    return count == wanted && numbers_of(message, 0, count, &text) &&
           set_profile_option(profile, key, text.c_str(), &why);
}
} // namespace

bool filter_key_is_safety(const char *key) {
    for (const char *safety : safety_keys) {
        if (std::strcmp(key, safety) == 0) {
            return true;
        }
    }
    return false;
}

osc_outcome filter_control_osc(filter_control *control, const osc_message &message) {
    const std::string_view address = message.address;
    const std::string_view prefix = filter_osc_prefix;
    if (address.substr(0, prefix.size()) != prefix) {
        ++control->counts.osc_bad;
        return osc_outcome::bad;
    }
    const std::string key(address.substr(prefix.size()));
    if (key == "blackout") {
        bool on = false;
        if (!flag_of(message, &on)) {
            ++control->counts.osc_bad;
            return osc_outcome::bad;
        }
        control->blackout = on;
        control->changed = true;
        ++control->counts.osc_applied;
        return osc_outcome::applied;
    }
    bool takes_value = false;
    if (!profile_key_takes_value(key.c_str(), &takes_value)) {
        ++control->counts.osc_bad;
        return osc_outcome::bad;
    }
    if (filter_key_is_safety(key.c_str()) && !control->remote_safety) {
        ++control->counts.osc_refused;
        return osc_outcome::refused;
    }
    // On a copy: a message that fails anywhere leaves the profile as it was.
    filter_profile changed = control->profile;
    if (!apply_key(&changed, key.c_str(), message)) {
        ++control->counts.osc_bad;
        return osc_outcome::bad;
    }
    control->profile = std::move(changed);
    control->changed = true;
    ++control->counts.osc_applied;
    return osc_outcome::applied;
}

void filter_control_dmx_look(filter_control *control, const dmx_look &look) {
    if (!control->dmx_live || std::memcmp(&look, &control->look, sizeof look) != 0) {
        control->changed = true;
    }
    control->dmx_live = true;
    control->look = look;
}

void filter_control_dmx_lost(filter_control *control) {
    control->dmx_live = false;
    control->changed = true;
}

filter_profile filter_control_effective(const filter_control &control, bool *dark) {
    *dark = control.blackout;
    if (!control.dmx_on) {
        return control.profile;
    }
    if (!control.dmx_live || !dmx_shutter_open(control.look) || control.look.dimmer == 0) {
        *dark = true;
    }
    return control.dmx_live ? dmx_apply_look(control.profile, control.look) : control.profile;
}

std::string filter_control_report(const filter_control &control) {
    const filter_control_counts &c = control.counts;
    char text[1024];
    std::snprintf(text, sizeof text,
                  "OSC: %" PRIu64 " applied, %" PRIu64 " bad, %" PRIu64
                  " refused (safety), %" PRIu64 " not OSC\n"
                  "DMX: %" PRIu64 " looks, %" PRIu64 " of other sources ignored, %" PRIu64
                  " of other universes or kinds, %" PRIu64 " malformed, %" PRIu64
                  " losses, %" PRIu64 " polls answered\n"
                  "senders outside the allow list: %" PRIu64 "\n",
                  c.osc_applied, c.osc_bad, c.osc_refused, c.osc_malformed, c.dmx_looks,
                  c.dmx_ignored, c.dmx_other, c.dmx_malformed, c.dmx_losses, c.polls_answered,
                  c.denied);
    bool dark = false;
    const filter_profile effective = filter_control_effective(control, &dark);
    std::string report = text;
    report += dark ? "output: dark" : "output: lit";
    report += control.blackout ? " (blackout)\n" : "\n";
    if (control.dmx_on) {
        std::snprintf(text, sizeof text, "DMX look: %s, dimmer %u, shutter %u (%s), control %u\n",
                      control.dmx_live ? "live" : "none (lost or not yet received)",
                      control.look.dimmer, control.look.shutter,
                      dmx_shutter_open(control.look) ? "open" : "closed", control.look.control);
        report += text;
    }
    report += "effective profile:\n";
    report += profile_as_toml(effective);
    return report;
}
