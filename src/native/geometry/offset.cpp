#include "geometry/offset.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "core/config.h"
#include "core/rounding.h"
#include "geometry/box_groups.h"
#include "geometry/clipper_paths.h"
#include "geometry/polygon_boolean.h"
#include "geometry/proximity_groups.h"
#include "geometry/rectangle.h"

namespace rindle {

namespace {

constexpr double kMiterLimit = 5.0;

// Polygons per offsetting run within a large group. The library sweeps a line across its input
// and walks the edges crossing that line at every event, so the cost of one run grows with its
// input times its width: runs over tiles of a few hundred polygons keep the whole offset linear.
constexpr size_t kTilePolygons = 256;

// Farthest a vertex can move: a miter tip lies at most kMiterLimit * |d| away; the erosion
// adds a frame 10 units outside the input.
long double offset_reach(int64_t distance) {
    return kMiterLimit * std::fabs(static_cast<long double>(distance)) + 16.0L;
}

// How far outside its box the offset of a polygon can reach, in whole units (rounding included).
int64_t offset_margin(int64_t distance) {
    const long double reach = kMiterLimit * std::fabs(static_cast<long double>(distance)) + 2.0L;
    return reach >= 9.0e18L ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(std::ceil(reach));
}

template <class Visit>
void for_each_ring(const Polygon& polygon, Visit visit) {
    if (polygon.vertices.size() < 3) return;
    visit(polygon.vertices);
    for (const Ring& hole : polygon.holes)
        if (hole.size() >= 3) visit(hole);
}

Box2i rings_box(const Polygon& polygon) {
    Box2i box;
    for_each_ring(polygon, [&](const Ring& ring) {
        for (const Vector2i& p : ring) box.expand(p);
    });
    return box;
}

// True when every ring point, moved by up to `reach`, stays within the library's range;
// otherwise the error is recorded.
bool rings_in_clipper_range(const std::vector<const Polygon*>& polygons, long double reach, ErrorHandler& error) {
    const long double limit = static_cast<long double>(ClipperLib::hiRange) - std::fabs(reach);
    bool inside = limit >= 0;
    for (const Polygon* polygon : polygons) {
        if (!inside) break;
        for_each_ring(*polygon, [&](const Ring& ring) {
            for (const Vector2i& p : ring)
                if (std::fabs(static_cast<long double>(p[0])) > limit ||
                    std::fabs(static_cast<long double>(p[1])) > limit)
                    inside = false;
        });
    }
    if (!inside) error.set_error(kClipperRangeMessage);
    return inside;
}

// The box of the given members' boxes.
Box2i members_box(const std::vector<size_t>& members, const std::vector<Box2i>& boxes) {
    Box2i box;
    for (size_t i : members) box.expand(boxes[i]);
    return box;
}

// One offsetting run after another, reusing the input paths' memory, their results gathered
// flat until the caller takes them.
class OffsetRuns {
public:
    OffsetRuns(int64_t distance, int join) : distance_(distance), join_(join) {}

    // One run over the given polygons. The library's state lives only for this run. The library
    // sweeps along y and walks the edges crossing the sweep line at every event: input wider than
    // tall is turned a quarter counter-clockwise (exact on integers, orientation kept), so that a
    // long row of shapes is swept along its length, and the results are turned back.
    void run(const std::vector<const Polygon*>& polygons, const Box2i& box) {
        const bool turn = is_wide(box);
        execute(polygons, turn, tree_);
        for (const ClipperLib::PolyNode* child : tree_.Childs) results_.append(*child, turn);
    }

    // The run over a long group strip by strip (see its definition); false, with nothing added, when
    // the group is not cut or its pieces do not join.
    bool run_in_strips(const std::vector<const Polygon*>& polygons, const std::vector<Box2i>& boxes,
                       const std::vector<size_t>& members);

    static bool is_wide(const Box2i& box) {
        return (long double)box.max[0] - box.min[0] > (long double)box.max[1] - box.min[1];
    }

    // Room for the results of runs over polygons with this many points and rings in all: an
    // offset has about as many points as its input, a few more at sharp corners.
    void reserve_results(size_t points, size_t rings) {
        results_.reserve(points + points / 8, rings + rings / 8, rings + rings / 8);
    }

