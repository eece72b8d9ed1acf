/*
 * Walks a path's segments once, gathering the current subpath as one polyline in field units and
 * handing it to the clipper when the subpath ends. The shared flattener carries that polyline, the
 * closed flag and the first failure between the helpers, which return false to stop the walk.
 * Curves and arcs work out how many chords they need and charge them to the drawing's running
 * total before making points. Clipping comes last, on whole subpaths, and may split one into
 * several strokes.
 */
#include "curve_flattening.h"

#include "elliptical_arc.h"

#include <algorithm>
#include <numbers>

namespace glintraven_draw {

namespace {
// The state of one flatten_path call. It borrows the settings and the drawing, so both must
// outlive it.
struct flattener {
    const flatten_settings *settings;
    drawing *out;
    std::vector<point2> polyline; // the subpath being flattened, in the field
    bool closed = false;
    // Set by whichever helper returns false; flatten_path passes it on unchanged.
    flatten_result result = flatten_result::done;
};

// Takes `count` more chords from the drawing's allowance.
bool take_chords(flattener *f, size_t count) {
    // The inner min keeps the unsigned subtraction from wrapping when the drawing is already at or
    // over its limit. With a limit of 100 and 98 segments used, a count of 3 is refused and the
    // total stays 98.
    if (count >
        f->settings->segment_limit - std::min(f->out->segments, f->settings->segment_limit)) {
        f->result = flatten_result::too_many_segments;
        return false;
    }
    f->out->segments += count;
    return true;
}

// Skips a point equal to the last one, which keeps neighbours distinct as a stroke requires. A
// chord can therefore be charged without adding a point.
bool add_point(flattener *f, point2 p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
        f->result = flatten_result::not_finite;
        return false;
    }
    if (f->polyline.empty() || !(f->polyline.back() == p)) {
        f->polyline.push_back(p);
    }
    return true;
}

// Ends the subpath and resets the state for the next one, so calling it with nothing gathered is
// harmless. A lone point draws nothing.
void finish_subpath(flattener *f) {
    // Two points enclose no area, so a fill outline is closed here only from three up. A subpath
    // closed by its own close segment already ends at its start.
    if (f->settings->close_subpaths && f->polyline.size() >= 3 && !f->closed) {
        if (!(f->polyline.back() == f->polyline.front())) {
            f->polyline.push_back(f->polyline.front());
        }
        f->closed = true;
    }
    if (f->polyline.size() >= 2) {
        append_clipped(f->polyline, f->closed, f->settings->clip, f->settings->level, f->out);
    }
    f->polyline.clear();
    f->closed = false;
}

point2 lerp(point2 a, point2 b, double t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

// The number of chords for a polynomial curve of degree `degree` whose largest second
// difference of control points is `second_difference` (Wang's bound).
size_t chords_for(double second_difference, int degree, double flatness) {
    // For a second difference of 0.12 and a flatness of 0.001, a cubic gives sqrt(0.75 * 120) =
    // 9.49, so 10 chords; a quadratic gives sqrt(0.25 * 120) = 5.48, so 6.
    double n = std::ceil(std::sqrt(degree * (degree - 1) / 8.0 * second_difference / flatness));
    // The cap comes before the cast because converting a double too large for size_t is undefined.
    return n < 1 ? 1 : (n > 1e7 ? 10000001 : static_cast<size_t>(n));
}

// Evaluates the curve by repeated interpolation (de Casteljau) at equal steps of t. The start p0
// is not added, since the polyline already ends there.
bool flatten_cubic(flattener *f, point2 p0, point2 p1, point2 p2, point2 p3) {
    double d1 = std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y);
    double d2 = std::hypot(p1.x - 2 * p2.x + p3.x, p1.y - 2 * p2.y + p3.y);
    // A NaN would pass both comparisons in chords_for and reach its cast, so it has to stop here.
    if (!std::isfinite(d1) || !std::isfinite(d2)) {
        f->result = flatten_result::not_finite;
        return false;
    }
    size_t n = chords_for(std::max(d1, d2), 3, f->settings->flatness);
    if (!take_chords(f, n)) {
        return false;
    }
    for (size_t i = 1; i <= n; ++i) {
        double t = static_cast<double>(i) / static_cast<double>(n);
        point2 a = lerp(p0, p1, t), b = lerp(p1, p2, t), c = lerp(p2, p3, t);
        point2 ab = lerp(a, b, t), bc = lerp(b, c, t);
        // The last point is p3 itself, not a rounded evaluation, so the next segment joins
        // exactly.
        if (!add_point(f, i == n ? p3 : lerp(ab, bc, t))) {
            return false;
        }
    }
    return true;
}

bool flatten_quadratic(flattener *f, point2 p0, point2 p1, point2 p2) {
    double d = std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y);
    if (!std::isfinite(d)) {
        f->result = flatten_result::not_finite;
        return false;
    }
    size_t n = chords_for(d, 2, f->settings->flatness);
    if (!take_chords(f, n)) {
        return false;
    }
    for (size_t i = 1; i <= n; ++i) {
        double t = static_cast<double>(i) / static_cast<double>(n);
        if (!add_point(f, i == n ? p2 : lerp(lerp(p0, p1, t), lerp(p1, p2, t), t))) {
            return false;
        }
    }
    return true;
}

