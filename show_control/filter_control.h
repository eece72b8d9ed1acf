#pragma once
// The filter's profile under live control: OSC messages change its keys, a DMX look
// (the personality of dmx_personality.h) scales and places it, and a blackout or a closed
// shutter darkens everything. Pure: the sockets are the caller's.
//
// OSC: every key of the profile's key table (profile_keys.h), KEY, is the address
// /glintraven/filter/KEY with the key's value as numbers (i, h, f or d): one for a number,
// eight for corners, four (a rectangle) or 2n (a polygon) for window, and for mute four a
// rectangle, the whole list replaced; a flag takes i or f (nonzero is on) or T or F.
// /glintraven/filter/blackout takes a flag. A message with a wrong type or count, or a value
// the key refuses, changes nothing. The table's safety keys change only when remote safety
// is allowed.
#include "dmx_personality.h"
#include "filter_pipeline.h"
#include "filter_profile.h"
#include "osc_reader.h"

#include <cstdint>
#include <string>

namespace glintraven_filter {

constexpr const char *filter_osc_prefix = "/glintraven/filter/";

struct filter_control_counts {
    uint64_t osc_applied = 0;
    uint64_t osc_bad = 0;       // unknown address, wrong type or count, value refused
    uint64_t osc_refused = 0;   // a safety key without remote safety
    uint64_t osc_malformed = 0; // datagrams that are not OSC
    uint64_t denied = 0;        // datagrams from outside the allow list (OSC and DMX)
    uint64_t dmx_looks = 0;     // DMX packets of the owner on our universe
    uint64_t dmx_ignored = 0;   // of other sources
    uint64_t dmx_other = 0;     // other universes, other packets, preview data
    uint64_t dmx_malformed = 0;
    uint64_t dmx_losses = 0;
    uint64_t polls_answered = 0;
    uint64_t polls_limited = 0; // not answered: over the reply budget
};

struct filter_control {
    filter_profile profile; // the command line's, with what OSC changed
    bool remote_safety = false;
    bool blackout = false;
    bool dmx_on = false;   // DMX mode: the dimmer and shutter apply
    bool dmx_live = false; // a source owns the universe
    dmx_look look;
    filter_control_counts counts;
    bool changed = false; // set by every change, cleared by the caller
};

enum class osc_outcome { applied, bad, refused };

// Applies one OSC message (counted in *control).
osc_outcome filter_control_osc(filter_control *control, const osc_message &message);

// The owner's look arrives, or the owner is gone (the shutter closes until DMX returns).
void filter_control_dmx_look(filter_control *control, const dmx_look &look);
void filter_control_dmx_lost(filter_control *control);

// The profile in force, and whether everything is dark (blackout; in DMX mode no owner, a
// closed shutter, the dimmer at 0, or DMX owning the size and setting it to 0).
filter_profile filter_control_effective(const filter_control &control, bool *dark);

// Puts the effective profile and the darkness into a running pipeline, from its next line on.
void filter_control_apply(const filter_control &control, filter_pipeline *pipeline);

// The counts and the effective profile as text, for the operator.
std::string filter_control_report(const filter_control &control);

} // namespace glintraven_filter
