#include "frame_renderer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace glintraven_draw {

namespace {
point2 start_of(const drawing &picture, stroke_visit visit) {
    const std::vector<point2> &points = picture.strokes[visit.index].points;
    return visit.reversed ? points.back() : points.front();
}

point2 end_of(const drawing &picture, stroke_visit visit) {
    const std::vector<point2> &points = picture.strokes[visit.index].points;
    return visit.reversed ? points.front() : points.back();
}

// The strokes' ends in a k-d tree that ends leave as their strokes are drawn: each node
// knows the box and the number of ends still in its subtree, so that a search passes
// over emptied parts at once. Ordering n strokes takes O(n log n) for drawings as files
// hold them, however unevenly their ends are spread.
class end_tree {
  public:
    explicit end_tree(const drawing &picture) {
        const size_t count = picture.strokes.size();
        ends_.reserve(2 * count);
        for (size_t i = 0; i < count; ++i) {
            ends_.push_back({picture.strokes[i].points.front(), 2 * i});
            ends_.push_back({picture.strokes[i].points.back(), 2 * i + 1});
        }
        nodes_.resize(ends_.size());
        build(0, ends_.size());
        slot_of_.resize(ends_.size());
        for (size_t slot = 0; slot < ends_.size(); ++slot) {
            slot_of_[ends_[slot].code] = slot;
        }
    }

    // The end still in the tree nearest to `at` (ties: the lower stroke, then its
    // first point), as the visit that starts there. The tree must not be empty.
    stroke_visit nearest(point2 at) const {
        search best{at, std::numeric_limits<double>::infinity(), 0};
        find(0, ends_.size(), &best);
        return {best.code / 2, (best.code & 1) != 0};
    }

    void remove_stroke(size_t index) {
        remove(slot_of_[2 * index]);
        remove(slot_of_[2 * index + 1]);
    }

  private:
    struct end_point {
        point2 at;
        size_t code; // 2 * stroke, plus 1 for its last point
    };
    // The node of the subtree ends_[low, high) sits at its middle slot.
    struct node {
        point2 low, high; // the box of the subtree's ends
        size_t left = 0;  // ends still in the subtree
        bool split_x = true;
        bool present = true; // the node's own end
    };
    struct search {
        point2 at;
        double best; // squared distance
        size_t code;
    };

    static size_t middle(size_t low, size_t high) { return low + (high - low) / 2; }

    void build(size_t low, size_t high) {
        if (low >= high) {
            return;
        }
        node &n = nodes_[middle(low, high)];
        n.low = n.high = ends_[low].at;
        for (size_t i = low; i < high; ++i) {
            point2 p = ends_[i].at;
            n.low = {std::min(n.low.x, p.x), std::min(n.low.y, p.y)};
            n.high = {std::max(n.high.x, p.x), std::max(n.high.y, p.y)};
        }
        n.left = high - low;
        n.split_x = n.high.x - n.low.x >= n.high.y - n.low.y;
        const bool split_x = n.split_x;
        const size_t mid = middle(low, high);
        std::nth_element(ends_.begin() + static_cast<ptrdiff_t>(low),
                         ends_.begin() + static_cast<ptrdiff_t>(mid),
                         ends_.begin() + static_cast<ptrdiff_t>(high),
                         [split_x](const end_point &a, const end_point &b) {
                             return split_x ? a.at.x < b.at.x : a.at.y < b.at.y;
                         });
        build(low, mid);
        build(mid + 1, high);
    }

    static double box_distance_squared(const node &n, point2 p) {
        double dx = std::max({n.low.x - p.x, 0.0, p.x - n.high.x});
        double dy = std::max({n.low.y - p.y, 0.0, p.y - n.high.y});
        return dx * dx + dy * dy;
    }

    void find(size_t low, size_t high, search *s) const {
        if (low >= high) {
            return;
        }
        const size_t mid = middle(low, high);
        const node &n = nodes_[mid];
        // Equal distances still enter: a lower code there wins the tie.
        if (n.left == 0 || box_distance_squared(n, s->at) > s->best) {
            return;
        }
        if (n.present) {
            const end_point &e = ends_[mid];
            double dx = e.at.x - s->at.x, dy = e.at.y - s->at.y;
            double d = dx * dx + dy * dy;
            if (d < s->best || (d == s->best && e.code < s->code)) {
                s->best = d;
                s->code = e.code;
            }
        }
        const double own = n.split_x ? ends_[mid].at.x : ends_[mid].at.y;
        const double query = n.split_x ? s->at.x : s->at.y;
        if (query < own) {
            find(low, mid, s);
            find(mid + 1, high, s);
        } else {
            find(mid + 1, high, s);
            find(low, mid, s);
        }
    }

    void remove(size_t slot) {
        size_t low = 0, high = ends_.size();
        while (low < high) {
            const size_t mid = middle(low, high);
            --nodes_[mid].left;
            if (mid == slot) {
                nodes_[mid].present = false;
                return;
            }
            if (slot < mid) {
                high = mid;
            } else {
                low = mid + 1;
            }
        }
    }

