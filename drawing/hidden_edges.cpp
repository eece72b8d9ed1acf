/*
 * Works out which outlines and centre lines of a stack of painted shapes stay visible, using
 * Clipper's polygon operations on an integer grid. run goes from the top shape down: each shape is
 * cut by the opaque areas already collected in the tiles, and only then adds its own area to them.
 * Visible areas are gathered by level, then merged, tidied and written as closed outlines; centre
 * lines follow in paint order. Before the boolean operations, spend_operation checks the estimated
 * crossings and charges the vertices to a budget shared by the whole run, and a refusal ends the
 * run with a message.
 */
#include "hidden_edges.h"

#include <clipper.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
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
// Four grid steps: the distance by which covers and merged areas are grown.
constexpr double half_snap = steps_per_snap / 2;
// Tiles across and up the viewport for the covers, at most.
constexpr size_t max_tiles = 16;
// Twice grid_limit, so the outer tiles contain any coordinate that to_grid can return.
constexpr cInt grid_reach = static_cast<cInt>(2e15);
// The most pairs of edges estimated to meet in one operation, and the most grid cells
// walked to estimate them.
constexpr double crossing_limit = 4e6;
constexpr size_t crossing_visit_limit = 16000000;

struct box {
    // bounds_of returns this default when there are no points, so callers that join two boxes must
    // leave an empty one out, or it would pull the result towards the origin.
    cInt low_x = 0, low_y = 0, high_x = -1, high_y = -1; // empty while low > high
};

box bounds_of(const Paths &paths) {
    box b;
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
            // Clamped before rounding, since llround has no defined result for values beyond its
            // range. With a unit of 0.001, 0.0123 becomes 12 steps.
            return static_cast<cInt>(std::llround(std::clamp(v / unit, -grid_limit, grid_limit)));
        };
        return {round(p.x), round(p.y)};
    }
    point2 to_field(const IntPoint &p) const {
        return {static_cast<double>(p.X) * unit, static_cast<double>(p.Y) * unit};
    }
};

Path ring_on(const grid &g, const std::vector<point2> &points) {
    Path path;
    path.reserve(points.size());
    for (point2 p : points) {
        IntPoint q = g.to_grid(p);
        // Neighbouring points that round to the same grid point become one. The closing point of a
        // loop is kept, as it follows a different point, so front() == back() still marks a closed
        // line. A path that collapses altogether has size 1, which callers drop.
        if (path.empty() || !(path.back() == q)) {
            path.push_back(q);
        }
    }
    return path;
}

