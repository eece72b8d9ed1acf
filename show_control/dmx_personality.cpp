/*
 * Decodes eleven consecutive channels into a look and lays that look over a base profile. The base
 * is never written to: a changed copy comes back, so applying one look after another from the same
 * base does not compound the dimmer.
 */
#include "dmx_personality.h"

namespace glintraven_filter {

dmx_look dmx_look_from_slots(const uint8_t *slots, size_t count, uint32_t address) {
    uint8_t channel[dmx_channel_count] = {};
    for (uint32_t i = 0; i < dmx_channel_count; ++i) {
        const size_t at = static_cast<size_t>(address) - 1 + i;
        channel[i] = at < count ? slots[at] : 0;
    }
    dmx_look look;
    look.dimmer = channel[0];
    look.x = static_cast<uint16_t>(channel[1] << 8 | channel[2]);
    look.y = static_cast<uint16_t>(channel[3] << 8 | channel[4]);
    look.size = channel[5];
    look.rotation = channel[6];
    look.gain_a = channel[7];
    look.gain_b = channel[8];
    look.shutter = channel[9];
    look.control = channel[10];
    return look;
}

double dmx_position(uint16_t value) {
    // There are 32768 steps below the centre but only 32767 above it, so each side has its own
    // divisor and both edges are reached exactly.
    return value <= 32768 ? (value - 32768.0) / 32768.0 : (value - 32768.0) / 32767.0;
}

bool dmx_shutter_open(const dmx_look &look) {
    return look.shutter >= 10;
}

filter_profile dmx_apply_look(const filter_profile &profile, const dmx_look &look) {
    filter_profile out = profile;
    out.brightness = profile.brightness * look.dimmer / 255.0;
    if (look.control >= 128) {
        out.offset_x = dmx_position(look.x);
        out.offset_y = dmx_position(look.y);
        out.scale_x = out.scale_y = look.size / 128.0;
        // Rotation 0 gives -180 degrees, 128 gives 0 and 255 about 178.6.
        out.rotate = (look.rotation - 128) * 180.0 / 128.0;
        out.gain_a = look.gain_a / 255.0;
        out.gain_b = look.gain_b / 255.0;
    }
    return out;
}

} // namespace glintraven_filter
