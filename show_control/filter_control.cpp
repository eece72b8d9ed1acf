#include "filter_control.h"

#include "profile_keys.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace glintraven_filter {
namespace {
// The arguments as a flag: one i, h, f or d (nonzero is on), or one T or F.
bool flag_of(const osc_message &message, bool *on) {
    // A flag is exactly one argument; none or two fail, and *on is then left as it was.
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

// The arguments as the key's numbers (a flag as 0 or 1); false for a wrong type or count,
// or a value the key refuses, the profile then unchanged.
bool apply_key(filter_profile *profile, const profile_key &key, const osc_message &message) {
    std::vector<double> numbers;
    if (key.kind == key_kind::flag) {
        bool on = false;
        if (!flag_of(message, &on)) {
            return false;
        }
        numbers.push_back(on ? 1 : 0);
    } else {
        for (const osc_argument &argument : message.arguments) {
            // NaN and infinity are turned away here, before any number reaches the key's own
            // checks.
            if (!argument.is_number() || !std::isfinite(argument.number)) {
                return false;
            }
            numbers.push_back(argument.number);
        }
    }
    std::string why;
    // The mute zones as a whole list, like every other key's value.
    return set_profile_key_numbers(profile, key.name, numbers, &why, key_change::replace);
}
} // namespace

osc_outcome filter_control_osc(filter_control *control, const osc_message &message) {
    const std::string_view address = message.address;
    const std::string_view prefix = filter_osc_prefix;
    // An address shorter than the prefix is no special case: substr then returns what there is,
    // which compares unequal.
    if (address.substr(0, prefix.size()) != prefix) {
        ++control->counts.osc_bad;
        return osc_outcome::bad;
    }
    const std::string key(address.substr(prefix.size()));
    // Blackout is not in the profile, so it is handled before the key table is searched and needs
    // no remote safety.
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
    const profile_key *found = find_profile_key(key);
    if (found == nullptr) {
        ++control->counts.osc_bad;
        return osc_outcome::bad;
    }
    // Checked before the arguments are looked at, so a safety key with wrong arguments counts as
    // refused, not as bad.
    if (found->safety && !control->remote_safety) {
        ++control->counts.osc_refused;
        return osc_outcome::refused;
    }
    // On a copy: a message that fails anywhere leaves the profile as it was.
    filter_profile changed = control->profile;
    if (!apply_key(&changed, *found, message)) {
        ++control->counts.osc_bad;
        return osc_outcome::bad;
    }
    control->profile = std::move(changed);
    control->changed = true;
    ++control->counts.osc_applied;
    return osc_outcome::applied;
}

void filter_control_dmx_look(filter_control *control, const dmx_look &look) {
    // The first look after a loss counts as a change even if it equals the stored one, because
    // going live by itself lifts the darkness that the loss caused.
    if (!control->dmx_live || std::memcmp(&look, &control->look, sizeof look) != 0) {
        control->changed = true;
    }
    control->dmx_live = true;
    control->look = look;
}

// The last look stays stored for the report, but with dmx_live off it no longer shapes the
// profile.
void filter_control_dmx_lost(filter_control *control) {
    control->dmx_live = false;
    control->changed = true;
}

// Darkness starts from the blackout and DMX can only add to it: an open shutter does not lift a
// blackout. Without an owner the plain profile is returned together with dark, so the caller must
// heed both results. Size 0 darkens only from control 128 up, since below that the profile's own
// scale is in force.
filter_profile filter_control_effective(const filter_control &control, bool *dark) {
    *dark = control.blackout;
    if (!control.dmx_on) {
        return control.profile;
    }
    // Size 0 would put the whole picture, all its light, on one standing point: dark too.
    if (!control.dmx_live || !dmx_shutter_open(control.look) || control.look.dimmer == 0 ||
        (control.look.control >= 128 && control.look.size == 0)) {
        *dark = true;
    }
    return control.dmx_live ? dmx_apply_look(control.profile, control.look) : control.profile;
}

void filter_control_apply(const filter_control &control, filter_pipeline *pipeline) {
    bool dark = false;
    const filter_profile effective = filter_control_effective(control, &dark);
    // Dark first: a blackout wins over whatever else came with it.
    pipeline->dark = dark;
    filter_change_profile(pipeline, effective); // the converter maximum never changes here
    pipeline->stages_on = pipeline->stages_on || dark;
}

std::string filter_control_report(const filter_control &control) {
    const filter_control_counts &c = control.counts;
    char text[1024];
    std::snprintf(text, sizeof text,
                  "OSC: %" PRIu64 " applied, %" PRIu64 " bad, %" PRIu64
                  " refused (safety), %" PRIu64 " not OSC\n"
                  "DMX: %" PRIu64 " looks, %" PRIu64 " of other sources ignored, %" PRIu64
                  " of other universes or kinds, %" PRIu64 " malformed, %" PRIu64
                  " losses, %" PRIu64 " polls answered, %" PRIu64 " over the reply budget\n"
                  "senders outside the allow list: %" PRIu64 "\n",
                  c.osc_applied, c.osc_bad, c.osc_refused, c.osc_malformed, c.dmx_looks,
                  c.dmx_ignored, c.dmx_other, c.dmx_malformed, c.dmx_losses, c.polls_answered,
                  c.polls_limited, c.denied);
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

} // namespace glintraven_filter
