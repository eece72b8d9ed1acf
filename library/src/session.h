#pragma once
// A session: one GlintRaven driven from a thread of its own. The thread owns the device
// link and every transfer; the calls of the C interface hand it requests (arm, rate, close)
// and wait for their result, or change what it plays (frames, the fill) under the lock.
// Made from inside a fill (on a session's thread), a call never waits for a session's
// thread, which may be the caller: its request or its new fill is left for the thread,
// which takes it up once the fill has returned.
//
// While armed the thread keeps the device's ring buffer at the target's worth of points:
// it asks for the free count, tops the buffer up as its pacer says (whole packets, in one
// transfer, from the point source in force: the frame player or the fill), and sleeps until
// a few ms of them have played. The device's own clock paces the stream. A group's session
// keeps to the group's timeline (group.h).
//
// The link (link.h) finds the device again after a loss and, where libusb has hot-plug
// events, listens for GlintRavens that arrive and leave: one that leaves is the session's
// device lost at once, one that arrives is looked at at once while the session waits for
// its device; while away or disarmed the thread waits in the link's event handling.
// Polling stays as the fallback (and is all there is without the events): events that
// never come (an emulated bus) only slow it down.
#include "frame_player.h"
#include "glintraven/glintraven.h"
#include "link.h"
#include "pacer.h"
#include "point_mapping.h"
#include "point_source.h"
#include "profile_stage.h"
#include "serial_holds.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace glintraven_library {

class group_timeline;
using session_clock = std::chrono::steady_clock;

class session {
  public:
    // Opens and sets up the device on the session's thread; nullptr with *error set when
    // that fails. Over a USB link unless `make_link` gives another (the tree's own
    // measurements: see link.h).
    // `device`: the index its events carry (a group's device; 0 for a session).
    static std::unique_ptr<session> open(const std::string &serial,
                                         const glintraven_options &options, int *error,
                                         const link_maker &make_link = make_usb_link,
                                         size_t device = 0);
    ~session();
    session(const session &) = delete;
    session &operator=(const session &) = delete;

    // Disarms, clears, releases the device and ends the thread; the first error met.
    // Later calls return GLINTRAVEN_ERROR_CLOSED. On the session's own thread (the exit
    // handler, run by exit() from inside a fill) it does the work there.
    int close();
    // The output turned off without a wait or a lock: at a process's end where the
    // session's thread is gone (process_exit.h).
    void output_off_unwaited() {
        if (link_) {
            link_->output_off_unwaited();
        }
    }
    // Whether the calling thread runs a fill or an event callback now.
    static bool in_callback();
    // Whether the calling thread is this session's own (exit() from inside its fill).
    bool on_own_thread() const;
    // `start`: the moment the first frame point plays (a group's: see keep_timeline).
    int arm(bool armed, std::optional<session_clock::time_point> start = std::nullopt);
    // A checked frame, to the player (which queues it behind the playing one). A group's
    // frames go to the players under all its sessions' locks instead, each starting at the
    // same boundary (glintraven_group_submit_frames).
    int submit(frame f);
    int set_fill(const fill_functions &fill);
    int set_rate(uint32_t rate);
    // A group's rate change with frames playing: at the frame boundary where the player has
    // produced `boundary` points, and the next frame at `start` on the group's timeline. False
    // (nothing set) when frames do not play: the caller sets the rate as set_rate does. With the
    // lock held.
    bool set_rate_at_boundary_locked(uint32_t rate, uint64_t boundary,
                                     session_clock::time_point start);
    // When, at the latest, the point that the player produces at `count` plays, estimated
    // from what the device held at the last look; with the lock held.
    session_clock::time_point plays_at_locked(uint64_t count) const;
    int set_latency(uint32_t ms);
    int status(glintraven_status *out);
    int info(glintraven_device_info *out);
    // Until no submitted frame waits to start, at most `timeout`; from a fill, no wait.
    int wait_frame(std::chrono::milliseconds timeout);
    // The same until `deadline` (a group's devices, one after another, within one limit).
    int wait_frame_until(session_clock::time_point deadline);

    const point_bounds &bounds() const { return bounds_; }
    uint32_t max_rate() const { return parameters_.max_rate; }

    // For groups: the lock, the player and a check of the mode under that lock.
    std::mutex &lock() { return mutex_; }
    frame_player &player_locked() { return player_; }
    int can_take_frames_locked() const;
    uint32_t latency_ms() {
        std::lock_guard<std::mutex> locked(mutex_);
        return latency_ms_;
    }
    uint32_t ring() const { return parameters_.ring; }
    // A group's session keeps to the group's timeline (group.h), which outlives it: armed
    // with a start, it leads to it; behind, it passes over what it missed. Set before arming.
    void keep_timeline(group_timeline *timeline) { timeline_ = timeline; }

  private:
    session() = default;
    enum class request_kind { arm, disarm, rate, close };
    struct request {
        request_kind kind;
        uint32_t value = 0;
        std::optional<session_clock::time_point> start;
        bool done = false;
        int result = 0;
        bool detached = false; // posted from a fill: nobody waits, the thread frees it
        // Its caller was told TIMEOUT while the thread did it: an arm undoes itself.
        bool abandoned = false;
    };
    using fill_change = fill_functions;