    std::vector<end_point> ends_;
    std::vector<node> nodes_;
    std::vector<size_t> slot_of_;
};

struct frame_builder {
    rendered_frame *frame;
    bool overflow = false;
};

void emit(frame_builder *builder, point2 p, uint32_t level, size_t times = 1) {
    if (builder->frame->points.size() + times > frame_point_limit) {
        builder->overflow = true;
        return;
    }
    for (size_t i = 0; i < times; ++i) {
        builder->frame->points.push_back({p.x, p.y, level});
    }
}

// Points from a (excluded) to b (included), `length` apart, no step longer than `step`.
void emit_line(frame_builder *builder, point2 a, point2 b, double length, double step,
               uint32_t level) {
    double steps = std::ceil(length / step - 1e-9); // no extra step for rounding
    if (steps > static_cast<double>(frame_point_limit)) {
        builder->overflow = true;
        return;
    }
    size_t n = std::max<size_t>(1, static_cast<size_t>(steps));
    for (size_t i = 1; i <= n && !builder->overflow; ++i) {
        double t = static_cast<double>(i) / static_cast<double>(n);
        emit(builder, i == n ? b : point2{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}, level);
    }
}

// The turn at b between a->b and b->c, in degrees.
double turn_degrees(point2 a, point2 b, point2 c) {
    double ux = b.x - a.x, uy = b.y - a.y, vx = c.x - b.x, vy = c.y - b.y;
    return std::fabs(std::atan2(ux * vy - uy * vx, ux * vx + uy * vy)) * 180 / std::numbers::pi;
}

// Whether the turn at b between a->b (of length ab) and b->c (of length bc) is more than
// the angle whose cosine is `cos_limit`: as turn_degrees(a, b, c) > angle, without the
// arc tangent.
bool turns_more(point2 a, point2 b, point2 c, double ab, double bc, double cos_limit) {
    double ux = b.x - a.x, uy = b.y - a.y, vx = c.x - b.x, vy = c.y - b.y;
    double dot = ux * vx + uy * vy, cross = ux * vy - uy * vx;
    if (cross == 0 && dot > 0) {
        return false; // straight on: no turn at all
    }
    return dot < ab * bc * cos_limit;
}

void emit_stroke(frame_builder *builder, const stroke &s, bool reversed,
                 const render_settings &settings) {
    const std::vector<point2> &points = s.points;
    const size_t n = points.size();
    auto at = [&](size_t i) { return reversed ? points[n - 1 - i] : points[i]; };
    const double cos_limit = std::cos(settings.corner_angle * std::numbers::pi / 180);
    emit(builder, at(0), s.level, 1 + settings.start_dwell);
    double length = n > 1 ? distance(at(0), at(1)) : 0;
    for (size_t i = 1; i < n && !builder->overflow; ++i) {
        const point2 from = at(i - 1), to = at(i);
        emit_line(builder, from, to, length, settings.on_step, s.level);
        builder->frame->lit_length += length;
        if (i + 1 < n) {
            const point2 next = at(i + 1);
            const double next_length = distance(to, next);
            if (turns_more(from, to, next, length, next_length, cos_limit)) {
                emit(builder, to, s.level, settings.corner_dwell);
            }
            length = next_length;
        }
    }
    emit(builder, at(n - 1), s.level, settings.end_dwell);
}
} // namespace

double blanked_travel(const drawing &picture, const std::vector<stroke_visit> &order) {
    double travel = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        travel +=
            distance(end_of(picture, order[i]), start_of(picture, order[(i + 1) % order.size()]));
    }
    return travel;
}

std::vector<stroke_visit> nearest_first_order(const drawing &picture) {
    const size_t count = picture.strokes.size();
    std::vector<stroke_visit> order;
    if (count == 0) {
        return order;
    }
    end_tree tree(picture);
    order.push_back({0, false});
    tree.remove_stroke(0);
    while (order.size() < count) {
        stroke_visit chosen = tree.nearest(end_of(picture, order.back()));
        tree.remove_stroke(chosen.index);
        order.push_back(chosen);
    }
    return order;
}

double frame_points_at_least(const drawing &picture, const render_settings &settings) {
    // Without the corners first, counting every inner vertex as one: the exact count
    // with them is needed only when the frame is near the limit.
    double without_corners = 0, inner_vertices = 0;
    for (const stroke &s : picture.strokes) {
        const size_t n = s.points.size();
        without_corners +=
            2.0 * settings.blank_wait + 1 + settings.start_dwell + settings.end_dwell + 1;
        for (size_t i = 1; i < n; ++i) {
            double steps =
                std::ceil(distance(s.points[i - 1], s.points[i]) / settings.on_step - 1e-9);
            without_corners += std::max(1.0, steps);
        }
        inner_vertices += n > 2 ? static_cast<double>(n - 2) : 0;
    }
    const double limit = static_cast<double>(frame_point_limit);
    if (without_corners > limit ||
        without_corners + inner_vertices * settings.corner_dwell <= limit) {
        return without_corners; // refused either way, or accepted either way
    }
    double total = 0;
    for (const stroke &s : picture.strokes) {
        const size_t n = s.points.size();
        // Its blanked waits, its start and end dwell and at least one blanked point of the
        // jump after it.
        total += 2.0 * settings.blank_wait + 1 + settings.start_dwell + settings.end_dwell + 1;
        for (size_t i = 1; i < n; ++i) {
            double steps =
                std::ceil(distance(s.points[i - 1], s.points[i]) / settings.on_step - 1e-9);
            total += std::max(1.0, steps);
            if (i + 1 < n && turn_degrees(s.points[i - 1], s.points[i], s.points[i + 1]) >
                                 settings.corner_angle) {
                total += settings.corner_dwell;
            }
        }
        if (total > static_cast<double>(frame_point_limit)) {
            break; // enough to refuse
        }
    }
    return total;
}

