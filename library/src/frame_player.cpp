#include "frame_player.h"

#include "point_mapping.h"

namespace glintraven_library {

void frame_player::submit(frame f) {
    if (waiting_) {
        ++frames_dropped_;
    }
    waiting_ = std::move(f);
}

bool frame_player::at_boundary() const {
    return !playing_ || held_ || index_ >= playing_->points.size();
}

uint64_t frame_player::next_boundary() const {
    if (at_boundary()) {
        return produced_;
    }
    return produced_ + (playing_->points.size() - index_);
}

bool frame_player::take_waiting_if_due() {
    if (!waiting_ || produced_ < waiting_->start_at) {
        return false;
    }
    playing_ = std::move(waiting_);
    waiting_.reset();
    index_ = 0;
    held_ = false;
    ++frames_played_;
    return true;
}

size_t frame_player::produce(glintraven_point *out, size_t count, bool stop_at_boundary) {
    for (size_t i = 0; i < count; ++i) {
        if (playing_ && !held_ && index_ >= playing_->points.size()) {
            // The end of a pass: the next frame, another pass, or the hold of a once-frame.
            if (stop_at_boundary) {
                return i;
            }
            if (!take_waiting_if_due()) {
                if (playing_->once) {
                    held_ = true;
                } else {
                    index_ = 0;
                }
            }
        } else if (!playing_ || held_) {
            if (stop_at_boundary) {
                return i;
            }
            take_waiting_if_due();
        }
        if (playing_ && !held_) {
            last_ = playing_->points[index_++];
        } else {
            last_ = blanked_at(last_);
        }
        out[i] = last_;
        ++produced_;
    }
    return count;
}

void frame_player::restart() {
    produced_ = 0;
    if (waiting_) {
        waiting_->start_at = 0;
        take_waiting_if_due();
        return;
    }
    if (playing_ && !held_) {
        index_ = 0;
    }
    // A hold keeps holding; with nothing submitted the home position stays blanked.
}

void frame_player::clear() {
    playing_.reset();
    waiting_.reset();
    index_ = 0;
    held_ = false;
    last_ = blanked_at(last_);
}

} // namespace glintraven_library
