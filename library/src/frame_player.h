#pragma once
// Frame mode's order of points, free of the device: the frame that plays, the one that
// waits, and where the next point comes from. A waiting frame takes over only at the end of
// the playing one (never mid-frame), or at once when nothing plays or a once-frame has
// ended; a frame submitted while another waits replaces it (a drop). Positions are counted
// in points produced since the last `restart`, so that several players fed the same
// submissions switch at the same count (groups).
#include "glintraven/glintraven.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace glintraven_library {

struct frame {
    std::vector<glintraven_point> points; // at least one
    bool once = false;
    uint64_t start_at = 0; // the earliest produced count at which it may start
};

class frame_player {
  public:
    explicit frame_player(glintraven_point home) : last_(blanked_home(home)) {}

    // Queues `f` behind the playing frame; replaces (and counts as dropped) one waiting.
    void submit(frame f);
    // Writes `count` points into `out`. With `stop_at_boundary`, stops at the first frame
    // boundary instead (a frame's end, or any point while nothing lit plays) and returns how
    // many it wrote, which may be fewer than `count`.
    size_t produce(glintraven_point *out, size_t count, bool stop_at_boundary = false);
    // Whether the next point produced would begin a frame or a blank hold.
    bool at_boundary() const;
    // The produced count at which the playing frame's current pass ends (the present count
    // when at a boundary).
    uint64_t next_boundary() const;
    uint64_t produced() const { return produced_; }
    // Starts the counting anew and the newest frame from its first point: the waiting one
    // when there is one, else the playing one, unless it was a once-frame that has played.
    void restart();
    // Forgets every frame (pull mode takes over); the position stays.
    void clear();
    // The last point produced (or the home position, blanked, before any).
    const glintraven_point &last() const { return last_; }

    uint64_t frames_played() const { return frames_played_; }
    uint64_t frames_dropped() const { return frames_dropped_; }

  private:
    static glintraven_point blanked_home(glintraven_point home) {
        return glintraven_point{home.x, home.y, 0, 0, 0, 0};
    }
    bool take_waiting_if_due();

    std::optional<frame> playing_;
    std::optional<frame> waiting_;
    size_t index_ = 0;  // the next point of the playing frame
    bool held_ = false; // the playing once-frame has ended: blanked at its last point
    uint64_t produced_ = 0;
    glintraven_point last_;
    uint64_t frames_played_ = 0;
    uint64_t frames_dropped_ = 0;
};

} // namespace glintraven_library
