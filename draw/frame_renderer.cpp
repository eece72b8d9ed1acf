#include "frame_renderer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace {
point2 start_of(const drawing &picture, stroke_visit visit) {
    const std::vector<point2> &points = picture.strokes[visit.index].points;
    return visit.reversed ? points.back() : points.front();
}

point2 end_of(const drawing &picture, stroke_visit visit) {
    const std::vector<point2> &points = picture.strokes[visit.index].points;
    return visit.reversed ? points.front() : points.back();
}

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

// Points from a (excluded) to b (included), no step longer than `step`.
void emit_line(frame_builder *builder, point2 a, point2 b, double step, uint32_t level) {
    double length = distance(a, b);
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

void emit_stroke(frame_builder *builder, const stroke &s, bool reversed,
                 const render_settings &settings) {
    std::vector<point2> points = s.points;
    if (reversed) {
        std::reverse(points.begin(), points.end());
    }
    const size_t n = points.size();
    emit(builder, points[0], s.level, 1 + settings.start_dwell);
    for (size_t i = 1; i < n && !builder->overflow; ++i) {
        emit_line(builder, points[i - 1], points[i], settings.on_step, s.level);
        builder->frame->lit_length += distance(points[i - 1], points[i]);
        bool interior = i + 1 < n;
        if (interior &&
            turn_degrees(points[i - 1], points[i], points[i + 1]) > settings.corner_angle) {
            emit(builder, points[i], s.level, settings.corner_dwell);
        }
    }
    emit(builder, points[n - 1], s.level, settings.end_dwell);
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
    // A grid of the stroke ends over the drawing's box, searched ring by ring outwards.
    point2 low = picture.strokes[0].points[0], high = low;
    for (const stroke &s : picture.strokes) {
        for (point2 p : {s.points.front(), s.points.back()}) {
            low = {std::min(low.x, p.x), std::min(low.y, p.y)};
            high = {std::max(high.x, p.x), std::max(high.y, p.y)};
        }
    }
    const size_t side = std::max<size_t>(1, static_cast<size_t>(std::sqrt(count / 2.0)));
    const double cell_w = std::max(1e-12, (high.x - low.x) / static_cast<double>(side));
    const double cell_h = std::max(1e-12, (high.y - low.y) / static_cast<double>(side));
    auto cell_of = [&](point2 p, size_t *cx, size_t *cy) {
        *cx = std::min(side - 1, static_cast<size_t>(std::max(0.0, (p.x - low.x) / cell_w)));
        *cy = std::min(side - 1, static_cast<size_t>(std::max(0.0, (p.y - low.y) / cell_h)));
    };
    // Each cell lists ends as 2 * stroke + (1 for the last point).
    std::vector<std::vector<size_t>> cells(side * side);
    for (size_t i = 0; i < count; ++i) {
        size_t cx, cy;
        cell_of(picture.strokes[i].points.front(), &cx, &cy);
        cells[cy * side + cx].push_back(2 * i);
        cell_of(picture.strokes[i].points.back(), &cx, &cy);
        cells[cy * side + cx].push_back(2 * i + 1);
    }
    std::vector<bool> used(count, false);
    auto take = [&](stroke_visit visit) {
        used[visit.index] = true;
        order.push_back(visit);
    };
    take({0, false});
    const double cell_min = std::min(cell_w, cell_h);
    while (order.size() < count) {
        point2 at = end_of(picture, order.back());
        size_t cx, cy;
        cell_of(at, &cx, &cy);
        double best = std::numeric_limits<double>::infinity();
        stroke_visit chosen{0, false};
        for (size_t ring = 0; ring <= side; ++ring) {
            // Everything in rings beyond this one is at least (ring) cells away.
            if (ring > 0 && best <= (static_cast<double>(ring) - 1) * cell_min) {
                break;
            }
            size_t x0 = cx >= ring ? cx - ring : 0, x1 = std::min(side - 1, cx + ring);
            size_t y0 = cy >= ring ? cy - ring : 0, y1 = std::min(side - 1, cy + ring);
            for (size_t y = y0; y <= y1; ++y) {
                for (size_t x = x0; x <= x1; ++x) {
                    bool on_ring =
                        x + ring == cx || x == cx + ring || y + ring == cy || y == cy + ring;
                    if (!on_ring) {
                        continue;
                    }
                    for (size_t end : cells[y * side + x]) {
                        size_t index = end / 2;
                        if (used[index]) {
                            continue;
                        }
                        const std::vector<point2> &points = picture.strokes[index].points;
                        point2 p = (end & 1) != 0 ? points.back() : points.front();
                        double d = distance(at, p);
                        if (d < best || (d == best && index < chosen.index)) {
                            best = d;
                            chosen = {index, (end & 1) != 0};
                        }
                    }
                }
            }
        }
        take(chosen);
    }
    return order;
}

bool render_frame(const drawing &picture, const render_settings &settings, rendered_frame *frame,
                  std::string *message) {
    *frame = {};
    if (picture.strokes.empty()) {
        return true;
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
    frame_builder builder{frame};
    const std::vector<stroke_visit> &order = frame->order;
    point2 first = start_of(picture, order[0]);
    for (size_t i = 0; i < order.size() && !builder.overflow; ++i) {
        point2 start = start_of(picture, order[i]);
        emit(&builder, start, 0, settings.blank_wait);
        emit_stroke(&builder, picture.strokes[order[i].index], order[i].reversed, settings);
        point2 end = end_of(picture, order[i]);
        emit(&builder, end, 0, settings.blank_wait);
        point2 next = i + 1 < order.size() ? start_of(picture, order[i + 1]) : first;
        emit_line(&builder, end, next, settings.off_step, 0);
        frame->blanked_length += distance(end, next);
    }
    if (builder.overflow) {
        *message = "the frame would have more than 2000000 points";
        frame->points.clear();
        return false;
    }
    return true;
}
