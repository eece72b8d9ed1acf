#pragma once
// A group: several sessions that play as one. Its timeline is the devices' common start and
// their common frame boundaries: armed, every device plays its first frame point at one
// moment, each leading to it with points blanked where the beam stands; a submission starts
// on every device at the same produced count. Each device keeps to the timeline on its
// session's thread (group_timeline): it settles its start from what its device has played
// of the lead, and a device that ran dry passes over what it missed instead of playing late.
#include "session.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace glintraven_library {

class group_timeline {
  public:
    using clock = session_clock;
    // The device: its target latency and its ring, in points.
    group_timeline(uint32_t latency_ms, uint32_t ring) : latency_ms_(latency_ms), ring_(ring) {}

    // How long before the start the lead begins, at `rate`.
    clock::duration lead(uint32_t rate) const;
    // Armed with the group's `start`, at `now`: how long until the lead begins, or zero once
    // it has begun (from `sent`, the points the session has sent so far).
    clock::duration begin(clock::time_point start, clock::time_point now, uint32_t rate,
                          uint64_t sent);
    // The lead's blanked points still to go, first of all (taken once).
    uint32_t take_lead();
    // Off the timeline (armed without a start, or the device back after a loss: its counts
    // start anew and it plays on, out of the group's step).
    void leave() { start_.reset(); }

    struct step {
        size_t pass_over = 0;   // points of the frames to pass over (behind the timeline)
        size_t more_blanks = 0; // blanked points more, first (ahead of it)
        bool look_soon = false; // the start is not settled: another look soon, nothing sent
    };
    // A look found `fill` points in the device with `sent` sent in all, the look taken
    // within `written`; `frames`: frames play (a fill keeps no timeline).
    step after_look(uint32_t fill, uint64_t sent, const device_link::span &written, uint32_t rate,
                    bool frames);
    void passed_over(size_t points) { skipped_ += points; }

  private:
    uint32_t lead_points(uint32_t rate) const;

    uint32_t latency_ms_, ring_;
    // When the devices started, what had been sent before, and what this one has passed over
    // since.
    std::optional<clock::time_point> start_;
    uint64_t sent_base_ = 0;
    uint64_t skipped_ = 0;
    // The lead's blanked points still to go; the start is settled by the first look at the
    // fill after they have gone.
    uint32_t lead_ = 0;
    bool settled_ = true;
};

class group {
  public:
    // An open session joins: it keeps to the group's timeline from now on. Before it arms.
    void add(std::unique_ptr<session> s);
    // Arms or disarms every device, armed on one start; returns once they play. On a failure
    // *failed is the device that failed first.
    int arm(bool armed, size_t *failed);
    // One frame for each device, in bounds (checked by the caller); every one starts at the
    // same boundary, the shorter ones padded blanked at their last point.
    int submit_frames(std::vector<frame> checked);
    // Every device's rate (in bounds, checked by the caller). Frames playing: at the next
    // common boundary, and the next frame on a new common start; otherwise at once.
    int set_rate(uint32_t rate);

  private:
    // Before the sessions: their threads use them until the sessions are gone.
    std::vector<std::unique_ptr<group_timeline>> timelines_;

  public:
    std::vector<std::unique_ptr<session>> sessions;
};

} // namespace glintraven_library
