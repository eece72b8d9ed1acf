#pragma once
// One DMX source at a time for a universe: the first source owns it until it has been silent
// for the loss time; packets of the others are counted and ignored. A source of a higher
// priority takes the universe over (sACN; Art-Net sends everything at one priority). When
// the owner is lost, or leaves, the universe has no owner until a source sends again.
// Time is given by the caller, in microseconds, so that tests can set it.
#include <array>
#include <cstdint>

// The loss times: sACN's network data loss time, and for Art-Net more than the 4 s after
// which a sender repeats an unchanged look.
constexpr int64_t sacn_loss_us = 2500000;
constexpr int64_t artnet_loss_us = 6000000;

// A source: the 16 bytes of an sACN component identifier, or a sender's address and port.
using dmx_source_id = std::array<uint8_t, 16>;

struct dmx_ownership_counts {
    uint64_t taken = 0;   // packets of the owner
    uint64_t ignored = 0; // packets of other sources
    uint64_t losses = 0;  // owners that fell silent for the loss time
};

struct dmx_ownership {
    int64_t loss_us = sacn_loss_us;
    bool owned = false;
    dmx_source_id owner{};
    uint8_t priority = 0;
    int64_t last_us = 0;
    dmx_ownership_counts counts;
};

// A packet of `source` at `priority` at `now_us`: true when it is the owner's (now or from
// this packet on), whose data then applies.
bool dmx_offer(dmx_ownership *ownership, const dmx_source_id &source, uint8_t priority,
               int64_t now_us);

// The owner leaves (an sACN stream-terminated packet): the universe is free at once.
// Returns true when `source` was the owner.
bool dmx_release(dmx_ownership *ownership, const dmx_source_id &source);

// Time passes: true when the owner has just been lost (silent for the loss time).
bool dmx_tick(dmx_ownership *ownership, int64_t now_us);

// How long until the owner would be lost, for a wait; -1 without an owner.
int64_t dmx_time_to_loss_us(const dmx_ownership &ownership, int64_t now_us);
