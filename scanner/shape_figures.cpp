#include "shape_figures.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace glintraven_scanner {

namespace {
constexpr double pi = 3.14159265358979323846;

double squared(double v) {
    return v * v;
}

// The squared distance from (px, py) to the segment (x0, y0)-(x1, y1).
double distance2_to_segment(double px, double py, double x0, double y0, double x1, double y1) {
    const double dx = x1 - x0;
    const double dy = y1 - y0;
    const double length2 = dx * dx + dy * dy;
    double s = 0;
    if (length2 > 0) {
        s = std::clamp(((px - x0) * dx + (py - y0) * dy) / length2, 0.0, 1.0);
    }
    return squared(px - (x0 + s * dx)) + squared(py - (y0 + s * dy));
}

struct interval {
    double lo = 1, hi = 0; // empty while lo > hi
    bool empty() const { return lo > hi; }
    void cover(const interval &other) {
        if (other.empty()) {
            return;
        }
        lo = empty() ? other.lo : std::min(lo, other.lo);
        hi = empty() ? other.hi : std::max(hi, other.hi);
    }
};

// The s of [0, 1] with lo <= f0 + s f1 <= hi.
interval linear_within(double f0, double f1, double lo, double hi) {
    if (f1 == 0) {
        return f0 >= lo && f0 <= hi ? interval{0, 1} : interval{};
    }
    double a = (lo - f0) / f1;
    double b = (hi - f0) / f1;
    if (a > b) {
        std::swap(a, b);
    }
    return {std::max(a, 0.0), std::min(b, 1.0)};
}

// The s of [0, 1] with A + s L within r of the point (qx, qy).
interval disc_within(double ax, double ay, double lx, double ly, double qx, double qy, double r) {
    const double a = lx * lx + ly * ly;
    const double b = 2 * (lx * (ax - qx) + ly * (ay - qy));
    const double c = squared(ax - qx) + squared(ay - qy) - r * r;
    const double discriminant = b * b - 4 * a * c;
    if (a == 0 || discriminant < 0) {
        return {};
    }
    const double root = std::sqrt(discriminant);
    return {std::max((-b - root) / (2 * a), 0.0), std::min((-b + root) / (2 * a), 1.0)};
}

// The s of [0, 1] with A + s L within r of the segment Q: the distance is convex in s, so
// the s form one interval, the hull of those near either end of Q and those beside it.
interval segment_within(double ax, double ay, double lx, double ly, const segment_grid::item &q,
                        double r) {
    interval found = disc_within(ax, ay, lx, ly, q.x0, q.y0, r);
    found.cover(disc_within(ax, ay, lx, ly, q.x1, q.y1, r));
    const double qx = q.x1 - q.x0;
    const double qy = q.y1 - q.y0;
    const double q_length = std::sqrt(qx * qx + qy * qy);
    if (q_length > 0) {
        const double ux = qx / q_length;
        const double uy = qy / q_length;
        // Along Q, 0..|Q|, and across it, -r..r.
        interval beside =
            linear_within((ax - q.x0) * ux + (ay - q.y0) * uy, lx * ux + ly * uy, 0, q_length);
        const interval across =
            linear_within((ay - q.y0) * ux - (ax - q.x0) * uy, ly * ux - lx * uy, -r, r);
        beside.lo = std::max(beside.lo, across.lo);
        beside.hi = std::min(beside.hi, across.hi);
        found.cover(beside);
    }
    return found;
}
} // namespace

segment_grid::segment_grid(double reach)
    : reach_(reach), cells_(static_cast<size_t>(side) * side) {}

int segment_grid::cell_of(double v) {
    if (!(v > 0)) {
        return 0;
    }
    return v >= 1 ? side - 1 : static_cast<int>(v * side);
}

// Calls `cell(cx, cy)` for the cell of each point along the segment, half a cell apart,
// once for each run of points in the same cell.
template <typename Cell>
void segment_grid::walk(double x0, double y0, double x1, double y1, Cell &&cell) const {
    const double spacing = 0.5 / side;
    const double length = std::sqrt(squared(x1 - x0) + squared(y1 - y0));
    // Beyond the field every point lands in its edge cells; far beyond, a few points do.
    const int points = static_cast<int>(std::ceil(std::min(length, 4.0) / spacing)) + 1;
    int last_x = -1;
    int last_y = -1;
    for (int k = 0; k < points; ++k) {
        const double s = points > 1 ? static_cast<double>(k) / (points - 1) : 0;
        const double x = x0 + s * (x1 - x0);
        const double y = y0 + s * (y1 - y0);
        const int cx = cell_of(x);
        const int cy = cell_of(y);
        if (cx != last_x || cy != last_y) {
            cell(x, y, cx, cy);
            last_x = cx;
            last_y = cy;
        }
    }
}