    // Appends every result so far to output, in run order.
    void move_results_to(std::vector<Polygon>& output) { results_.move_to(output); }

private:
    // One run of the library over the polygons, turned a quarter when asked; its result in the
    // library's coordinates.
    void execute(const std::vector<const Polygon*>& polygons, bool turn, ClipperLib::PolyTree& tree) {
        offsetter_.Clear();
        size_t used = 0;
        for (const Polygon* polygon : polygons) {
            for_each_ring(*polygon, [&](const Ring& ring) {
                if (used == paths_.size()) paths_.emplace_back();
                ClipperLib::Path& path = paths_[used++];
                path.clear();
                if (turn)
                    for (const Vector2i& p : ring) path.emplace_back(-p[1], p[0]);
                else
                    for (const Vector2i& p : ring) path.emplace_back(p[0], p[1]);
            });
        }
        const ClipperLib::JoinType join = join_ == kOffsetJoinRound ? ClipperLib::jtRound : ClipperLib::jtMiter;
        for (size_t i = 0; i < used; ++i) offsetter_.AddPath(paths_[i], join, ClipperLib::etClosedPolygon);
        offsetter_.Execute(tree, static_cast<double>(distance_));
    }

    int64_t distance_;
    int join_;
    // One offsetter and one result tree for every run: cleared before each run, they keep their
    // buffers, so that a run allocates only what the library makes inside it.
    ClipperLib::ClipperOffset offsetter_{kMiterLimit, static_cast<double>(config.tolerance)};
    ClipperLib::PolyTree tree_;
    ClipperLib::Paths paths_;
    FlatPolygons results_;
};

// A long group (a row of shapes) is cut across into strips of about this many polygons. The work
// of one run is linear in its input, but its memory grows with the run and the cost per shape
// with it once that memory outgrows the caches: strips keep every run small, so that the cost
// per shape does not grow with the row.
constexpr size_t kStripPolygons = 64;

// The strips of a long group, along the y axis of the library's coordinates (the group's longer
// side, see OffsetRuns::run). Each cut is looked for in a window reaching the offset's margin to
// either side of where a run of kStripPolygons polygons (by lowest y) ends; a strip's run holds
// every polygon whose box, grown by the margin, meets the strip or its windows, so that within
// them the run's outline is the group's. The cut itself falls where neither neighbouring run
// has a vertex near (choose_cut), and OutlineStitch joins the strips' pieces.
bool OffsetRuns::run_in_strips(const std::vector<const Polygon*>& polygons, const std::vector<Box2i>& boxes,
                               const std::vector<size_t>& members) {
    if (members.size() <= 2 * kStripPolygons) return false;
    const bool turn = is_wide(members_box(members, boxes));
    const int axis = turn ? 0 : 1;  // the library's y
    const int64_t margin = offset_margin(distance_);
    if (margin > (int64_t(1) << 40)) return false;
    std::vector<std::pair<int64_t, size_t>> starts;
    starts.reserve(members.size());
    int64_t top = std::numeric_limits<int64_t>::min();
    for (size_t i : members) {
        starts.emplace_back(boxes[i].min[axis], i);
        top = std::max<int64_t>(top, boxes[i].max[axis]);
    }
    std::sort(starts.begin(), starts.end());
    // Windows [low, high] for the cuts, ascending and apart.
    std::vector<std::pair<int64_t, int64_t>> windows;
    for (size_t k = kStripPolygons; k + kStripPolygons / 2 < starts.size(); k += kStripPolygons) {
        const int64_t at = starts[k].first;
        if (at - 2 * margin <= starts.front().first || at + 2 * margin >= top) continue;
        if (!windows.empty() && at - margin <= windows.back().second) continue;
        windows.emplace_back(at - margin, at + margin);
    }
    if (windows.empty()) return false;

    // Strip s reaches from window s - 1 to window s; a polygon joins every strip its grown span meets.
    const size_t strips = windows.size() + 1;
    std::vector<std::vector<const Polygon*>> runs(strips);
    size_t held = 0;
    for (size_t i : members) {
        const int64_t low = saturating_add(boxes[i].min[axis], -margin);
        const int64_t high = saturating_add(boxes[i].max[axis], margin);
        // First strip whose upper window ends at or above low; last whose lower window starts at or below high.
        size_t first = std::lower_bound(windows.begin(), windows.end(), low,
                                        [](const auto& w, int64_t v) { return w.second < v; }) -
                       windows.begin();
        size_t last = std::upper_bound(windows.begin(), windows.end(), high,
                                       [](int64_t v, const auto& w) { return v < w.first; }) -
                      windows.begin();
        for (size_t s = first; s <= last && s < strips; ++s) runs[s].push_back(polygons[i]);
        held += last - first + 1;
    }
    if (held > 2 * members.size()) return false;

    OutlineStitch stitch;
    StripOutline outlines[2];
    execute(runs[0], turn, tree_);
    polytree_to_strip_outline(tree_, outlines[0]);
    int64_t low_cut = 0;
    for (size_t s = 0; s < strips; ++s) {
        StripOutline& current = outlines[s % 2];
        StripOutline& next = outlines[(s + 1) % 2];
        int64_t high_cut = 0;
        const bool last = s + 1 == strips;
        if (!last) {
            execute(runs[s + 1], turn, tree_);
            polytree_to_strip_outline(tree_, next);
            if (!choose_cut(current, next, windows[s].first, windows[s].second, high_cut)) return false;
        }
        stitch.add_strip(current, s > 0, low_cut, !last, high_cut);
        low_cut = high_cut;
    }
    std::vector<std::vector<Ring>> joined;
    if (!stitch.finish(joined)) return false;
    for (const std::vector<Ring>& rings : joined) results_.append_rings(rings, turn);
    return true;
}

// True when a group is too wide for one run: the polygons a sweep along the group's longer side
// meets at once (their mean extent along that side times their number, over the side's length)
// are more than a tile's worth. A long row of shapes is cut into strips instead (run_in_strips).
bool needs_tiles(const std::vector<size_t>& members, const std::vector<Box2i>& boxes) {
    if (members.size() <= kTilePolygons) return false;
    Box2i all;
    for (size_t i : members) all.expand(boxes[i]);
    const int axis = (long double)all.max[0] - all.min[0] >= (long double)all.max[1] - all.min[1] ? 0 : 1;
    long double extent = 0;
    for (size_t i : members) extent += (long double)boxes[i].max[axis] - boxes[i].min[axis];
    const long double length = std::max((long double)all.max[axis] - all.min[axis], 1.0L);
    return extent / length > kTilePolygons / 4;
}

// The members of a group split into the tiles of a grid laid over their box centres, about
// kTilePolygons to a tile, each tile listing its members in group order. The grid follows the
// group's shape, so that a long row of polygons is cut across.
std::vector<std::vector<size_t>> group_tiles(const std::vector<size_t>& members, const std::vector<Box2i>& boxes) {
    const size_t count = (members.size() + kTilePolygons - 1) / kTilePolygons;
    long double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool first = true;
    for (size_t i : members) {
        const long double cx = ((long double)boxes[i].min[0] + boxes[i].max[0]) / 2;
        const long double cy = ((long double)boxes[i].min[1] + boxes[i].max[1]) / 2;
        if (first) {
            x0 = x1 = cx;
            y0 = y1 = cy;
            first = false;
        }
        x0 = std::min(x0, cx), x1 = std::max(x1, cx), y0 = std::min(y0, cy), y1 = std::max(y1, cy);
    }
    const long double width = std::max(x1 - x0, 1.0L), height = std::max(y1 - y0, 1.0L);
    const size_t columns =
        std::clamp<size_t>(static_cast<size_t>(std::llround(std::sqrt(count * width / height))), 1, count);
    const size_t rows = (count + columns - 1) / columns;
    std::vector<std::vector<size_t>> tiles(columns * rows);
    for (size_t i : members) {
        const long double cx = ((long double)boxes[i].min[0] + boxes[i].max[0]) / 2;
        const long double cy = ((long double)boxes[i].min[1] + boxes[i].max[1]) / 2;
        const size_t column = std::min<size_t>(columns - 1, static_cast<size_t>((cx - x0) / width * columns));
        const size_t row = std::min<size_t>(rows - 1, static_cast<size_t>((cy - y0) / height * rows));
        tiles[row * columns + column].push_back(i);
    }
    return tiles;
}

// A large group offset tile by tile. With `merge_seams`, results of different tiles that meet
// are united; erosions of disjoint polygons never meet and skip that step.
void offset_tiles(const std::vector<const Polygon*>& polygons, const std::vector<Box2i>& boxes,
                  const std::vector<size_t>& members, int64_t distance, int join, bool merge_seams, OffsetRuns& runs,
                  std::vector<Polygon>& output) {
    std::vector<Polygon> pieces;
    std::vector<size_t> piece_tile;
    std::vector<const Polygon*> run;
    OffsetRuns tile_runs(distance, join);
    const std::vector<std::vector<size_t>> tiles = group_tiles(members, boxes);
    for (size_t t = 0; t < tiles.size(); ++t) {
        if (tiles[t].empty()) continue;
        run.clear();
        for (size_t i : tiles[t]) run.push_back(polygons[i]);
        if (!merge_seams) {
            runs.run(run, members_box(tiles[t], boxes));
            continue;
        }
        tile_runs.run(run, members_box(tiles[t], boxes));
        tile_runs.move_results_to(pieces);
        piece_tile.resize(pieces.size(), t);
    }
    if (!merge_seams) return;
    // Results already gathered come first, as their runs came first.
    runs.move_results_to(output);

    std::vector<Box2i> piece_boxes;
    piece_boxes.reserve(pieces.size());
    for (const Polygon& piece : pieces) piece_boxes.push_back(rings_box(piece));
    const std::vector<std::vector<size_t>> meeting = overlapping_box_groups(piece_boxes, 0);
    std::vector<Box2i>().swap(piece_boxes);
    std::vector<Polygon> seam;
    for (const auto& group : meeting) {
        bool one_tile = true;
        for (size_t i : group) one_tile = one_tile && piece_tile[i] == piece_tile[group[0]];
        if (one_tile) {
            for (size_t i : group) output.push_back(std::move(pieces[i]));
            continue;
        }
        seam.clear();
        for (size_t i : group) seam.push_back(std::move(pieces[i]));
        for (Polygon& merged : boolean_polygon_sets(seam, {}, kBooleanUnion)) output.push_back(std::move(merged));
    }
}

// The polygons of a set that have an outer ring.
template <class PolygonSet>
std::vector<const Polygon*> polygons_with_rings(const PolygonSet& set) {
    std::vector<const Polygon*> polygons;
    polygons.reserve(set.size());
    for (const auto& item : set) {
        const Polygon* polygon = nullptr;
        if constexpr (std::is_same_v<std::decay_t<decltype(item)>, Polygon>) polygon = &item;
        else polygon = item.get();
        if (polygon && polygon->vertices.size() >= 3) polygons.push_back(polygon);
    }
    return polygons;
}

// Calls visit(group, boxes) for each group of polygons whose boxes, grown by the margin, meet.
// False with the error recorded when a coordinate lies beyond the library's range.
template <class Visit>
bool visit_groups(const std::vector<const Polygon*>& polygons, int64_t distance, int64_t margin, ErrorHandler& error,
                  Visit visit) {
    if (!rings_in_clipper_range(polygons, offset_reach(distance), error)) return false;
    std::vector<Box2i> boxes;
    boxes.reserve(polygons.size());
    for (const Polygon* polygon : polygons) boxes.push_back(rings_box(*polygon));
    // The groups are copied into one flat list before the first run: as lists of their own they
    // would stay scattered over the grouping's freed scratch memory, and every run would then
    // allocate in the small holes between them, far apart.
    std::vector<size_t> members, ends;
    {
        const std::vector<std::vector<size_t>> groups = proximity_groups(polygons, boxes, 2 * margin);
        members.reserve(polygons.size());
        ends.reserve(groups.size());
        for (const std::vector<size_t>& group : groups) {
            members.insert(members.end(), group.begin(), group.end());
            ends.push_back(members.size());
        }
    }
    try {
        std::vector<size_t> group;
        size_t begin = 0;
        for (size_t end : ends) {
            group.assign(members.begin() + begin, members.begin() + end);
            begin = end;
            visit(group, boxes);
        }
    } catch (const ClipperLib::clipperException&) {
        error.set_error(kClipperRangeMessage);
        return false;
    }
    return true;
}

// Index of a cell along a Hilbert curve over a 2^16 by 2^16 grid: cells close along the curve lie
// close in the plane.
uint64_t hilbert_index(uint32_t x, uint32_t y) {
    constexpr uint32_t side = 1u << 16;
    uint64_t index = 0;
    for (uint32_t s = side / 2; s > 0; s /= 2) {
        const uint32_t rx = (x & s) ? 1 : 0, ry = (y & s) ? 1 : 0;
        index += uint64_t(s) * s * ((3 * rx) ^ ry);
        if (ry == 0) {
            if (rx == 1) x = side - 1 - x, y = side - 1 - y;
            std::swap(x, y);
        }
    }
    return index;
}

// The polygons in an order along a Hilbert curve over their box centres, cut into batches of about
// kBatchPoints points each (a polygon larger than that is a batch of its own): a batch covers a
// compact patch of the plane, so that one run over it meets few edges at once, and its runs cost
// the same per point whatever the size or shape of the whole set.
constexpr size_t kBatchPoints = 1024;

std::vector<std::vector<size_t>> spatial_batches(const std::vector<Box2i>& boxes, const std::vector<size_t>& points) {
    const size_t n = boxes.size();
    std::vector<std::vector<size_t>> batches;
    if (n == 0) return batches;
    Box2i all;
    for (const Box2i& box : boxes) all.expand(box);
    const long double x0 = all.min[0], y0 = all.min[1];
    const long double span =
        std::max({(long double)all.max[0] - all.min[0], (long double)all.max[1] - all.min[1], 1.0L});
    const auto cell = [&](long double v) {
        return static_cast<uint32_t>(std::clamp(v / span * 65535.0L, 0.0L, 65535.0L));
    };
    std::vector<std::pair<uint64_t, size_t>> keyed(n);
    for (size_t i = 0; i < n; ++i) {
        const long double cx = ((long double)boxes[i].min[0] + boxes[i].max[0]) / 2 - x0;
        const long double cy = ((long double)boxes[i].min[1] + boxes[i].max[1]) / 2 - y0;
        keyed[i] = {hilbert_index(cell(cx), cell(cy)), i};
    }
    std::sort(keyed.begin(), keyed.end());
    size_t held = 0;
    for (const auto& [key, i] : keyed) {
        if (batches.empty() || held >= kBatchPoints) {
            batches.emplace_back();
            held = 0;
        }
        batches.back().push_back(i);
        held += points[i];
    }
    return batches;
}

size_t ring_points(const Polygon& polygon) {
    size_t points = 0;
    for_each_ring(polygon, [&](const Ring& ring) { points += ring.size(); });
    return points;
}

// Erosion of disjoint polygons (the merged input): no two erosions meet, so each polygon with its
// holes could be offset alone; nearby polygons share a run (spatial_batches) to spread the cost of
// a run over enough points. False with the error recorded when a coordinate lies beyond the
// library's range.
bool offset_disjoint(const std::vector<const Polygon*>& polygons, int64_t distance, OffsetRuns& runs,
                     ErrorHandler& error) {
    if (!rings_in_clipper_range(polygons, offset_reach(distance), error)) return false;
    std::vector<Box2i> boxes;
    boxes.reserve(polygons.size());
    for (const Polygon* polygon : polygons) boxes.push_back(rings_box(*polygon));
    std::vector<size_t> points;
    points.reserve(polygons.size());
    for (const Polygon* polygon : polygons) points.push_back(ring_points(*polygon));
    const std::vector<std::vector<size_t>> batches = spatial_batches(boxes, points);
    try {
        std::vector<const Polygon*> run;
        for (const std::vector<size_t>& batch : batches) {
            run.clear();
            for (size_t i : batch) run.push_back(polygons[i]);
            runs.run(run, members_box(batch, boxes));
        }
    } catch (const ClipperLib::clipperException&) {
        error.set_error(kClipperRangeMessage);
        return false;
    }
    return true;
}

// Offsets the polygons, run separately on each group of polygons whose offsets may meet: groups
// of boxes grown by the offset's reach (with `merge_seams`) or of overlapping boxes, large groups
// tile by tile. The results go to `runs`, seams merged across tiles straight to output. False
// with the error recorded when a coordinate lies beyond the library's range.
bool offset_groups(const std::vector<const Polygon*>& polygons, int64_t distance, int join, bool merge_seams,
                   OffsetRuns& runs, std::vector<Polygon>& output, ErrorHandler& error) {
    std::vector<const Polygon*> run;
    const int64_t margin = merge_seams ? offset_margin(distance) : 0;
    // Groups of fewer points than a batch share runs with their neighbours (spatial_batches): their
    // offsets never meet, and a run of its own for each would cost more than its work.
    std::vector<std::vector<size_t>> small;
    std::vector<Box2i> small_boxes;
    std::vector<size_t> small_points;
    const bool done = visit_groups(polygons, distance, margin, error, [&](const auto& group, const auto& boxes) {
        size_t points = 0;
        for (size_t i : group) points += ring_points(*polygons[i]);
        if (points <= kBatchPoints) {
            small.push_back(group);
            small_boxes.push_back(members_box(group, boxes));
            small_points.push_back(points);
            return;
        }
        if (needs_tiles(group, boxes)) {
            offset_tiles(polygons, boxes, group, distance, join, merge_seams, runs, output);
            return;
        }
        if (merge_seams && runs.run_in_strips(polygons, boxes, group)) return;
        run.clear();
        for (size_t i : group) run.push_back(polygons[i]);
        runs.run(run, members_box(group, boxes));
    });
    if (!done || small.empty()) return done;
    try {
        for (const std::vector<size_t>& batch : spatial_batches(small_boxes, small_points)) {
            run.clear();
            Box2i box;
            for (size_t g : batch) {
                for (size_t i : small[g]) run.push_back(polygons[i]);
                box.expand(small_boxes[g]);
            }
            runs.run(run, box);
        }
    } catch (const ClipperLib::clipperException&) {
        error.set_error(kClipperRangeMessage);
        return false;
    }
    return true;
}

// Points and rings of the polygons in all.
struct RingCount {
    size_t points = 0;
    size_t rings = 0;
};

RingCount count_rings(const std::vector<const Polygon*>& polygons) {
    RingCount count;
    for (const Polygon* polygon : polygons)
        for_each_ring(*polygon, [&](const Ring& ring) { count.points += ring.size(), ++count.rings; });
    return count;
}

template <class PolygonSet>
std::vector<Polygon> offset_set(const PolygonSet& polygons, int64_t distance, int join, ErrorHandler& error) {
    if (distance == 0) return fast_boolean_polygon_sets(polygons, PolygonSet{}, kBooleanUnion);
    const std::vector<const Polygon*> inputs = polygons_with_rings(polygons);
    std::vector<Polygon> output;
    OffsetRuns runs(distance, join);
    const RingCount count = count_rings(inputs);
    runs.reserve_results(count.points, count.rings);
    bool done = true;
    if (distance < 0) {
        // Erosion works on the merged outline, so that touching pieces shrink as one; the merged
        // polygons are disjoint, so their erosions never meet. The union's pieces are gathered
        // flat as they come and made into polygons once it is done: made one by one among the
        // union's own short-lived memory, they would stay scattered over it, and every run
        // would then allocate in the holes between them, far apart.
        FlatPolygons gathered;
        gathered.reserve(count.points, count.rings, inputs.size());
        fast_union_in_groups(polygons, [&](std::vector<Polygon>& piece) {
            for (const Polygon& polygon : piece) gathered.append_polygon(polygon);
        });
        std::vector<Polygon> merged;
        gathered.move_to(merged);
        done = offset_disjoint(polygons_with_rings(merged), distance, runs, error);
    } else {
        done = offset_groups(inputs, distance, join, true, runs, output, error);
    }
    if (!done) return {};
    runs.move_results_to(output);
    return output;
}

}  // namespace

std::vector<Polygon> union_polygons(const std::vector<Polygon>& polygons, ErrorHandler& error) {
    ClipperLib::Paths paths = polygon_rings_to_paths(polygons);
    if (!paths_in_clipper_range(paths, 0, error)) return {};
    try {
        ClipperLib::Clipper clipper;
        clipper.PreserveCollinear(true);
        clipper.AddPaths(paths, ClipperLib::ptSubject, true);
        ClipperLib::PolyTree tree;
        clipper.Execute(ClipperLib::ctUnion, tree, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);
        return polytree_to_polygon_list(tree);
    } catch (const ClipperLib::clipperException&) { error.set_error(kClipperRangeMessage); }
    return {};
}

std::vector<Polygon> offset_polygons(const std::vector<Polygon>& polygons, int64_t distance, int join,
                                     ErrorHandler& error) {
    return offset_set(polygons, distance, join, error);
}

std::vector<Polygon> offset_polygons(const std::vector<std::shared_ptr<Polygon>>& polygons, int64_t distance, int join,
                                     ErrorHandler& error) {
    return offset_set(polygons, distance, join, error);
}

Box2i union_of_bounds(std::vector<Polygon>& polygons, ErrorHandler& error) {
    Box2i box = kZeroBox;
    for (size_t i = 0; i < polygons.size(); ++i) {
        const Box2i b = polygons[i].bounds(error);
        if (i == 0) {
            box = b;
        } else {
            box.min = component_min(box.min, b.min);
            box.max = component_max(box.max, b.max);
        }
    }
    return box;
}

Box2i union_of_bounds(const std::vector<std::shared_ptr<Polygon>>& polygons, ErrorHandler& error) {
    Box2i box = kZeroBox;
    bool first = true;
    for (const auto& polygon : polygons) {
        if (!polygon) continue;
        const Box2i b = polygon->bounds(error);
        if (first) {
            box = b;
            first = false;
        } else {
            box.min = component_min(box.min, b.min);
            box.max = component_max(box.max, b.max);
        }
    }
    return box;
}

void trim_box(Box2i& box, int64_t d, const BoxTrim& trim) {
    if (trim.x_min) box.min[0] = saturating_add(box.min[0], d);
    if (trim.x_max) box.max[0] = clamp_int64((__int128)box.max[0] - d);
    if (trim.y_min) box.min[1] = saturating_add(box.min[1], d);
    if (trim.y_max) box.max[1] = clamp_int64((__int128)box.max[1] - d);
}

std::shared_ptr<Rectangle> box_to_rectangle(const Box2i& box, ErrorHandler& error) {
    // The rectangle's center is the corners' sum halved: keep that sum inside int64.
    const long long limit = ClipperLib::hiRange;
    for (long long v : {box.min[0], box.min[1], box.max[0], box.max[1]}) {
        if (v > limit || v < -limit) {
            error.set_error(kClipperRangeMessage);
            return nullptr;
        }
    }
    return make_rectangle(box, 0.0);
}

Polygon box_to_polygon(const Box2i& box, ErrorHandler& error) {
    std::shared_ptr<Rectangle> rectangle = box_to_rectangle(box, error);
    if (!rectangle) return Polygon();
    return rectangle->to_polygon(error);
}

std::vector<Polygon> offset_polygons_trimmed(const std::vector<std::shared_ptr<Polygon>>& polygons, int64_t distance,
                                             int join, const BoxTrim& trim, ErrorHandler& error) {
    std::vector<Polygon> result = offset_polygons(polygons, distance, join, error);
    if (error.has_error() || distance < 1 || !trim.any() || result.empty()) return result;
    Box2i box = union_of_bounds(result, error);
    if (error.has_error()) return {};
    trim_box(box, distance, trim);
    std::vector<Polygon> frame;
    frame.push_back(box_to_polygon(box, error));
    if (error.has_error()) return {};
    return fast_boolean_polygon_sets(result, frame, kBooleanIntersection);
}

}  // namespace rindle
