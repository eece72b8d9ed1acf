/*
 * Turns a stack of painted shapes into the outlines that stay in sight, by boolean operations on
 * an integer grid. A first pass computes the painted areas within the viewport; later passes
 * subtract from an area or centre line the covering areas painted after it. What is left of areas
 * of one level is merged, tidied and appended to the drawing as closed rings, and centre lines
 * follow. The passes share the list of areas, whose index is the paint order, and one running
 * count of vertices that ends the run once over the limit.
 */
#include "hidden_edges.h"

#include <clipper.hpp>

#include <algorithm>
#include <cmath>
#include <map>

namespace glintraven_draw {

namespace {
using ClipperLib::cInt;
using ClipperLib::IntPoint;
using ClipperLib::Path;
using ClipperLib::Paths;

// Clipper's range is far wider; this keeps absurd drawings' products in 64 bits.
constexpr double grid_limit = 1e15;
// Grid steps to the snap: offsets of half the snap stay whole steps.
constexpr double steps_per_snap = 8;
// Four grid steps, the distance by which covering areas are grown and by which the merged pieces
// are closed and opened again.
constexpr double half_snap = steps_per_snap / 2;

struct box {
    cInt low_x, low_y, high_x, high_y;
    // Touching counts as overlap, since the comparisons include equality. That can only add a
    // needless cover to a subtraction, not lose one.
    bool overlaps(const box &o) const {
        return low_x <= o.high_x && o.low_x <= high_x && low_y <= o.high_y && o.low_y <= high_y;
    }
};

box bounds_of(const Paths &paths) {
    // With no points the box stays inverted, high below low. Its users don't depend on it: empty
    // areas and lines are skipped, and an empty cover adds no rings.
    box b{0, 0, -1, -1};
    bool any = false;
    for (const Path &path : paths) {
        for (const IntPoint &p : path) {
            if (!any) {
                b = {p.X, p.Y, p.X, p.Y};
                any = true;
            }
            b = {std::min(b.low_x, p.X), std::min(b.low_y, p.Y), std::max(b.high_x, p.X),
                 std::max(b.high_y, p.Y)};
        }
    }
    return b;
}

size_t vertices_of(const Paths &paths) {
    size_t n = 0;
    for (const Path &path : paths) {
        n += path.size();
    }
    return n;
}

struct grid {
    double unit; // field units per grid step
    IntPoint to_grid(point2 p) const {
        auto round = [this](double v) {
            // The clamp must come before the rounding, because llround has no defined result for a
            // value that doesn't fit its return type.
            return static_cast<cInt>(std::llround(std::clamp(v / unit, -grid_limit, grid_limit)));
        };
        return {round(p.x), round(p.y)};
    }
    point2 to_field(const IntPoint &p) const {
        return {static_cast<double>(p.X) * unit, static_cast<double>(p.Y) * unit};
    }
};

// One shape's area on the grid, as Clipper gives it: outer rings and holes of
// consistent orientation, so that areas stacked under nonzero add up.
struct shape_area {
    Paths rings;
    box bounds;
    uint32_t level;
    // Whether the area hides what was painted before it. A shape of level 0 can still cover,
    // although it draws nothing itself.
    bool covers;
};

struct shape_lines {
    Paths lines;
    box bounds;
    uint32_t level;
    size_t order; // its place among all shapes
};

// Serves one run: the work count is not reset. It keeps a reference to the settings and the
// message pointer, so both must outlive it.
class edge_remover {
  public:
    // The floor of 1e-9 keeps the grid unit above zero when the snap is zero or negative, as
    // coordinates are divided by it.
    edge_remover(const hidden_edge_settings &settings, std::string *message)
        : settings_(settings),
          message_(message), grid_{std::max(settings.snap, 1e-9) / steps_per_snap} {}

    // Charge vertices here before the costly step they feed, and stop on false. The count runs on
    // over the whole run, and reaching the limit exactly is still allowed.
    bool spend(size_t vertices) {
        work_ += vertices;
        if (work_ > settings_.work_limit) {
            *message_ = "too many overlapping shapes to hide the edges under them (more than " +
                        std::to_string(settings_.work_limit) +
                        " vertices through the boolean operations); --all-outlines draws "
                        "every outline";
            return false;
        }
        return true;
    }

    Path to_grid(const std::vector<point2> &points) const {
        Path path;
        path.reserve(points.size());
        for (point2 p : points) {
            IntPoint q = grid_.to_grid(p);
            // Neighbours that round to the same grid point are dropped, so a path smaller than a
            // step shrinks to one point and the callers discard it for having fewer than two.
            if (path.empty() || !(path.back() == q)) {
                path.push_back(q);
            }
        }
        return path;
    }