    // Hands the thread a request and waits for its result; from a fill (with `may_defer`)
    // it leaves it queued and returns at once.
    int post(request_kind kind, uint32_t value, std::optional<session_clock::time_point> start,
             bool may_defer = true);
    void answer_locked(request *r, int result);
    bool request_waiting();
    // Whether a fill is in force, the one a fill set last included.
    bool pull_mode_locked() const;
    // The fill a fill set, in force from now on; with fill_mutex_ held.
    void take_fill_change();
    int close_on_device();
    void run();
    void finish(request *r, int result);
    void handle(request *r);
    // One round of streaming; returns how long to wait before the next.
    session_clock::duration stream_step();
    // Points up to the next whole packet into staged_ (from the source in force, then the
    // profile); false when a rate change waits at a frame boundary.
    bool produce_packet();
    int send_staged(size_t count);
    // Notes a failed transfer (the device lost after a few); the wait before the next round.
    session_clock::duration failed_transfer(int result);
    int disarm_on_device();
    void undo_abandoned_arm(request *r);
    void note_error(int error);
    // Events, queued under the lock in the order they happen and delivered by the thread
    // with no lock held, between its steps (never inside a fill).
    void event_locked(int event, int error = 0);
    void deliver_events();
    // Points lacked: the first of a run of underruns is an event. With the lock held.
    void lacked_locked(uint64_t points);
    void lost();
    // The one completion of a rate change that waits for a frame's end (pending_rate_), at
    // the frame's end, at a disarm, at a loss and at the close: on the device (the result of
    // setting it), or without one, when `rate_` takes its value for the device's return.
    // `waited`: whether one was waiting.
    int complete_pending_rate(bool on_device, bool *waited = nullptr);
    // At the frame's end with a rate waiting: once the buffer has played out, the rate.
    // Returns whether production may go on.
    bool rate_at_boundary(uint32_t fill);
    bool try_reconnect();
    int apply_rate(uint32_t rate);
    // The open's rate against the device's: 0 its highest, above it refused.
    int settle_open_rate();

    // Fixed after open.
    std::string serial_;
    bool reconnect_ = true;
    device_parameters parameters_;
    point_bounds bounds_;
    std::unique_ptr<link> link_; // the thread's
    serial_hold hold_;           // from open to close; the thread's once it runs
    std::unique_ptr<profile_stage> profile_;
    bool hotplug_ = false; // set before the open's result, fixed after
    glintraven_event_fn on_event_ = nullptr;
    void *event_user_ = nullptr;
    size_t event_device_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::condition_variable frame_started_; // a frame started, or waiting for one ended
    std::deque<request *> requests_;
    std::thread thread_;
    int open_result_ = 1; // 1 while the thread sets up
    bool thread_done_ = false;
    bool closed_ = false;

    // Under mutex_.
    uint32_t latency_ms_ = 20;
    struct pending_event {
        int event, error;
    };
    std::vector<pending_event> events_;
    bool in_underrun_ = false;           // a run of underruns goes on
    bool lacked_since_look_ = false;     // a fill lacked points since the last look
    bool made_whole_since_look_ = false; // and gave a whole packet since
    bool refusing_ = false;              // the fill's last points were out of bounds
    glintraven_state state_ = GLINTRAVEN_STATE_DISARMED;
    bool armed_ = false;
    uint32_t rate_ = 0;
    frame_player player_{glintraven_point{}};
    std::optional<uint32_t> pending_rate_; // frame mode: waits for the frame's end
    // A group's: the moment the next frame starts at the pending rate.
    std::optional<session_clock::time_point> pending_start_;
    std::optional<uint64_t> pending_boundary_; // and the produced count it waits for
    std::optional<fill_change> fill_change_;   // set from a fill, for the thread to take
    std::optional<session_clock::time_point> start_at_;
    uint64_t submitted_ = 0;
    uint64_t played_ = 0;
    uint64_t underruns_ = 0;
    uint64_t drains_ = 0;
    uint64_t reconnects_ = 0;
    uint32_t buffer_fill_ = 0; // points in the device's ring buffer, as last known
    int last_error_ = 0;
    int64_t next_play_ns_ = 0; // when the next point sent plays, 0 while not streaming

    // The sources: the frames under mutex_; the fill swapped under both locks, called
    // under fill_mutex_ only.
    frame_source frames_{mutex_, player_};
    std::mutex fill_mutex_;
    fill_source fill_;

    // The thread's own.
    std::vector<glintraven_point> staged_; // produced, not yet sent
    // The frame has ended with a rate waiting: its rest and a blanked point go out, the
    // buffer plays out, and only then the rate and the next frame.
    bool at_rate_boundary_ = false;
    std::vector<glintraven_point> scratch_;
    std::vector<glintraven_point> skip_;
    group_timeline *timeline_ = nullptr; // a group's, the thread's
    // Passes over `points` of the frames (a group's device that is behind). Takes the lock.
    void pass_over(size_t points);
    std::vector<uint8_t> packet_bytes_;
    glintraven_point last_sent_{};
    uint64_t fill_index_ = 0; // the fill's points asked for since arm
    pacer pacer_{1, 1, 0};    // made for the device at open
    unsigned failures_in_row_ = 0;
};

} // namespace glintraven_library