// The pieces of the open paths `lines` that `operation` leaves against the rings `rings`
// (nonzero): inside them for an intersection, outside for a difference.
Paths open_paths_against(const Paths &lines, const Paths &rings, ClipperLib::ClipType operation) {
    ClipperLib::Clipper clipper;
    clipper.AddPaths(lines, ClipperLib::ptSubject, false);
    clipper.AddPaths(rings, ClipperLib::ptClip, true);
    // Clipper hands back open paths only through a PolyTree, not through plain Paths.
    ClipperLib::PolyTree tree;
    clipper.Execute(operation, tree, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    Paths pieces;
    ClipperLib::OpenPathsFromPolyTree(tree, pieces);
    return pieces;
}

// The pieces of the open paths `lines` inside the ring `region`.
Paths lines_inside(const Paths &lines, const Path &region) {
    return open_paths_against(lines, Paths{region}, ClipperLib::ctIntersection);
}

// The pieces of `lines` inside every ring of `regions`. A closed line (its ends one
// point) that is cut keeps one piece through its start, not two that meet there.
Paths cut_lines(const Paths &lines, const std::vector<Path> &regions) {
    Paths open, result;
    for (const Path &line : lines) {
        // Open lines are collected and cut together at the end; closed ones are cut one at a time,
        // so that the pieces meeting at a line's start are known to be its own. The result
        // therefore lists closed lines before open ones, whatever order they came in.
        if (line.size() < 3 || !(line.front() == line.back())) {
            open.push_back(line);
            continue;
        }
        Paths pieces{line};
        for (const Path &region : regions) {
            pieces = lines_inside(pieces, region);
        }
        const IntPoint start = line.front();
        std::vector<size_t> at_start;
        for (size_t i = 0; i < pieces.size(); ++i) {
            // A piece that is still closed was not cut and needs no joining.
            if (!(pieces[i].front() == pieces[i].back()) &&
                (pieces[i].front() == start || pieces[i].back() == start)) {
                at_start.push_back(i);
            }
        }
        // Take the loop A B C D A with only A and D inside the region: the pieces are A x and y D
        // A. The first is turned to x A, the second to A D y, and the join gives x A D y.
        if (at_start.size() == 2) {
            Path &into = pieces[at_start[0]];
            Path &from = pieces[at_start[1]];
            if (into.front() == start) {
                std::reverse(into.begin(), into.end());
            }
            if (from.back() == start) {
                std::reverse(from.begin(), from.end());
            }
            // Skips the first point of the second piece, which is the start that the first piece
            // already ends on.
            into.insert(into.end(), from.begin() + 1, from.end());
            pieces.erase(pieces.begin() + static_cast<ptrdiff_t>(at_start[1]));
        }
        result.insert(result.end(), pieces.begin(), pieces.end());
    }
    if (!open.empty()) {
        for (const Path &region : regions) {
            open = lines_inside(open, region);
        }
        result.insert(result.end(), open.begin(), open.end());
    }
    return result;
}

class edge_remover {
  public:
    // One grid step is an eighth of the snap: a snap of 0.008 gives a unit of 0.001. The floor of
    // 1e-9 keeps the unit above zero when the snap is zero, as every conversion divides by it.
    edge_remover(const hidden_edge_settings &settings, std::string *message)
        : settings_(settings),
          message_(message), grid_{std::max(settings.snap, 1e-9) / steps_per_snap} {}

    // The total only grows, so once the limit is passed each later call fails too. Callers must
    // stop at the first false, whose reason is already in the message.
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

    Path to_grid(const std::vector<point2> &points) const { return ring_on(grid_, points); }

    std::vector<Path> regions_of(const painted_shape &shape) const {
        std::vector<Path> regions;
        for (const std::vector<point2> &ring : shape.clips) {
            regions.push_back(to_grid(ring));
        }
        return regions;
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
        // Charged against nothing else: what counts here is how often the shape's own edges cross
        // each other.
        if (!spend_operation(subject, {})) {
            return false;
        }
        Paths painted;
        if (shape.area) {
            painted = subject;
        } else {
            ClipperLib::ClipperOffset widen(2.0 * 4, 0.25);
            for (Path &path : subject) {
                // A loop is widened along its closing edge too, with no ends; an open path gets
                // flat ends that stop at its end points.
                bool loop = path.size() >= 3 && path.front() == path.back();
                widen.AddPath(path, ClipperLib::jtMiter,
                              loop ? ClipperLib::etClosedLine : ClipperLib::etOpenButt);
            }
            // Half the width goes to each side, converted to grid steps: a width of 0.01 at a unit
            // of 0.001 is 5 steps. The widened outline can have more vertices than the path, so it
            // is charged again below.
            widen.Execute(painted, shape.width / 2 / grid_.unit);
            if (!spend(vertices_of(painted))) {
                return false;
            }
        }
        ClipperLib::Clipper clipper;
        clipper.AddPaths(painted, ClipperLib::ptSubject, true);
        clipper.AddPath(viewport(), ClipperLib::ptClip, true);
        // The shape's own fill rule matters only in this operation. The rings that come out
        // describe the same area under the nonzero rule, which the later steps rely on. A widened
        // line is nonzero in any case, as its outline may overlap itself.
        const ClipperLib::PolyFillType rule =
            shape.area && shape.even_odd ? ClipperLib::pftEvenOdd : ClipperLib::pftNonZero;
        clipper.Execute(ClipperLib::ctIntersection, *rings, rule, ClipperLib::pftNonZero);
        // Then within each region it is cut to, as within the viewport.
        for (const Path &region : regions_of(shape)) {
            // Charged per region with the rings as the previous region left them, since each cut
            // works on the last one's result.
            if (!spend_operation(*rings, {region})) {
                return false;
            }
            ClipperLib::Clipper within;
            within.AddPaths(*rings, ClipperLib::ptSubject, true);
            within.AddPath(region, ClipperLib::ptClip, true);
            Paths cut;
            within.Execute(ClipperLib::ctIntersection, cut, ClipperLib::pftNonZero,
                           ClipperLib::pftNonZero);
            *rings = std::move(cut);
        }
        return true;
    }

    Path viewport() const {
        IntPoint low = grid_.to_grid(settings_.clip.low), high = grid_.to_grid(settings_.clip.high);
        return {{low.X, low.Y}, {high.X, low.Y}, {high.X, high.Y}, {low.X, high.Y}};
    }

    // Whether the edges of `a` and `b` together cross few enough times for one operation,
    // whose time grows with the crossings: estimated on a grid of about one cell an
    // edge, as the pairs of edges that meet in a cell.
    bool crossings_bounded(const Paths &a, const Paths &b) {
        // Each vertex stands for one edge, as every path is walked as a ring below. For an open
        // path this adds an edge from its end back to its start, which can only raise the
        // estimate.
        const size_t edges = vertices_of(a) + vertices_of(b);
        if (edges < 2) {
            return true;
        }
        box all = bounds_of(a);
        const box other = bounds_of(b);
        // An empty set is left out of the joint box, because its default box lies at the origin
        // and would stretch the cells.
        if (vertices_of(a) == 0) {
            all = other;
        } else if (vertices_of(b) != 0) {
            all = {std::min(all.low_x, other.low_x), std::min(all.low_y, other.low_y),
                   std::max(all.high_x, other.high_x), std::max(all.high_y, other.high_y)};
        }
        // About as many cells as edges: 10000 edges give a grid of 100 by 100. The cap of 2048
        // bounds the memory for the counts.
        const cInt side = std::clamp<cInt>(
            static_cast<cInt>(std::ceil(std::sqrt(static_cast<double>(edges)))), 1, 2048);
        // The added 1 keeps the cell size above zero when all points share one x or y.
        const double cell_w =
            static_cast<double>(all.high_x - all.low_x + 1) / static_cast<double>(side);
        const double cell_h =
            static_cast<double>(all.high_y - all.low_y + 1) / static_cast<double>(side);
        std::vector<uint32_t> counts(static_cast<size_t>(side * side), 0);
        size_t visits = 0;
        auto cell_of = [&](double x, double y) {
            cInt cx = std::clamp<cInt>(
                static_cast<cInt>((x - static_cast<double>(all.low_x)) / cell_w), 0, side - 1);
            cInt cy = std::clamp<cInt>(
                static_cast<cInt>((y - static_cast<double>(all.low_y)) / cell_h), 0, side - 1);
            return static_cast<size_t>(cy * side + cx);
        };
        for (const Paths *set : {&a, &b}) {
            for (const Path &path : *set) {
                for (size_t i = 0; i < path.size(); ++i) {
                    const IntPoint &p = path[i], &q = path[(i + 1) % path.size()];
                    const double dx = static_cast<double>(q.X - p.X),
                                 dy = static_cast<double>(q.Y - p.Y);
                    // Samples lie at most half a cell apart in either direction: an edge 3 cells
                    // wide and 1 high takes 7 steps.
                    const size_t steps =
                        1 + static_cast<size_t>(
                                2 * std::max(std::fabs(dx) / cell_w, std::fabs(dy) / cell_h));
                    visits += steps;
                    // Tested before the edge is walked, so the estimate itself stays bounded even
                    // for many long edges. Giving up counts as too many crossings.
                    if (visits > crossing_visit_limit) {
                        return false;
                    }
                    size_t last = counts.size();
                    for (size_t k = 0; k <= steps; ++k) {
                        const double t = static_cast<double>(k) / static_cast<double>(steps);
                        const size_t cell = cell_of(static_cast<double>(p.X) + dx * t,
                                                    static_cast<double>(p.Y) + dy * t);
                        // Successive samples in one cell count the edge once there. The initial
                        // value, one past the last cell, matches none, so the first sample is
                        // counted.
                        if (cell != last) {
                            ++counts[cell];
                            last = cell;
                        }
                    }
                }
            }
        }
        double pairs = 0;
        for (uint32_t c : counts) {
            // A cell met by c edges holds c(c - 1)/2 pairs: 3 edges give 3 pairs, 100 give 4950.
            // The sum is kept in a double, so crowded cells cannot overflow it. As a scale for the
            // limit, 2829 edges in a single cell make 4000206 pairs and are refused.
            pairs += static_cast<double>(c) * (static_cast<double>(c) - 1) / 2;
        }
        return pairs <= crossing_limit;
    }

    // Spends the work of one operation on `a` and `b`: their vertices against the
    // drawing's limit, their crossings against one operation's.
    bool spend_operation(const Paths &a, const Paths &b) {
        // The crossings come first: a refusal here leaves the budget untouched and gives its own
        // message, not the one about the work limit.
        if (!crossings_bounded(a, b)) {
            *message_ = "shapes whose edges cross too often to hide the edges under them; "
                        "--all-outlines draws every outline";
            return false;
        }
        return spend(vertices_of(a) + vertices_of(b));
    }

    // As many tiles as the covering shapes warrant: one for a few, up to 16 x 16.
    void make_tiles(size_t covering) {
        // The side is a quarter of the square root, rounded: up to 35 covers share one tile, 36
        // give 2 by 2, 1024 give 8 by 8, and from 3844 on it is 16 by 16.
        tile_count_ = std::clamp<size_t>(
            static_cast<size_t>(std::lround(std::sqrt(static_cast<double>(covering)) / 4)), 1,
            max_tiles);
        const size_t tile_count = tile_count_;
        const IntPoint low = grid_.to_grid(settings_.clip.low);
        const IntPoint high = grid_.to_grid(settings_.clip.high);
        tiles_.assign(tile_count * tile_count, {});
        for (size_t ty = 0; ty < tile_count; ++ty) {
            for (size_t tx = 0; tx < tile_count; ++tx) {
                tile &t = tiles_[ty * tile_count + tx];
                // Neighbouring tiles compute their common border from the same k and so get the
                // same value, with no gap from the integer division. From 0 to 1000 in 3 tiles the
                // inner borders are 333 and 666.
                auto at = [tile_count](cInt from, cInt to, size_t k) {
                    return from +
                           (to - from) * static_cast<cInt>(k) / static_cast<cInt>(tile_count);
                };
                // The outer tiles reach to the grid's ends: the areas are within the
                // viewport, less what rounding moves.
                t.area = {tx == 0 ? -grid_reach : at(low.X, high.X, tx),
                          ty == 0 ? -grid_reach : at(low.Y, high.Y, ty),
                          tx + 1 == tile_count ? grid_reach : at(low.X, high.X, tx + 1),
                          ty + 1 == tile_count ? grid_reach : at(low.Y, high.Y, ty + 1)};
            }
        }
    }

    static bool overlaps(const box &a, const box &b) {
        // Boxes that only touch count as overlapping, so a shape on a border between tiles is
        // handled with both.
        return a.low_x <= b.high_x && b.low_x <= a.high_x && a.low_y <= b.high_y &&
               b.low_y <= a.high_y;
    }

    static box widened(box b) {
        // Covers grown by 4 steps can reach twice as far at a mitred corner, ClipperOffset's
        // default limit being 2. With one step to spare this makes 9, so a cover just outside the
        // shape's box is still found.
        const cInt reach = static_cast<cInt>(2 * half_snap) + 1;
        return {b.low_x - reach, b.low_y - reach, b.high_x + reach, b.high_y + reach};
    }

    // The covers of the tiles that `bounds` meets.
    Paths covers_near(const box &bounds) const {
        Paths near;
        const box reach = widened(bounds);
        for (const tile &t : tiles_) {
            if (!t.covered.empty() && overlaps(t.area, reach)) {
                // A cover spanning several tiles arrives as separate parts that abut at the tile
                // borders; users must fill them together with the nonzero rule.
                near.insert(near.end(), t.covered.begin(), t.covered.end());
            }
        }
        return near;
    }

    bool add_cover(const Paths &rings, const box &bounds) {
        for (tile &t : tiles_) {
            if (!overlaps(t.area, bounds)) {
                continue;
            }
            // Charged for each tile the shape meets, with what that tile already holds, so a large
            // shape costs more than a small one.
            if (!spend_operation(rings, t.covered)) {
                return false;
            }
            ClipperLib::Clipper unite;
            unite.AddPaths(t.covered, ClipperLib::ptSubject, true);
            unite.AddPaths(rings, ClipperLib::ptSubject, true);
            Paths united;
            unite.Execute(ClipperLib::ctUnion, united, ClipperLib::pftNonZero,
                          ClipperLib::pftNonZero);
            // The union is cut back to the tile, so that a large shape does not put its whole
            // outline into each tile it meets.
            ClipperLib::Clipper within;
            within.AddPaths(united, ClipperLib::ptSubject, true);
            within.AddPath({{t.area.low_x, t.area.low_y},
                            {t.area.high_x, t.area.low_y},
                            {t.area.high_x, t.area.high_y},
                            {t.area.low_x, t.area.high_y}},
                           ClipperLib::ptClip, true);
            t.covered.clear();
            within.Execute(ClipperLib::ctIntersection, t.covered, ClipperLib::pftNonZero,
                           ClipperLib::pftNonZero);
        }
        return true;
    }

    void emit_lines(const Paths &paths, uint32_t level, drawing *out) const {
        for (const Path &path : paths) {
            std::vector<point2> points;
            for (const IntPoint &p : path) {
                points.push_back(grid_.to_field(p));
            }
            // The repeated first point is the only mark of a loop, so rings must be closed before
            // they are passed in.
            const bool loop = points.size() >= 3 && points.front() == points.back();
            append_clipped(points, loop, settings_.clip, level, out);
        }
    }

    bool run(const std::vector<painted_shape> &shapes, drawing *out) {
        // From the top down: what each shape shows is itself less the opaque areas painted
        // after it (their union so far, grown by half the snap so that edges that nearly
        // meet the edge over them go too).
        std::map<uint32_t, Paths> visible;
        // Centre lines shown, in the field: the pieces left, or the shape's own paths.
        struct shown_lines {
            uint32_t level;
            std::vector<std::vector<point2>> pieces;
            // Points into the caller's shapes, which therefore must stay unchanged until the lines
            // are written at the end. Null when `pieces` holds the line.
            const std::vector<std::vector<point2>> *whole;
        };
        std::vector<shown_lines> lines;
        // What covers is kept in tiles of the viewport, each the union of the opaque areas
        // painted so far (from the top) within the tile, so that each operation works on
        // the covers near the shape only.
        size_t covering = 0;
        for (const painted_shape &shape : shapes) {
            covering += shape.covers && (shape.area || shape.width > 0) ? 1 : 0;
        }
        make_tiles(covering);
        for (size_t i = shapes.size(); i-- > 0;) {
            const painted_shape &shape = shapes[i];
            // A shape with neither area nor width is a bare centre line. It can be hidden but
            // never hides anything, whatever its `covers` says, so it is left out of the count
            // above as well.
            if (!shape.area && shape.width <= 0) {
                if (shape.level == 0 || shape.paths.empty()) {
                    continue;
                }
                Paths paths;
                for (const std::vector<point2> &points : shape.paths) {
                    Path path = to_grid(points);
                    if (path.size() >= 2) {
                        paths.push_back(std::move(path));
                    }
                }
                const bool cut = !shape.clips.empty();
                if (cut) {
                    // Within the regions it is cut to first, whatever covers it.
                    const std::vector<Path> regions = regions_of(shape);
                    for (const Path &region : regions) {
                        // The charge is for the uncut paths against each region in turn, all of it
                        // made before cut_lines starts clipping.
                        if (!spend_operation(paths, {region})) {
                            return false;
                        }
                    }
                    paths = cut_lines(paths, regions);
                    if (paths.empty()) {
                        continue;
                    }
                }
                const box reach = bounds_of(paths);
                const Paths covered = covers_near(reach);
                // Where nothing covers it, a centre line is drawn as it is.
                if (covered.empty() && !cut) {
                    // Keeps the shape's own points instead of copies rounded to the grid.
                    lines.push_back({shape.level, {}, &shape.paths});
                    continue;
                }
                Paths shown;
                if (covered.empty()) {
                    shown = std::move(paths);
                } else {
                    if (!spend_operation(paths, covered)) {
                        return false;
                    }
                    // The covers are used as they are here, not grown as for areas below, so a
                    // line stops at the cover's edge itself.
                    shown = open_paths_against(paths, covered, ClipperLib::ctDifference);
                }
                std::vector<std::vector<point2>> pieces;
                for (const Path &path : shown) {
                    std::vector<point2> points;
                    for (const IntPoint &p : path) {
                        points.push_back(grid_.to_field(p));
                    }
                    pieces.push_back(std::move(points));
                }
                lines.push_back({shape.level, std::move(pieces), nullptr});
                continue;
            }
            Paths rings;
            if (!area_of(shape, &rings)) {
                return false;
            }
            if (rings.empty()) {
                continue;
            }
            const box bounds = bounds_of(rings);
            // A shape of level 0 shows no outline of its own, but still goes on to add_cover and
            // hides what lies under it.
            if (shape.level != 0) {
                Paths shown;
                const Paths covered = covers_near(bounds);
                if (covered.empty()) {
                    shown = rings;
                } else {
                    // The second charge is for growing the covers, which walks their vertices once
                    // more.
                    if (!spend_operation(rings, covered) || !spend(vertices_of(covered))) {
                        return false;
                    }
                    Paths grown;
                    ClipperLib::ClipperOffset grow;
                    grow.AddPaths(covered, ClipperLib::jtMiter, ClipperLib::etClosedPolygon);
                    // A shape reaching 3 steps past the cover over it shows nothing there, as the
                    // grown cover reaches 4. At 5 steps a strip one step wide is left, which the
                    // tidying below removes unless it joins a wider area.
                    grow.Execute(grown, half_snap);
                    ClipperLib::Clipper clipper;
                    clipper.AddPaths(rings, ClipperLib::ptSubject, true);
                    clipper.AddPaths(grown, ClipperLib::ptClip, true);
                    clipper.Execute(ClipperLib::ctDifference, shown, ClipperLib::pftNonZero,
                                    ClipperLib::pftNonZero);
                }
                Paths &merged = visible[shape.level];
                merged.insert(merged.end(), shown.begin(), shown.end());
            }
            // Must come after the shape's own outline is taken, or the shape would hide itself.
            if (shape.covers && !add_cover(rings, bounds)) {
                return false;
            }
        }
        // The map is ordered, so outlines come out by rising level, not in paint order. Shapes of
        // one level that touch share a single outline; those of different levels keep theirs.
        for (auto &[level, pieces] : visible) {
            if (!spend_operation(pieces, {}) || !spend(2 * vertices_of(pieces))) {
                return false;
            }
            // Merged, then closed by the snap: grown by half a step (merging what abuts),
            // shrunk by a whole one and grown back; slivers narrower than the snap go.
            Paths merged;
            {
                ClipperLib::Clipper clipper;
                clipper.AddPaths(pieces, ClipperLib::ptSubject, true);
                clipper.Execute(ClipperLib::ctUnion, merged, ClipperLib::pftNonZero,
                                ClipperLib::pftNonZero);
            }
            // Growing first closes narrow gaps: two edges 6 steps apart each move 4 and meet.
            // Shrinking then removes slivers: a strip 6 wide becomes 14, then less than nothing,
            // while one 20 wide goes to 28, 12 and back to 20.
            Paths widened, closed, opened;
            ClipperLib::ClipperOffset grow;
            grow.AddPaths(merged, ClipperLib::jtMiter, ClipperLib::etClosedPolygon);
            grow.Execute(widened, half_snap);
            ClipperLib::ClipperOffset shrink;
            shrink.AddPaths(widened, ClipperLib::jtMiter, ClipperLib::etClosedPolygon);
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
            // Drops vertices closer than half the snap to a neighbour or to the line through their
            // neighbours. A ring may lose so many that nothing is left, hence the size test below.
            ClipperLib::CleanPolygons(rings, half_snap);
            for (Path &ring : rings) {
                // Rings smaller than one snap square, 64 square steps, are not drawn. The absolute
                // value is needed because holes run the other way round and have a negative area.
                if (ring.size() < 3 ||
                    std::fabs(ClipperLib::Area(ring)) < steps_per_snap * steps_per_snap) {
                    continue;
                }
                // Clipper's rings do not repeat their first point, and emit_lines takes a path
                // without it as open.
                ring.push_back(ring.front());
                emit_lines({ring}, level, out);
            }
        }
        // Centre lines in paint order, after the outlines.
        for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
            for (const std::vector<point2> &points : line->whole ? *line->whole : line->pieces) {
                const bool loop = points.size() >= 3 && points.front() == points.back();
                append_clipped(points, loop, settings_.clip, line->level, out);
            }
        }
        return true;
    }

  private:
    const hidden_edge_settings &settings_;
    std::string *message_;
    grid grid_;
    // Vertices charged so far over all shapes and steps; it is not reset between them.
    size_t work_ = 0;
    struct tile {
        box area;
        Paths covered;
    };
    // Row by row from the low corner. make_tiles has to fill it before covers_near or add_cover is
    // used, as both only loop over the tiles present.
    std::vector<tile> tiles_;
    size_t tile_count_ = 1;
};
} // namespace