    // The area a shape paints, within the viewport.
    bool area_of(const painted_shape &shape, Paths *rings) {
        Paths subject;
        for (const std::vector<point2> &points : shape.paths) {
            Path path = to_grid(points);
            if (path.size() >= 2) {
                subject.push_back(std::move(path));
            }
        }
        if (!spend(vertices_of(subject))) {
            return false;
        }
        Paths painted;
        if (shape.area) {
            painted = subject;
        } else {
            // A stroke becomes an area by widening its centre line. Miter joins keep corners sharp
            // up to a limit of 8 times the offset, beyond which Clipper squares them.
            ClipperLib::ClipperOffset widen(2.0 * 4, 0.25);
            for (Path &path : subject) {
                // A path that ends where it began is widened as a closed line, giving a ring with
                // a join at the seam; others get butt ends that stop at their last point.
                bool loop = path.size() >= 3 && path.front() == path.back();
                widen.AddPath(path, ClipperLib::jtMiter,
                              loop ? ClipperLib::etClosedLine : ClipperLib::etOpenButt);
            }
            // The offset is half the width, in grid steps: a width of 0.4 with a unit of 0.0125
            // gives 16 steps to either side.
            widen.Execute(painted, shape.width / 2 / grid_.unit);
            if (!spend(vertices_of(painted))) {
                return false;
            }
        }
        ClipperLib::Clipper clipper;
        clipper.AddPaths(painted, ClipperLib::ptSubject, true);
        clipper.AddPath(viewport(), ClipperLib::ptClip, true);
        // Even-odd applies just to filled shapes that ask for it. Widened strokes need nonzero, or
        // places where a stroke crosses itself would turn into holes.
        const ClipperLib::PolyFillType rule =
            shape.area && shape.even_odd ? ClipperLib::pftEvenOdd : ClipperLib::pftNonZero;
        clipper.Execute(ClipperLib::ctIntersection, *rings, rule, ClipperLib::pftNonZero);
        return true;
    }

    // The corners go through the same rounding as the shapes, so an edge lying on the viewport's
    // border coincides with it on the grid.
    Path viewport() const {
        IntPoint low = grid_.to_grid(settings_.clip.low), high = grid_.to_grid(settings_.clip.high);
        return {{low.X, low.Y}, {high.X, low.Y}, {high.X, high.Y}, {low.X, high.Y}};
    }

    // The opaque areas painted after shape `index` whose boxes meet `bounds`.
    void covering(size_t index, const box &bounds, Paths *clip) const {
        clip->clear();
        // The search starts above the shape itself, so it isn't hidden by its own area. The areas
        // of all shapes must be in place before the first call.
        for (size_t i = index + 1; i < areas_.size(); ++i) {
            const shape_area &above = areas_[i];
            if (above.covers && above.bounds.overlaps(bounds)) {
                clip->insert(clip->end(), above.rings.begin(), above.rings.end());
            }
        }
    }