void segment_grid::add(const item &segment) {
    const uint64_t id = first_id_ + items_.size();
    items_.push_back(segment);
    // A point within `reach` of the segment lies within reach + half a cell's spacing of one
    // of its walked points, and a query walks points half a spacing from any of its own:
    // listed a spacing beyond the reach, the segment is in the cell of every walked point
    // of a query that passes within the reach.
    const double margin = reach_ + 0.5 / side;
    walk(segment.x0, segment.y0, segment.x1, segment.y1, [&](double x, double y, int, int) {
        const int x_first = cell_of(x - margin);
        const int x_last = cell_of(x + margin);
        const int y_first = cell_of(y - margin);
        const int y_last = cell_of(y + margin);
        for (int cy = y_first; cy <= y_last; ++cy) {
            for (int cx = x_first; cx <= x_last; ++cx) {
                std::vector<uint64_t> &ids = cells_[static_cast<size_t>(cy * side + cx)];
                if (ids.empty() || ids.back() != id) {
                    ids.push_back(id);
                }
            }
        }
    });
}

void segment_grid::expire(double time_s) {
    while (!items_.empty() && items_.front().t1 < time_s) {
        items_.pop_front();
        ++first_id_;
        ++expired_since_sweep_;
    }
    // The cells forget expired ids in a sweep now and then, so that cells no query visits
    // do not grow with the run.
    if (expired_since_sweep_ > 65536) {
        expired_since_sweep_ = 0;
        for (std::vector<uint64_t> &ids : cells_) {
            ids.erase(ids.begin(), std::lower_bound(ids.begin(), ids.end(), first_id_));
        }
    }
}

template <typename Visit>
void segment_grid::near(double x0, double y0, double x1, double y1, double t0, double t1,
                        Visit &&visit) const {
    bool going = true;
    walk(x0, y0, x1, y1, [&](double, double, int cx, int cy) {
        if (!going) {
            return;
        }
        const std::vector<uint64_t> &ids = cells_[static_cast<size_t>(cy * side + cx)];
        for (auto it = std::lower_bound(ids.begin(), ids.end(), first_id_); it != ids.end(); ++it) {
            const item &found = items_[static_cast<size_t>(*it - first_id_)];
            if (found.t0 <= t1 && found.t1 >= t0 && !visit(found)) {
                going = false;
                return;
            }
        }
    });
}

shape_meter::shape_meter(const shape_options &options)
    : options_(options), cos_turn_(std::cos(options.corner_turn_degrees * pi / 180)),
      path_(options.near), beam_(options.near) {}

void shape_meter::path_point(double time_s, double x, double y, bool lit) {
    if (lit) {
        const segment_grid::item leg =
            last_lit_ ? segment_grid::item{last_x_, last_y_, x, y, last_t_, time_s}
                      : segment_grid::item{x, y, x, y, time_s, time_s};
        path_.add(leg);
        if (last_lit_) {
            legs_.push_back(leg);
        }
    }
    corner_point(time_s, x, y, lit);
    last_lit_ = lit;
    last_x_ = x;
    last_y_ = y;
    last_t_ = time_s;
    path_until_ = std::max(path_until_, time_s);
    judge(false);
}

void shape_meter::corner_point(double time_s, double x, double y, bool lit) {
    if (!lit) {
        have_before_ = have_last_ = false;
        return;
    }
    if (!have_last_) {
        last_ = {x, y, time_s, time_s};
        have_last_ = true;
        return;
    }
    const double ax = last_.x - before_.x;
    const double ay = last_.y - before_.y;
    const double bx = x - last_.x;
    const double by = y - last_.y;
    const double b_length = std::sqrt(bx * bx + by * by);
    if (b_length < options_.corner_leg) {
        last_.t1 = time_s; // one vertex, as a dwell
        return;
    }
    if (have_before_) {
        const double a_length = std::sqrt(ax * ax + ay * ay);
        if ((ax * bx + ay * by) < cos_turn_ * a_length * b_length) {
            corners_.push_back({last_.x, last_.y, last_.t0, last_.t1});
            spans_.push_back(corners_.back());
        }
    }
    before_ = last_;
    have_before_ = true;
    last_ = {x, y, time_s, time_s};
}

