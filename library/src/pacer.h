#pragma once
// The pacing of a session's stream, free of the device and of the clock: from the device's
// free count, the target latency and the time, how many points to send and how long to wait
// before the next look. The device's own clock paces the stream: the buffer is topped up to
// half a band above the target, plus what plays while a round itself takes (the last
// one's), and looked at again once it is down to half a band below, so that it stays about
// the target deep on average. The band (up to 10 ms of points) lets one wake-up send several
// packets: each wake-up is a task switch, which costs more than the packets. It also tells the
// points that a buffer found empty lacked since the last look (the device's underrun). What it
// keeps of the last look (the fill, its time, the points sent since) is what an estimate of when
// the next point plays needs.
#include <chrono>
#include <cstdint>

namespace glintraven_library {

class pacer {
  public:
    using clock = std::chrono::steady_clock;
    // The shortest and the longest wait between two rounds.
    static constexpr clock::duration shortest_wait = std::chrono::microseconds(500);
    static constexpr clock::duration longest_wait = std::chrono::milliseconds(10);

    // `packet` and `ring` in points, at least 1 and packet <= ring.
    pacer(uint32_t packet, uint32_t ring, uint32_t latency_ms)
        : packet_(packet), ring_(ring), latency_ms_(latency_ms) {}

    void set_rate(uint32_t rate) { rate_ = rate; }
    uint32_t rate() const { return rate_; }
    void set_latency(uint32_t latency_ms) { latency_ms_ = latency_ms; }
    // The target latency's worth of points, at least two packets (one leaves nothing to play
    // while the next is made and sent) and at most the ring.
    uint32_t target() const { return target_for(rate_, latency_ms_, packet_, ring_); }
    static uint32_t target_for(uint32_t rate, uint32_t latency_ms, uint32_t packet, uint32_t ring);
    // How far the fill swings about the target between two looks: half the target, at most
    // 10 ms of points (a disarm's drain stays within the target and a few ms) and at least
    // a packet.
    uint32_t band() const;

    // Playing from the start (armed, or the device back): a buffer found empty before any
    // point has gone lacked nothing.
    void restart() { sent_since_start_ = false; }
    // The buffer has played out on purpose (a rate change at a frame's end): the gap until
    // `now` lacked nothing.
    void gap_meant(clock::time_point now);

    struct look_result {
        uint32_t fill;   // points in the device's buffer
        uint64_t lacked; // points the device lacked since the last look (it ran dry)
    };
    // The device's free count, read at `now`. `emptying`: the buffer empties on purpose.
    // `taken`: when the device took the query (its count is of that moment), if known.
    look_result look(uint32_t free, clock::time_point now, bool emptying,
                     clock::time_point taken = {});
    // Whether to send another packet with `fill` points in the buffer.
    bool wants_more(uint32_t fill) const { return fill < high(); }
    // The whole packets' points that top the buffer up from `fill` (none once it is up):
    // they go in one transfer, which costs about what one packet's does.
    uint32_t top_up(uint32_t fill) const;
    void sent(uint32_t count);
    // The round that asked for the free count at `asked` ends at `now` with `fill` points in
    // the buffer: how long to wait before the next look.
    clock::duration wait_after(uint32_t fill, clock::time_point asked, clock::time_point now);
    // When the point sent after `ahead` more will play, from the last look: the buffer then
    // held plays on at the rate; one found dry plays what comes as it comes (from `now`).
    clock::time_point play_time(clock::time_point now, uint64_t ahead) const;
    // How long `fill` points take to play, within the shortest and the longest wait: the
    // next look while the buffer plays out.
    clock::duration play_out_wait(uint32_t fill) const;

  private:
    uint32_t high() const;
    uint32_t low() const;

    uint32_t packet_, ring_, latency_ms_;
    uint32_t rate_ = 0;
    uint32_t round_points_ = 0; // what played while the last round took
    bool sent_since_start_ = false;
    uint32_t fill_at_look_ = 0;
    uint64_t sent_since_look_ = 0;
    clock::time_point look_time_{};
    clock::time_point taken_time_{}; // when the device counted fill_at_look_
};

} // namespace glintraven_library