bool render_frame(const drawing &picture, const render_settings &settings, rendered_frame *frame,
                  std::string *message) {
    *frame = {};
    if (picture.strokes.empty()) {
        return true;
    }
    // Refused before the ordering, whose cost grows with the strokes: what the frame
    // holds whatever the order already says whether it fits.
    if (frame_points_at_least(picture, settings) > static_cast<double>(frame_point_limit)) {
        *message = "the frame would have more than 2000000 points";
        return false;
    }
    std::vector<stroke_visit> file_order;
    for (size_t i = 0; i < picture.strokes.size(); ++i) {
        file_order.push_back({i, false});
    }
    frame->file_order_travel = blanked_travel(picture, file_order);
    frame->order = file_order;
    if (settings.reorder) {
        std::vector<stroke_visit> nearest = nearest_first_order(picture);
        if (blanked_travel(picture, nearest) <= frame->file_order_travel) {
            frame->order = std::move(nearest);
            frame->reordered = true;
        }
    }
    // A closed stroke may start anywhere on it: at its vertex nearest to where the beam
    // comes from (the previous stroke's end; for the first, the last stroke's), unless
    // that makes the whole blanked travel longer than the order's own.
    const std::vector<stroke_visit> &order = frame->order;
    std::vector<stroke> entered(order.size());
    std::vector<const stroke *> drawn(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        const stroke &s = picture.strokes[order[i].index];
        drawn[i] = &s;
        if (!s.closed || s.points.size() < 4) {
            continue;
        }
        point2 from;
        if (i == 0) {
            from = end_of(picture, order.back());
        } else {
            const bool own = drawn[i - 1] == &picture.strokes[order[i - 1].index];
            from = own && order[i - 1].reversed ? drawn[i - 1]->points.front()
                                                : drawn[i - 1]->points.back();
        }
        size_t nearest = 0;
        for (size_t k = 1; k + 1 < s.points.size(); ++k) {
            if (distance(s.points[k], from) < distance(s.points[nearest], from)) {
                nearest = k;
            }
        }
        if (nearest == 0) {
            continue;
        }
        stroke &turned = entered[i];
        turned.closed = true;
        turned.level = s.level;
        turned.points.assign(s.points.begin() + static_cast<ptrdiff_t>(nearest), s.points.end());
        turned.points.insert(turned.points.end(), s.points.begin() + 1,
                             s.points.begin() + static_cast<ptrdiff_t>(nearest) + 1);
        if (order[i].reversed) {
            std::reverse(turned.points.begin(), turned.points.end());
        }
        drawn[i] = &turned;
    }
    auto start_at = [&](size_t i) {
        return order[i].reversed && drawn[i] == &picture.strokes[order[i].index]
                   ? drawn[i]->points.back()
                   : drawn[i]->points.front();
    };
    auto end_at = [&](size_t i) {
        return order[i].reversed && drawn[i] == &picture.strokes[order[i].index]
                   ? drawn[i]->points.front()
                   : drawn[i]->points.back();
    };
    double turned_travel = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        turned_travel += distance(end_at(i), start_at((i + 1) % order.size()));
    }
    if (turned_travel > blanked_travel(picture, order)) {
        for (size_t i = 0; i < order.size(); ++i) {
            drawn[i] = &picture.strokes[order[i].index];
        }
    }
    frame_builder builder{frame};
    const point2 first = start_at(0);
    for (size_t i = 0; i < order.size() && !builder.overflow; ++i) {
        const bool own = drawn[i] == &picture.strokes[order[i].index];
        point2 start = start_at(i);
        emit(&builder, start, 0, settings.blank_wait);
        emit_stroke(&builder, *drawn[i], own && order[i].reversed, settings);
        point2 end = end_at(i);
        emit(&builder, end, 0, settings.blank_wait);
        point2 next = i + 1 < order.size() ? start_at(i + 1) : first;
        emit_line(&builder, end, next, distance(end, next), settings.off_step, 0);
        frame->blanked_length += distance(end, next);
    }
    if (builder.overflow) {
        *message = "the frame would have more than 2000000 points";
        frame->points.clear();
        return false;
    }
    return true;
}

} // namespace glintraven_draw
