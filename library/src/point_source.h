#pragma once
// Where a session's points come from: asked for up to a packet's points, a source writes
// them and says whether they end at a frame's end. Frames (the frame player) and a fill
// (the caller's callback) are the two sources; the session's packet path asks whichever is
// in force, the same way.
#include "frame_player.h"
#include "glintraven/glintraven.h"
#include "point_mapping.h"

#include <cstddef>
#include <mutex>
#include <vector>

namespace glintraven_library {

class point_source {
  public:
    struct request {
        size_t count;                // at most this many
        bool stop_at_frame_end;      // stop at the first frame's end (a rate change waits there)
        glintraven_point beam;       // where the beam stands before the first of them
        glintraven_fill_info info{}; // for a timed fill: when and which the first one plays
    };
    struct result {
        size_t count = 0;       // points written
        bool frame_end = false; // stopped at a frame's end short of the count asked
        size_t lacked = 0;      // points the source did not give, blanked in their place
        bool refused = false;   // a point out of bounds, blanked in its place
    };
    virtual result produce(const request &r, glintraven_point *out) = 0;

  protected:
    ~point_source() = default;
};

// Frames: the session's frame player, under the session's lock (a group submits to it under
// all its sessions' locks).
class frame_source final : public point_source {
  public:
    frame_source(std::mutex &lock, frame_player &player) : lock_(lock), player_(player) {}
    result produce(const request &r, glintraven_point *out) override;

  private:
    std::mutex &lock_;
    frame_player &player_;
};

// The fill functions in force: one of the four, or none.
struct fill_functions {
    glintraven_fill_fn fill = nullptr;
    glintraven_fill_f_fn fill_f = nullptr;
    glintraven_fill_timed_fn timed = nullptr;
    glintraven_fill_timed_f_fn timed_f = nullptr;
    void *user = nullptr;
    bool any() const {
        return fill != nullptr || fill_f != nullptr || timed != nullptr || timed_f != nullptr;
    }
};

// A fill: called for exactly the count asked (the points then play about the target latency
// after the call), its points checked and mapped, what it did not give blanked where the beam
// stands. It has no frames: every point is a frame's end. Set, and called, under the lock
// that the session keeps for it.
class fill_source final : public point_source {
  public:
    void set(const fill_functions &functions) { functions_ = functions; }
    bool active() const { return functions_.any(); }
    void set_bounds(const point_bounds &bounds) { bounds_ = bounds; }
    result produce(const request &r, glintraven_point *out) override;

    // Whether the calling thread runs a fill now (the library's only callback).
    static bool in_fill();

  private:
    fill_functions functions_;
    point_bounds bounds_{};
    std::vector<glintraven_point_f> scratch_f_;
};

} // namespace glintraven_library
