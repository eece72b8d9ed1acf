#include "dmx_ownership.h"

bool dmx_offer(dmx_ownership *o, const dmx_source_id &source, uint8_t priority, int64_t now_us) {
    dmx_tick(o, now_us);
    if (!o->owned || o->owner == source || priority > o->priority) {
        o->owned = true;
        o->owner = source;
        o->priority = priority;
        o->last_us = now_us;
        ++o->counts.taken;
        return true;
    }
    ++o->counts.ignored;
    return false;
}

bool dmx_release(dmx_ownership *o, const dmx_source_id &source) {
    if (!o->owned || o->owner != source) {
        return false;
    }
    o->owned = false;
    return true;
}

bool dmx_tick(dmx_ownership *o, int64_t now_us) {
    if (o->owned && now_us - o->last_us >= o->loss_us) {
        o->owned = false;
        ++o->counts.losses;
        return true;
    }
    return false;
}

int64_t dmx_time_to_loss_us(const dmx_ownership &o, int64_t now_us) {
    if (!o.owned) {
        return -1;
    }
    const int64_t left = o.last_us + o.loss_us - now_us;
    return left > 0 ? left : 0;
}
