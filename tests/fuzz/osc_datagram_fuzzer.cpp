// Fuzz target: OSC datagrams read with liblo and applied to the filter's live control and to
// the ILDA player's cues, one after another, half of the runs with remote safety allowed.
//
// Input: byte 0 bit 0 allows remote safety; then records of a big-endian 16-bit length and
// that many bytes of datagram.
// Checks: the profile in force is always one the profile reader reads back to itself (no
// message leaves it half changed or out of range); without remote safety the safety keys
// keep their values; every message is counted once; the player's frame always lies in its
// show, its frame rate within the bounds of -f; only play lights a dark show.
#include "filter_control.h"
#include "fuzz_check.h"
#include "ilda_cues.h"
#include "osc_reader.h"
#include "profile_keys.h"
#include "profile_toml.h"

#include <cstdint>
#include <vector>

using namespace glintraven_filter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    filter_control control;
    control.remote_safety = (data[0] & 1) != 0;
    const filter_profile start = control.profile;
    // A show of three files: 2 frames, none, 3.
    static const show_frames show = [] {
        show_frames s;
        s.file_first = {0, 2, 2};
        for (int i = 0; i < 5; ++i) {
            s.lines.push_back("s=1,1,0,0,0,0\n");
            s.points.push_back(1);
        }
        return s;
    }();
    cue_state cues;
    std::vector<osc_message> messages;
    uint64_t handled = 0;
    size_t at = 1;
    while (at + 2 <= size) {
        size_t length = static_cast<size_t>(data[at] << 8 | data[at + 1]);
        at += 2;
        length = std::min(length, size - at);
        const std::vector<uint8_t> datagram(data + at, data + at + length);
        at += length;
        messages.clear();
        read_osc_datagram(datagram.data(), datagram.size(), &messages);
        for (const osc_message &message : messages) {
            filter_control_osc(&control, message);
            ++handled;
            const bool was_dark = cues.dark;
            apply_ilda_osc(&cues, show, message);
            FUZZ_CHECK(!was_dark || cues.dark || message.address == "/glintraven/ilda/play");
            advance_cue(&cues, show);
            FUZZ_CHECK(cues.frame < show.frame_count() && cues.fps >= cue_fps_min &&
                       cues.fps <= cue_fps_max);
            FUZZ_CHECK(cues.applied + cues.bad == handled);
        }
        bool dark = false;
        const filter_profile effective = filter_control_effective(control, &dark);
        const std::string text = profile_as_toml(effective);
        filter_profile read_back;
        read_back.dac_max = effective.dac_max;
        std::string why;
        FUZZ_CHECK(read_profile_text(text, "fuzz", &read_back, &why));
        FUZZ_CHECK(profile_as_toml(read_back) == text);
        FUZZ_CHECK(dark == control.blackout);
        if (!control.remote_safety) {
            FUZZ_CHECK(effective.has_window == start.has_window && effective.mute == start.mute &&
                       effective.dwell_limit == start.dwell_limit &&
                       effective.dwell_radius == start.dwell_radius);
        }
        const filter_control_counts &c = control.counts;
        FUZZ_CHECK(c.osc_applied + c.osc_bad + c.osc_refused == handled);
    }
    return 0;
}
