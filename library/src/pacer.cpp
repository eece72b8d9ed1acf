/*
 * Works out how many points to send and how long to sleep between looks at the device's buffer. A
 * round calls look with the free count, sends what top_up asks for, reports it through sent, and
 * ends with wait_after. That last call measures how long the round took, which raises the level
 * the next top_up fills to. look and sent also keep the counts from which underruns and play_time
 * are worked out.
 */
#include "pacer.h"

#include <algorithm>

namespace glintraven_library {

uint32_t pacer::target_for(uint32_t rate, uint32_t latency_ms, uint32_t packet, uint32_t ring) {
    // At 30000 points per second and 50 ms this is 1500 points. The ring's limit comes last, so it
    // wins even over the two packets.
    uint64_t target = static_cast<uint64_t>(rate) * latency_ms / 1000;
    target = std::max<uint64_t>(target, 2 * static_cast<uint64_t>(packet));
    return static_cast<uint32_t>(std::min<uint64_t>(target, ring));
}

uint32_t pacer::band() const {
    constexpr uint64_t widest_ms = 10;
    uint64_t band =
        std::min<uint64_t>(target() / 2, static_cast<uint64_t>(rate_) * widest_ms / 1000);
    // At least a packet, which also keeps band() - packet_ in high() from wrapping below zero.
    return static_cast<uint32_t>(std::max<uint64_t>(band, packet_));
}

// Whole packets go while the fill is below it, so the top-up ends half a packet above it on
// average: half a band above the target.
uint32_t pacer::high() const {
    return static_cast<uint32_t>(
        std::min<uint64_t>(uint64_t{target()} + (band() - packet_) / 2 + round_points_, ring_));
}

uint32_t pacer::low() const {
    const uint32_t t = target();
    return t - std::min<uint32_t>(t, band() / 2);
}

uint32_t pacer::top_up(uint32_t fill) const {
    const uint32_t to = high();
    if (fill >= to) {
        return 0;
    }
    // Rounded up to whole packets: from 1350 to 1620 with packets of 60, 270 points become 5
    // packets, 300 points.
    const uint32_t packets = (to - fill + packet_ - 1) / packet_;
    // Never beyond the ring: a transfer the device cannot take at once would wait in it.
    const uint32_t room = (ring_ - std::min(fill, ring_)) / packet_;
    return std::max<uint32_t>(std::min(packets, room), 1) * packet_;
}

void pacer::gap_meant(clock::time_point now) {
    fill_at_look_ = 0;
    sent_since_look_ = 0;
    look_time_ = now;
    taken_time_ = now;
}

pacer::look_result pacer::look(uint32_t free, clock::time_point now, bool emptying,
                               clock::time_point taken) {
    look_result result{ring_ - std::min(free, ring_), 0};
    // A buffer found empty that should not have been: the points it lacked since the last
    // look played as the device's underrun.
    if (result.fill == 0 && sent_since_start_ && !emptying) {
        // 10 ms at 30000 points per second are 300 points due; if the device had 200, it lacked
        // 100. This must come before the look's fields are overwritten below.
        const double due = std::chrono::duration<double>(now - look_time_).count() * rate_;
        const double had = static_cast<double>(fill_at_look_ + sent_since_look_);
        if (due > had) {
            result.lacked = static_cast<uint64_t>(due - had);
        }
    }
    fill_at_look_ = result.fill;
    sent_since_look_ = 0;
    look_time_ = now;
    taken_time_ = taken == clock::time_point{} ? now : taken;
    return result;
}

pacer::clock::time_point pacer::play_time(clock::time_point now, uint64_t ahead) const {
    const double rate = std::max<uint32_t>(rate_, 1);
    const auto at = [rate](uint64_t points) {
        return std::chrono::duration_cast<clock::duration>(
            std::chrono::duration<double>(static_cast<double>(points) / rate));
    };
    // With 360 points known at the look and 40 ahead, at 20000 per second, the point plays 20 ms
    // after the count was taken. If the buffer has run dry since, the second term holds: 2 ms from
    // now.
    return std::max(taken_time_ + at(fill_at_look_ + sent_since_look_ + ahead), now + at(ahead));
}

void pacer::sent(uint32_t count) {
    sent_since_start_ = true;
    sent_since_look_ += count;
}

pacer::clock::duration pacer::wait_after(uint32_t fill, clock::time_point asked,
                                         clock::time_point now) {
    // A round of 2 ms at 30000 points per second adds 60 points to high(); the cap keeps one
    // stalled round from adding more than a quarter of the ring.
    round_points_ = static_cast<uint32_t>(
        std::min<double>(std::chrono::duration<double>(now - asked).count() * rate_, ring_ / 4));
    // Taken as a double because the fill may be below low(), which gives the shortest wait. 150
    // points above it at 30000 per second give 5 ms.
    const double surplus = static_cast<double>(fill) - low();
    auto wait = std::chrono::duration_cast<clock::duration>(
        std::chrono::duration<double>(std::max(surplus, 0.0) / std::max<uint32_t>(rate_, 1)));
    return std::clamp<clock::duration>(wait, shortest_wait, longest_wait);
}

pacer::clock::duration pacer::play_out_wait(uint32_t fill) const {
    // Widened to 64 bits before the multiplication, which would overflow 32 bits from a few
    // thousand points on.
    return std::clamp<clock::duration>(
        std::chrono::microseconds(static_cast<int64_t>(fill) * 1000000 /
                                  std::max<uint32_t>(rate_, 1)),
        shortest_wait, longest_wait);
}

} // namespace glintraven_library
