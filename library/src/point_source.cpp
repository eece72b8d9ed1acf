/*
 * Writes the points a session asks for, from the frame player or from the caller's fill callback.
 * Frames may come back short at a frame's end, while an active fill not asked to stop yields the
 * full count, with refused and lacking points blanked. A flag marks the thread running the
 * callback, so that session calls made inside it can defer instead of waiting on themselves.
 */
#include "point_source.h"

#include <algorithm>

namespace glintraven_library {

namespace {
thread_local bool running_fill = false;

struct fill_running {
    fill_running() { running_fill = true; }
    ~fill_running() { running_fill = false; }
    fill_running(const fill_running &) = delete;
    fill_running &operator=(const fill_running &) = delete;
};
} // namespace

point_source::result frame_source::produce(const request &r, glintraven_point *out) {
    // This is the session's own mutex and not recursive, so the caller must not hold it here.
    std::lock_guard<std::mutex> locked(lock_);
    result made;
    made.count = player_.produce(out, r.count, r.stop_at_frame_end);
    made.frame_end = r.stop_at_frame_end && made.count < r.count;
    return made;
}

bool fill_source::in_fill() {
    return running_fill;
}

point_source::result fill_source::produce(const request &r, glintraven_point *out) {
    result made;
    // A stop request gets no points and a frame end at once, so a waiting rate change need not
    // wait for the fill.
    if (r.stop_at_frame_end || !active()) {
        made.frame_end = r.stop_at_frame_end;
        return made;
    }
    size_t got = 0;
    const fill_functions &f = functions_;
    const bool integer = f.fill != nullptr || f.timed != nullptr;
    {
        fill_running running;
        if (!integer) {
            scratch_f_.resize(r.count);
        }
        if (f.fill != nullptr) {
            got = f.fill(f.user, out, r.count, r.count);
        } else if (f.timed != nullptr) {
            got = f.timed(f.user, out, r.count, r.count, &r.info);
        } else if (f.fill_f != nullptr) {
            got = f.fill_f(f.user, scratch_f_.data(), r.count, r.count);
        } else {
            got = f.timed_f(f.user, scratch_f_.data(), r.count, r.count, &r.info);
        }
        got = std::min(got, r.count);
    }
    // With 4 asked, 2 given and the second refused, the first is followed by three dark points at
    // its position, and lacked is 2.
    glintraven_point last = r.beam;
    for (size_t i = 0; i < got; ++i) {
        glintraven_point point = out[i];
        const bool good = integer ? point_in_bounds(point, bounds_)
                                  : map_float_point(scratch_f_[i], bounds_, &point);
        if (!good) {
            point = blanked_at(last);
            made.refused = true;
        }
        out[i] = point;
        last = point;
    }
    std::fill(out + got, out + r.count, blanked_at(last));
    made.count = r.count;
    made.lacked = r.count - got;
    return made;
}

} // namespace glintraven_library