// An arc is flattened in user units at angle steps whose chords stay within the flatness
// once the map has stretched the ellipse by at most its largest factor.
bool flatten_arc(flattener *f, point2 from_user, const path_segment &segment) {
    const affine_map &map = f->settings->map;
    arc_centre_form arc;
    switch (arc_to_centre_form(from_user, segment.end, segment.rx, segment.ry, segment.rotation,
                               segment.large_arc, segment.sweep, &arc)) {
    case arc_form::nothing:
        return true;
    case arc_form::line:
        return take_chords(f, 1) && add_point(f, apply(map, segment.end));
    case arc_form::arc:
        break;
    }
    double radius = std::max(arc.rx, arc.ry) * largest_stretch(map);
    double flatness = f->settings->flatness;
    // A chord spanning angle s strays r * (1 - cos(s / 2)) from a circle of radius r; this solves
    // for s. With r = 0.5 and a flatness of 0.001, s is about 0.1265, so a half turn takes 25
    // chords.
    double step = radius <= flatness ? std::numbers::pi / 2 : 2 * std::acos(1 - flatness / radius);
    // Even a tiny arc gets at least four chords per quarter turn.
    step = std::min(step, std::numbers::pi / 8);
    double chords = std::ceil(std::fabs(arc.sweep_angle) / step);
    // A huge radius can round the step to 0 and make the quotient infinite.
    if (!std::isfinite(chords)) {
        f->result = flatten_result::not_finite;
        return false;
    }
    size_t n = chords < 1 ? 1 : (chords > 1e7 ? 10000001 : static_cast<size_t>(chords));
    if (!take_chords(f, n)) {
        return false;
    }
    for (size_t i = 1; i <= n; ++i) {
        double theta =
            arc.start_angle + arc.sweep_angle * static_cast<double>(i) / static_cast<double>(n);
        if (!add_point(f, apply(map, i == n ? segment.end : arc_point(arc, theta)))) {
            return false;
        }
    }
    return true;
}
} // namespace

// On failure the strokes of subpaths finished earlier stay in *out, as do the chords charged.
flatten_result flatten_path(const std::vector<path_segment> &segments,
                            const flatten_settings &settings, drawing *out) {
    flattener f{&settings, out, {}, false, flatten_result::done};
    const affine_map &map = settings.map;
    // Kept unmapped because flatten_arc solves for the centre in user units; the other segments
    // map it when they use it.
    point2 current;       // user units
    point2 subpath_start; // user units
    bool open = false;    // a subpath has its first point
    for (const path_segment &segment : segments) {
        if (segment.op == path_op::move) {
            finish_subpath(&f);
            current = subpath_start = segment.end;
            // The point is only added once a drawing segment follows, so repeated or trailing
            // moves leave nothing behind.
            open = false;
            continue;
        }
        if (!open) {
            // A subpath starts at the last moveto, or where the last one was closed.
            finish_subpath(&f);
            if (!add_point(&f, apply(map, current))) {
                return f.result;
            }
            open = true;
        }
        bool fine = true;
        switch (segment.op) {
        case path_op::move:
            break;
        case path_op::line:
            fine = take_chords(&f, 1) && add_point(&f, apply(map, segment.end));
            break;
        case path_op::cubic:
            fine = flatten_cubic(&f, apply(map, current), apply(map, segment.control1),
                                 apply(map, segment.control2), apply(map, segment.end));
            break;
        case path_op::quadratic:
            fine = flatten_quadratic(&f, apply(map, current), apply(map, segment.control1),
                                     apply(map, segment.end));
            break;
        case path_op::arc:
            fine = flatten_arc(&f, current, segment);
            break;
        case path_op::close:
            fine = take_chords(&f, 1) && add_point(&f, apply(map, subpath_start));
            f.closed = true;
            finish_subpath(&f);
            open = false;
            break;
        }
        if (!fine) {
            return f.result;
        }
        // This holds for close too: its end is where a following subpath without a move begins.
        current = segment.end;
    }
    finish_subpath(&f);
    return flatten_result::done;
}

