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
    // Replaces the playing frame at once (not at its end), after a blanked move to its first
    // point when the jump is long.
    bool now = false;
    // The move's length in points whatever the jump, with a move for every jump (a group's
    // devices switch at one count and so must move alike); 0: as the jump needs.
    size_t move_points = 0;
};

class frame_player {
  public:
    explicit frame_player(glintraven_point home) : last_(blanked_home(home)) {}

    // Queues `f` behind the playing frame; replaces (and counts as dropped) one waiting.
    void submit(frame f);
    // The blanked move before a frame that switches now: a jump longer than `longest_jump`
    // (field units) gets one, its points at most `step` apart; `step` 0: only its two ends,
    // blanked where the beam stands and at the frame's first point (the profile's scan
    // protection steps between them by its own rule).
    void set_move(double longest_jump, double step) {
        longest_jump_ = longest_jump;
        step_ = step;
    }
    // The move for a group's devices: one that covers the field's diagonal.
    size_t fixed_move_points() const;
    // Writes `count` points into `out`. With `stop_at_boundary`, stops at the first frame
    // boundary instead (a frame's end, any point while nothing lit plays, or a frame that
    // switches now) and returns how many it wrote, which may be fewer than `count`.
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

    // Whether a submitted frame waits to start.
    bool frame_waiting() const { return waiting_.has_value(); }
    uint64_t frames_played() const { return frames_played_; }
    uint64_t frames_dropped() const { return frames_dropped_; }

  private:
    static glintraven_point blanked_home(glintraven_point home) {
        return glintraven_point{home.x, home.y, 0, 0, 0, 0};
    }
    bool take_waiting_if_due();
    // A frame that switches now is due: it plays from here, the move first.
    bool now_due() const { return waiting_ && waiting_->now && produced_ >= waiting_->start_at; }
    void switch_now();

    std::optional<frame> playing_;
    std::optional<frame> waiting_;
    size_t index_ = 0;  // the next point of the playing frame
    bool held_ = false; // the playing once-frame has ended: blanked at its last point
    uint64_t produced_ = 0;
    glintraven_point last_;
    uint64_t frames_played_ = 0;
    uint64_t frames_dropped_ = 0;
    double longest_jump_ = 0;
    double step_ = 0;
    std::vector<glintraven_point> move_; // blanked, before the playing frame's first point
    size_t move_index_ = 0;
};

} // namespace glintraven_library