void shape_meter::beam_step(const beam_segment &segment) {
    const double t1 = segment.time_s + segment.seconds;
    beam_until_ = std::max(beam_until_, t1);
    const bool lit = segment.playing && segment.light.brightness > 0 && segment.seconds > 0;
    const double length =
        std::sqrt(squared(segment.x1 - segment.x0) + squared(segment.y1 - segment.y0));
    // Scanners much faster than the samples take many short steps each; steps that go on
    // from each other are judged as one while they stay far shorter than the distance
    // judged by, so that memory and time follow the samples, not the model's steps.
    if (lit && run_open_ && segment.x0 == run_.x1 && segment.y0 == run_.y1 &&
        segment.time_s <= run_.t1 + 1e-12 && run_length_ + length <= options_.near / 20 &&
        t1 - run_.t0 <= options_.window_s / 5) {
        run_.x1 = segment.x1;
        run_.y1 = segment.y1;
        run_.t1 = t1;
        run_length_ += length;
    } else {
        close_run();
        if (lit) {
            run_ = {segment.time_s, t1, segment.x0, segment.y0, segment.x1, segment.y1};
            run_length_ = length;
            run_open_ = true;
        }
    }
    judge(false);
}

void shape_meter::close_run() {
    if (run_open_) {
        beam_.add({run_.x0, run_.y0, run_.x1, run_.y1, run_.t0, run_.t1});
        steps_.push_back(run_);
        run_open_ = false;
    }
}

void shape_meter::finish() {
    close_run();
    judge(true);
}

bool shape_meter::off_path(double x, double y, double time_s) const {
    const double near2 = options_.near * options_.near;
    bool on = false;
    path_.near(x, y, x, y, time_s - options_.window_s, time_s + options_.window_s,
               [&](const segment_grid::item &leg) {
                   on = distance2_to_segment(x, y, leg.x0, leg.y0, leg.x1, leg.y1) <= near2;
                   return !on;
               });
    return !on;
}

double shape_meter::drawn_length(const segment_grid::item &leg) const {
    const double lx = leg.x1 - leg.x0;
    const double ly = leg.y1 - leg.y0;
    std::vector<std::pair<double, double>> &covered = covered_;
    covered.clear();
    bool whole = false;
    // Steps whose box, grown by the distance, misses the leg's box are nowhere near it.
    const double r = options_.near;
    const double left = std::min(leg.x0, leg.x1) - r, right = std::max(leg.x0, leg.x1) + r;
    const double bottom = std::min(leg.y0, leg.y1) - r, top = std::max(leg.y0, leg.y1) + r;
    beam_.near(leg.x0, leg.y0, leg.x1, leg.y1, leg.t0 - options_.window_s,
               leg.t1 + options_.window_s, [&](const segment_grid::item &step) {
                   if (std::max(step.x0, step.x1) < left || std::min(step.x0, step.x1) > right ||
                       std::max(step.y0, step.y1) < bottom || std::min(step.y0, step.y1) > top) {
                       return true;
                   }
                   const interval found =
                       segment_within(leg.x0, leg.y0, lx, ly, step, options_.near);
                   if (!found.empty()) {
                       covered.push_back({found.lo, found.hi});
                       whole = found.lo <= 0 && found.hi >= 1;
                   }
                   return !whole;
               });
    const double length = std::sqrt(lx * lx + ly * ly);
    if (whole) {
        return length;
    }
    std::sort(covered.begin(), covered.end());
    double sum = 0;
    double reached = 0; // covered up to here
    for (const auto &[part_lo, part_hi] : covered) {
        const double lo = std::max(part_lo, reached);
        if (part_hi > lo) {
            sum += part_hi - lo;
            reached = part_hi;
        }
    }
    return sum * length;
}

bool shape_meter::in_corner_span(double t0, double t1) {
    for (const pending_corner &corner : spans_) {
        if (corner.t0 - options_.corner_span_s <= t1 && corner.t1 + options_.corner_span_s >= t0) {
            return true;
        }
    }
    return false;
}