namespace {
// Liang and Barsky's clip of the segment a-b to the box: false when nothing is inside,
// else *t0 and *t1 bound the part inside.
bool clip_segment(point2 a, point2 b, const clip_box &clip, double *t0, double *t1) {
    double dx = b.x - a.x, dy = b.y - a.y;
    double p[4] = {-dx, dx, -dy, dy};
    // A hair of slack: an outline along the viewport's edge must not be lost to rounding.
    constexpr double slack = 1e-9;
    double q[4] = {a.x - clip.low.x + slack, clip.high.x - a.x + slack, a.y - clip.low.y + slack,
                   clip.high.y - a.y + slack};
    *t0 = 0;
    *t1 = 1;
    // Each pass handles one edge as p * t <= q. A negative p means the segment enters across that
    // edge and raises t0; a positive p means it leaves and lowers t1. From x = -0.5 to 0.5 in a
    // 0..1 box, the left edge gives t0 = -0.5 / -1 = 0.5.
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            // Parallel to this edge: either wholly outside it or not limited by it.
            if (q[i] < 0) {
                return false;
            }
            continue;
        }
        double r = q[i] / p[i];
        if (p[i] < 0) {
            *t0 = std::max(*t0, r);
        } else {
            *t1 = std::min(*t1, r);
        }
    }
    return *t0 <= *t1;
}

// Moves the piece out if it has a line to draw, then empties it for reuse. Its level survives, so
// append_clipped sets that once.
void keep_stroke(stroke *piece, drawing *out) {
    if (piece->points.size() >= 2) {
        out->strokes.push_back(std::move(*piece));
    }
    piece->points.clear();
    piece->closed = false;
}
} // namespace

void append_clipped(const std::vector<point2> &polyline, bool closed, const clip_box &clip,
                    uint32_t level, drawing *out) {
    stroke piece;
    piece.level = level;
    // Set once anything is clipped away; the result can then no longer be a closed outline.
    bool cut = false;
    for (size_t i = 1; i < polyline.size(); ++i) {
        point2 a = polyline[i - 1], b = polyline[i];
        double t0, t1;
        if (!clip_segment(a, b, clip, &t0, &t1)) {
            cut = true;
            keep_stroke(&piece, out);
            continue;
        }
        // Within the box exactly, whatever the slack let through.
        auto inside = [&clip](point2 p) {
            return point2{std::clamp(p.x, clip.low.x, clip.high.x),
                          std::clamp(p.y, clip.low.y, clip.high.y)};
        };
        point2 from = inside(t0 > 0 ? lerp(a, b, t0) : a);
        point2 to = inside(t1 < 1 ? lerp(a, b, t1) : b);
        if (t0 > 0) {
            cut = true;
            keep_stroke(&piece, out);
        }
        // While the line stays inside, this is the previous segment's end and is not repeated.
        if (piece.points.empty() || !(piece.points.back() == from)) {
            piece.points.push_back(from);
        }
        if (!(piece.points.back() == to)) {
            piece.points.push_back(to);
        }
        if (t1 < 1) {
            cut = true;
            keep_stroke(&piece, out);
        }
    }
    // A closed outline that was cut yields open pieces, and the ones meeting at its start point
    // are not joined.
    piece.closed = closed && !cut;
    keep_stroke(&piece, out);
}

} // namespace glintraven_draw
