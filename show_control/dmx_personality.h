#pragma once
// The filter's DMX personality: eleven channels from the start address A.
//   A+0 master dimmer          A+6 rotation, (value - 128) * 180 / 128 degrees
//   A+1, A+2 X position        A+7 gain a, value / 255
//   A+3, A+4 Y position        A+8 gain b, value / 255
//   A+5 size, value / 128      A+9 shutter: 0-9 closed, 10-255 open
//                              A+10 control: 128 and up, DMX owns position, size,
//                                   rotation and gains
// Positions are 16 bits, coarse then fine: 0 and 65535 the field's edges, 32768 its centre.
// The dimmer and the shutter always apply; a channel the packet does not reach counts as 0
// (so a short packet leaves the shutter closed).
#include "filter_profile.h"

#include <cstddef>
#include <cstdint>

namespace glintraven_filter {

constexpr uint32_t dmx_channel_count = 11;
constexpr uint32_t dmx_address_max = 512 - dmx_channel_count + 1;

struct dmx_look {
    uint8_t dimmer = 0;
    uint16_t x = 32768;
    uint16_t y = 32768;
    uint8_t size = 128;
    uint8_t rotation = 128;
    uint8_t gain_a = 255;
    uint8_t gain_b = 255;
    uint8_t shutter = 0;
    uint8_t control = 0;
};

// The look in the slots (channel 1 first) from the start address (1-based).
dmx_look dmx_look_from_slots(const uint8_t *slots, size_t count, uint32_t address);

// A 16-bit position as a normalised coordinate: 0 is -1, 32768 is 0, 65535 is 1.
double dmx_position(uint16_t value);

bool dmx_shutter_open(const dmx_look &look);

// The profile that a look makes of `profile`: the dimmer scales the brightness; with the
// control channel at 128 and up the look's offsets, scale, rotation and gains replace the
// profile's. The shutter is the caller's (it darkens, it does not change the profile).
filter_profile dmx_apply_look(const filter_profile &profile, const dmx_look &look);

} // namespace glintraven_filter
