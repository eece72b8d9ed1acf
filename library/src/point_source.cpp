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
    if (r.stop_at_frame_end || !active()) {
        made.frame_end = r.stop_at_frame_end;
        return made;
    }
    size_t got = 0;
    const bool integer = fill_ != nullptr;
    {
        fill_running running;
        if (integer) {
            got = std::min(fill_(user_, out, r.count, r.count), r.count);
        } else {
            scratch_f_.resize(r.count);
            got = std::min(fill_f_(user_, scratch_f_.data(), r.count, r.count), r.count);
        }
    }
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