    bool run(const std::vector<painted_shape> &shapes, drawing *out) {
        // Every shape's area (centre lines have none), in paint order.
        areas_.resize(shapes.size());
        std::vector<shape_lines> lines;
        for (size_t i = 0; i < shapes.size(); ++i) {
            const painted_shape &shape = shapes[i];
            shape_area &area = areas_[i];
            area.level = shape.level;
            area.covers = shape.covers;
            // An unfilled shape without width is a centre line. It keeps an empty entry among the
            // areas so that indices still match the paint order, but it can't cover anything.
            if (!shape.area && shape.width <= 0) {
                area.covers = false;
                shape_lines l{{}, {}, shape.level, i};
                for (const std::vector<point2> &points : shape.paths) {
                    Path path = to_grid(points);
                    if (path.size() >= 2) {
                        l.lines.push_back(std::move(path));
                    }
                }
                l.bounds = bounds_of(l.lines);
                lines.push_back(std::move(l));
                continue;
            }
            if (!area_of(shape, &area.rings)) {
                return false;
            }
            area.bounds = bounds_of(area.rings);
        }
        // What each area shows: itself less the opaque areas over it, grown by half the
        // snap so that edges that nearly meet the edge over them go too. Merged by colour.
        std::map<uint32_t, Paths> visible;
        Paths clip;
        for (size_t i = 0; i < areas_.size(); ++i) {
            const shape_area &area = areas_[i];
            // Level 0 is skipped only as something to draw; its area stays in the list and goes on
            // hiding what lies beneath.
            if (area.rings.empty() || area.level == 0) {
                continue;
            }
            covering(i, area.bounds, &clip);
            Paths shown;
            if (clip.empty()) {
                shown = area.rings;
            } else {
                // The covering vertices count twice because they pass through two operations, the
                // growing and then the subtraction.
                if (!spend(vertices_of(area.rings) + 2 * vertices_of(clip))) {
                    return false;
                }
                ClipperLib::ClipperOffset grow;
                grow.AddPaths(clip, ClipperLib::jtMiter, ClipperLib::etClosedPolygon);
                Paths grown;
                grow.Execute(grown, half_snap);
                ClipperLib::Clipper clipper;
                clipper.AddPaths(area.rings, ClipperLib::ptSubject, true);
                clipper.AddPaths(grown, ClipperLib::ptClip, true);
                clipper.Execute(ClipperLib::ctDifference, shown, ClipperLib::pftNonZero,
                                ClipperLib::pftNonZero);
            }
            Paths &merged = visible[area.level];
            merged.insert(merged.end(), shown.begin(), shown.end());
        }
        // The map is sorted, so levels are appended from the lowest up, whatever order the shapes
        // were painted in.
        for (auto &[level, pieces] : visible) {
            if (!spend(3 * vertices_of(pieces))) {
                return false;
            }
            // Closed by the snap: grown by half a step (merging what abuts), then shrunk
            // back; slivers narrower than the snap are gone after.
            Paths merged;
            {
                // The union comes first so that the offsets start from rings with consistent
                // orientation, which Clipper uses to tell outer rings from holes.
                ClipperLib::Clipper clipper;
                clipper.AddPaths(pieces, ClipperLib::ptSubject, true);
                clipper.Execute(ClipperLib::ctUnion, merged, ClipperLib::pftNonZero,
                                ClipperLib::pftNonZero);
            }
            Paths grown, closed, opened;
            ClipperLib::ClipperOffset grow;
            grow.AddPaths(merged, ClipperLib::jtMiter, ClipperLib::etClosedPolygon);
            grow.Execute(grown, half_snap);
            ClipperLib::ClipperOffset shrink;
            shrink.AddPaths(grown, ClipperLib::jtMiter, ClipperLib::etClosedPolygon);
            // Shrinking by 8 steps undoes the growth of 4 and takes 4 more, which the last offset
            // gives back. A strip 20 steps wide goes to 28, 12 and 20 again; one 6 wide goes to 14
            // and then vanishes.
            shrink.Execute(closed, -2 * half_snap);
            ClipperLib::ClipperOffset regrow;
            regrow.AddPaths(closed, ClipperLib::jtMiter, ClipperLib::etClosedPolygon);
            regrow.Execute(opened, half_snap);
            // Back within the viewport: the closing may have pushed its edge out.
            ClipperLib::Clipper within;
            within.AddPaths(opened, ClipperLib::ptSubject, true);
            within.AddPath(viewport(), ClipperLib::ptClip, true);
            Paths rings;
            within.Execute(ClipperLib::ctIntersection, rings, ClipperLib::pftNonZero,
                           ClipperLib::pftNonZero);
            // Drops vertices that lie within 4 steps of a neighbour or of the line through their
            // neighbours. A ring may collapse here, hence the size test below.
            ClipperLib::CleanPolygons(rings, half_snap);
            for (const Path &ring : rings) {
                // Rings under 64 square steps, one snap squared, are too small to draw. Holes have
                // negative area in Clipper, so the absolute value is compared.
                if (ring.size() < 3 ||
                    std::fabs(ClipperLib::Area(ring)) < steps_per_snap * steps_per_snap) {
                    continue;
                }
                std::vector<point2> points;
                for (const IntPoint &p : ring) {
                    points.push_back(grid_.to_field(p));
                }
                // Clipper leaves out the closing point, so the first one is repeated to bring the
                // outline back to its start.
                points.push_back(points.front());
                append_clipped(points, true, settings_.clip, level, out);
            }
        }
        // Centre lines where no later opaque area lies over them.
        for (const shape_lines &l : lines) {
            if (l.level == 0 || l.lines.empty()) {
                continue;
            }
            // The covers are not grown here, so a centre line is cut at their true edge on the
            // grid.
            covering(l.order, l.bounds, &clip);
            Paths shown;
            if (clip.empty()) {
                shown = l.lines;
            } else {
                if (!spend(vertices_of(l.lines) + vertices_of(clip))) {
                    return false;
                }
                ClipperLib::Clipper clipper;
                clipper.AddPaths(l.lines, ClipperLib::ptSubject, false);
                clipper.AddPaths(clip, ClipperLib::ptClip, true);
                // Clipper returns open paths only through a PolyTree, so the result goes there and
                // the open pieces are then taken out.
                ClipperLib::PolyTree tree;
                clipper.Execute(ClipperLib::ctDifference, tree, ClipperLib::pftNonZero,
                                ClipperLib::pftNonZero);
                ClipperLib::OpenPathsFromPolyTree(tree, shown);
            }
            for (const Path &path : shown) {
                std::vector<point2> points;
                for (const IntPoint &p : path) {
                    points.push_back(grid_.to_field(p));
                }
                // Tested again after the cut, because a loop that was partly hidden comes back as
                // open pieces. Equal grid points convert to equal field points, so the exact
                // comparison holds.
                const bool loop = points.size() >= 3 && points.front() == points.back();
                append_clipped(points, loop, settings_.clip, l.level, out);
            }
        }
        return true;
    }

  private:
    const hidden_edge_settings &settings_;
    std::string *message_;
    grid grid_;
    size_t work_ = 0;
    std::vector<shape_area> areas_;
};
} // namespace

// Each call starts with a fresh work count. On false the drawing may already hold outlines from
// levels finished before the limit was passed.
bool remove_hidden_edges(const std::vector<painted_shape> &shapes,
                         const hidden_edge_settings &settings, drawing *out, std::string *message) {
    edge_remover remover(settings, message);
    return remover.run(shapes, out);
}

} // namespace glintraven_draw
