#include "frame_player.h"

#include "point_mapping.h"

#include <algorithm>
#include <cmath>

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
    return produced_ + (move_.size() - move_index_) + (playing_->points.size() - index_);
}

size_t frame_player::fixed_move_points() const {
    const double diagonal = longest_jump_ * 32 * std::sqrt(2.0);
    return step_ > 0 ? static_cast<size_t>(std::ceil(diagonal / step_)) + 1 : 2;
}

void frame_player::switch_now() {
    const glintraven_point from = last_;
    playing_ = std::move(waiting_);
    waiting_.reset();
    index_ = 0;
    held_ = false;
    ++frames_played_;
    move_.clear();
    move_index_ = 0;
    const glintraven_point to = playing_->points.front();
    const double jump = std::hypot(double(to.x) - from.x, double(to.y) - from.y);
    size_t points = playing_->move_points;
    if (points == 0 && jump > longest_jump_) {
        points = step_ > 0 ? static_cast<size_t>(std::ceil(jump / step_)) + 1 : 2;
    }
    // From dark where the beam stands to dark on the first point: every step at most `step_`.
    for (size_t j = 0; j < points; ++j) {
        const double t = points > 1 ? double(j) / double(points - 1) : 1.0;
        move_.push_back(glintraven_point{
            static_cast<uint16_t>(std::lround(from.x + (double(to.x) - from.x) * t)),
            static_cast<uint16_t>(std::lround(from.y + (double(to.y) - from.y) * t)), 0, 0, 0, 0});
    }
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
        if (now_due()) {
            if (stop_at_boundary) {
                return i;
            }
            switch_now();
        }
        if (move_index_ < move_.size()) {
            last_ = move_[move_index_++];
            out[i] = last_;
            ++produced_;
            continue;
        }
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
    move_.clear();
    move_index_ = 0;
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
    move_.clear();
    move_index_ = 0;
    last_ = blanked_at(last_);
}

} // namespace glintraven_library