void shape_meter::judge(bool all) {
    const double window = options_.window_s;
    // The beam is known up to where the run being joined starts.
    const double beam_until = run_open_ ? std::min(run_.t0, beam_until_) : beam_until_;
    bool have_end = false;
    bool end_off = false;
    double end_x = 0, end_y = 0, end_t = 0;
    while (!steps_.empty() && (all || path_until_ >= steps_.front().t1 + window)) {
        const pending_step step = steps_.front();
        steps_.pop_front();
        // A step's start is most often the one before's end, judged already.
        const bool start_off = have_end && end_x == step.x0 && end_y == step.y0 && end_t == step.t0
                                   ? end_off
                                   : off_path(step.x0, step.y0, step.t0);
        end_off = off_path(step.x1, step.y1, step.t1);
        have_end = true;
        end_x = step.x1;
        end_y = step.y1;
        end_t = step.t1;
        const double seconds = step.t1 - step.t0;
        const double off = seconds * ((start_off ? 0.5 : 0) + (end_off ? 0.5 : 0));
        figures_.lit_seconds += seconds;
        figures_.off_seconds += off;
        while (!spans_.empty() && spans_.front().t1 + options_.corner_span_s < step.t0) {
            spans_.pop_front();
        }
        if (in_corner_span(step.t0, step.t1)) {
            figures_.corner_lit_seconds += seconds;
            figures_.corner_off_seconds += off;
        }
    }
    while (!legs_.empty() && (all || beam_until >= legs_.front().t1 + window)) {
        const segment_grid::item &leg = legs_.front();
        figures_.path_length += std::sqrt(squared(leg.x1 - leg.x0) + squared(leg.y1 - leg.y0));
        figures_.drawn_length += drawn_length(leg);
        legs_.pop_front();
    }
    const double near2 = options_.near * options_.near;
    while (!corners_.empty() && (all || beam_until >= corners_.front().t1 + window)) {
        const pending_corner corner = corners_.front();
        corners_.pop_front();
        bool drawn = false;
        beam_.near(corner.x, corner.y, corner.x, corner.y, corner.t0 - window, corner.t1 + window,
                   [&](const segment_grid::item &step) {
                       drawn = distance2_to_segment(corner.x, corner.y, step.x0, step.y0, step.x1,
                                                    step.y1) <= near2;
                       return !drawn;
                   });
        ++figures_.corners;
        figures_.corners_drawn += drawn ? 1 : 0;
    }
    // What no waiting judgement can reach any more: steps still to come start no earlier
    // than the beam now stands, legs and corners no earlier than the content.
    const double steps_from = steps_.empty() ? beam_until : steps_.front().t0;
    path_.expire(std::min(steps_from, beam_until) - window);
    double legs_from = path_until_;
    if (!legs_.empty()) {
        legs_from = std::min(legs_from, legs_.front().t0);
    }
    if (!corners_.empty()) {
        legs_from = std::min(legs_from, corners_.front().t0);
    }
    beam_.expire(legs_from - window);
}

void time_by_place(const std::vector<timed_place> &played, double start_s, double end_s,
                   double rate, double dac_max, std::vector<timed_place> *meant) {
    const double step = meant->empty() ? 0 : (end_s - start_s) / static_cast<double>(meant->size());
    const double on_place = 0.5 / std::max(dac_max, 1.0), near = 0.005;
    const size_t reach = 256 + static_cast<size_t>(0.005 * std::max(rate, 0.0));
    // Where the next match may be: a sample from `exact` on, or a move into a sample from
    // `move` on (the move last matched again, for a run of points thinned out of it).
    size_t exact = 0, move = 1;
    for (size_t i = 0; i < meant->size(); ++i) {
        timed_place &p = (*meant)[i];
        p.t = start_s + static_cast<double>(i) * step;
        bool found = false;
        for (size_t j = exact; j < std::min(played.size(), exact + reach) && !found; ++j) {
            const timed_place &b = played[j];
            if ((b.lit || !p.lit) && std::hypot(b.x - p.x, b.y - p.y) <= on_place) {
                p.t = b.t;
                exact = move = j + 1;
                found = true;
            }
        }
        for (size_t j = move; j < std::min(played.size(), move + reach) && !found; ++j) {
            const timed_place &a = played[j - 1], &b = played[j];
            if (p.lit && !b.lit) {
                continue;
            }
            const double dx = b.x - a.x, dy = b.y - a.y;
            const double length2 = dx * dx + dy * dy;
            const double f =
                length2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length2, 0.0, 1.0)
                            : 1;
            if (std::hypot(a.x + f * dx - p.x, a.y + f * dy - p.y) <= near) {
                p.t = a.t + f * (b.t - a.t);
                exact = move = j;
                found = true;
            }
        }
    }
}

} // namespace glintraven_scanner