std::vector<std::vector<point2>> cut_to_regions(const std::vector<std::vector<point2>> &lines,
                                                const std::vector<std::vector<point2>> &clips,
                                                double snap) {
    // The same grid as the remover's for an equal snap, so both round a point alike.
    const grid g{std::max(snap, 1e-9) / steps_per_snap};
    Paths paths;
    for (const std::vector<point2> &points : lines) {
        Path path = ring_on(g, points);
        if (path.size() >= 2) {
            paths.push_back(std::move(path));
        }
    }
    std::vector<Path> regions;
    for (const std::vector<point2> &ring : clips) {
        regions.push_back(ring_on(g, ring));
    }
    std::vector<std::vector<point2>> pieces;
    // The points returned lie on the grid even for a line that no region cuts, and closed lines
    // come before open ones, so pieces cannot be matched to the input by position.
    for (const Path &path : cut_lines(paths, regions)) {
        std::vector<point2> points;
        for (const IntPoint &p : path) {
            points.push_back(g.to_field(p));
        }
        pieces.push_back(std::move(points));
    }
    return pieces;
}

bool remove_hidden_edges(const std::vector<painted_shape> &shapes,
                         const hidden_edge_settings &settings, drawing *out, std::string *message) {
    // A new remover for each call, so the budget and the covers start empty. On false, *out may
    // already hold the outlines of some levels; its content is complete only on true.
    edge_remover remover(settings, message);
    return remover.run(shapes, out);
}

} // namespace glintraven_draw
