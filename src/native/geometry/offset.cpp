#include "geometry/offset.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>

#include "core/config.h"
#include "core/freed_memory.h"
#include "core/rounding.h"
#include "core/thread_workspace.h"
#include "geometry/box_groups.h"
#include "geometry/clipper_paths.h"
#include "geometry/erosion_windows.h"
#include "geometry/merged_polygon.h"
#include "geometry/offset_convex.h"
#include "geometry/offset_mitered.h"
#include "geometry/offset_sweep_cost.h"
#include "geometry/offset_sweep_turn.h"
#include "geometry/polygon_boolean.h"
#include "geometry/proximity_groups.h"
#include "geometry/quarter_turns.h"
#include "geometry/rectangle.h"

namespace rindle {

namespace {

constexpr double kMiterLimit = 5.0;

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
Box2i members_box(std::span<const size_t> members, const std::vector<Box2i>& boxes) {
    Box2i box;
    for (size_t i : members) box.expand(boxes[i]);
    return box;
}

// The offsetting library's objects, kept by the thread from one call to the next (ThreadWorkspace),
// so that an offset of a few shapes allocates only what the library makes inside its run. The
// library keeps its copies of a run's paths until the next run: after runs over more points than a
// kept list holds, the objects are made afresh, so that those copies are not held for the thread's
// life.
struct OffsetLibrary {
    std::optional<ClipperLib::ClipperOffset> offsetter;
    // The mitered offsets, their corners placed without the offsetter (MiteredOffset).
    MiteredOffset mitered;
    std::optional<ClipperLib::PolyTree> tree;
    ClipperLib::Paths paths;
    // The grown or eroded ring of a lone convex polygon, made without the library
    // (grow_convex_ring, erode_convex_ring), and the erosion's working memory.
    ClipperLib::PolyNode grown;
    ConvexErosionMemory erosion;
    size_t points = 0;  // points run since the last clear

    // The offsetter, cleared, with the given limits.
    ClipperLib::ClipperOffset& ready_offsetter(double miter_limit, double arc_tolerance) {
        if (!offsetter) offsetter.emplace(miter_limit, arc_tolerance);
        offsetter->Clear();
        offsetter->MiterLimit = miter_limit;
        offsetter->ArcTolerance = arc_tolerance;
        return *offsetter;
    }
    ClipperLib::PolyTree& result_tree() {
        if (!tree) tree.emplace();
        return *tree;
    }
    void clear() {
        if (points > kKeptListEntries) {
            offsetter.reset();
            tree.reset();
            ClipperLib::Paths().swap(paths);
            ClipperLib::Path().swap(grown.Contour);
            erosion = ConvexErosionMemory();
            mitered.release();
        } else {
            if (offsetter) offsetter->Clear();
            if (tree) tree->Clear();
        }
        points = 0;
    }
};

// One offsetting run after another, reusing the input paths' memory, their results gathered
// flat until the caller takes them, or, given `direct`, appended to it as polygons run by run (for
// a few rings, where gathering them flat first would only add its own buffers).
class OffsetRuns {
public:
    OffsetRuns(int64_t distance, int join, std::vector<Polygon>* direct = nullptr)
        : distance_(distance), join_(join), direct_(direct) {}

    // One run over the given polygons. The library's state lives only for this run. The library
    // sweeps along y and walks the edges crossing the sweep line at every event: input wider than
    // tall is turned a quarter counter-clockwise (exact on integers, orientation kept), so that a
    // long row of shapes is swept along its length; where long stretches of its rings would fold
    // against the sweep (half_turn_sweeps_faster), it is turned half round more, and the results
    // are turned back.
    void run(const std::vector<const Polygon*>& polygons, const Box2i& box) {
        const int quarters = run_quarters(polygons, box);
        ClipperLib::PolyTree& tree = library_->result_tree();
        const std::vector<ClipperLib::PolyNode*>* outers = execute(polygons, quarters, tree);
        if (!outers) {
            take(library_->grown, quarters);
            return;
        }
        for (ClipperLib::PolyNode* child : *outers) take(*child, quarters);
    }

    // The erosion of one polygon without holes whose ring, either way round, is strictly convex,
    // as a run over the polygon turned counter-clockwise would give it where erode_convex_ring
    // makes it (the run depends on its ring's points and their cyclic order only); false, with
    // nothing done, where it does not.
    bool erode_convex(const Polygon& polygon, const Box2i& box) {
        if (distance_ >= 0 || !polygon.holes.empty()) return false;
        const std::vector<const Polygon*> alone{&polygon};
        const int quarters = run_quarters(alone, box);
        fill_paths(alone, quarters);
        ClipperLib::Path& path = library_->paths[0];
        if (path.size() >= 3 && (__int128)(path[1].X - path[0].X) * (path[2].Y - path[1].Y) -
                                        (__int128)(path[1].Y - path[0].Y) * (path[2].X - path[1].X) <
                                    0)
            std::reverse(path.begin(), path.end());
        if (!erode_convex_ring(path, static_cast<double>(distance_), library_->grown.Contour, library_->erosion))
            return false;
        take(library_->grown, quarters);
        return true;
    }

    static bool is_wide(const Box2i& box) {
        return (long double)box.max[0] - box.min[0] > (long double)box.max[1] - box.min[1];
    }

    // Room for the results of runs over polygons with this many points and rings in all: an
    // offset has about as many points as its input, a few more at sharp corners.
    void reserve_results(size_t points, size_t rings) {
        if (direct_) direct_->reserve(direct_->size() + rings);
        else results_.reserve(points + points / 8, rings + rings / 8, rings + rings / 8);
    }

    // Appends every result so far to output, in run order.
    void move_results_to(std::vector<Polygon>& output) { results_.move_to(output); }

private:
    // The polygons of the node's subtree, made in the library's coordinates turned `quarters`
    // quarter turns counter-clockwise, to the results.
    void take(ClipperLib::PolyNode& node, int quarters) {
        if (!direct_) {
            results_.append(node, quarters);
            return;
        }
        if (quarters != 0) turn_back(node, quarters);
        polytree_to_polygons(node, *direct_);
    }

    // Every contour of the node's subtree turned `quarters` quarter turns clockwise, in place.
    static void turn_back(ClipperLib::PolyNode& node, int quarters) {
        for (ClipperLib::IntPoint& p : node.Contour) {
            const auto [x, y] = turned(p.X, p.Y, -quarters);
            p.X = x, p.Y = y;
        }
        for (ClipperLib::PolyNode* child : node.Childs) turn_back(*child, quarters);
    }

    // One run of the library over the polygons, turned `quarters` quarter turns counter-clockwise;
    // its result in the library's coordinates, in `tree`: the nodes of its outer rings. Mitered
    // offsets place their corners without the library's offsetter (MiteredOffset). The mitered
    // growth of one strictly convex ring and the erosion of one are made without the library
    // (grow_convex_ring, erode_convex_ring): null then, with the ring in the library's grown node.
    const std::vector<ClipperLib::PolyNode*>* execute(const std::vector<const Polygon*>& polygons, int quarters,
                                                      ClipperLib::PolyTree& tree) {
        ClipperLib::Paths& paths = library_->paths;
        const size_t used = fill_paths(polygons, quarters);
        const double delta = static_cast<double>(distance_);
        if (used == 1 && distance_ > 0 && join_ == kOffsetJoinMiter &&
            grow_convex_ring(paths[0], delta, kMiterLimit, library_->grown.Contour))
            return nullptr;
        if (used == 1 && distance_ < 0 &&
            erode_convex_ring(paths[0], delta, library_->grown.Contour, library_->erosion))
            return nullptr;
        if (join_ == kOffsetJoinMiter) return &library_->mitered.run(paths, used, delta, kMiterLimit, tree);
        ClipperLib::ClipperOffset& offsetter = library_->ready_offsetter(kMiterLimit, arc_tolerance_);
        for (size_t i = 0; i < used; ++i) offsetter.AddPath(paths[i], ClipperLib::jtRound, ClipperLib::etClosedPolygon);
        offsetter.Execute(tree, delta);
        return &tree.Childs;
    }

    // Quarter turns counter-clockwise of a run over the polygons: a quarter for input wider than
    // tall, a half more where long stretches of its rings would fold against the sweep.
    int run_quarters(const std::vector<const Polygon*>& polygons, const Box2i& box) const {
        int quarters = is_wide(box) ? 1 : 0;
        if (half_turn_sweeps_faster(polygons, quarters, distance_ > 0)) quarters += 2;
        return quarters;
    }

    // The rings of the polygons, turned `quarters` quarter turns counter-clockwise, as the first
    // paths of the kept list; their count.
    size_t fill_paths(const std::vector<const Polygon*>& polygons, int quarters) {
        ClipperLib::Paths& paths = library_->paths;
        size_t rings = 0;
        for (const Polygon* polygon : polygons) rings += 1 + polygon->holes.size();
        if (paths.size() < rings) paths.reserve(rings);
        size_t used = 0;
        for (const Polygon* polygon : polygons) {
            for_each_ring(*polygon, [&](const Ring& ring) {
                if (used == paths.size()) paths.emplace_back();
                ClipperLib::Path& path = paths[used++];
                path.clear();
                path.reserve(ring.size());
                for (const Vector2i& p : ring) {
                    const auto [x, y] = turned(p[0], p[1], quarters);
                    path.emplace_back(x, y);
                }
                library_->points += ring.size();
            });
        }
        return used;
    }

    int64_t distance_;
    int join_;
    std::vector<Polygon>* direct_;
    // Round joins follow the tolerance configured when the runs begin.
    double arc_tolerance_ = static_cast<double>(config.tolerance);
    // One offsetter and one result tree for every run: cleared before each run, they keep their
    // buffers, so that a run allocates only what the library makes inside it.
    ThreadWorkspace<OffsetLibrary> library_;
    FlatPolygons results_;
};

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

// Calls visit(group, boxes) for each group (a span of indices) of polygons whose outlines come within twice the margin.
// False with the error recorded when a coordinate lies beyond the library's range.
template <class Visit>
bool visit_groups(const std::vector<const Polygon*>& polygons, int64_t distance, int64_t margin, ErrorHandler& error,
                  Visit visit) {
    if (!rings_in_clipper_range(polygons, offset_reach(distance), error)) return false;
    std::vector<Box2i> boxes;
    boxes.reserve(polygons.size());
    for (const Polygon* polygon : polygons) boxes.push_back(rings_box(*polygon));
    // The groups are laid out in one flat list before the first run: as lists of their own they
    // would stay scattered over the grouping's freed scratch memory, and every run would then
    // allocate in the small holes between them, far apart. (One polygon is a group of its own.)
    IndexGroups groups;
    proximity_groups(polygons, boxes, 2 * margin, groups);
    try {
        for (size_t g = 0; g < groups.size(); ++g) visit(groups[g], boxes);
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
// kBatchPoints points each (a batch closes once it holds that many): a batch covers a
// compact patch of the plane. The tiles of a large group (offset_tiles) are such batches, so that
// one run over a tile meets few edges at once; elsewhere the order alone serves, walking the
// pieces of a set, each in a run of its own, in memory close by.
constexpr size_t kBatchPoints = 1024;
// A polygon of more points than this, alone in one run, would meet too many edges at once.
constexpr size_t kTiledPoints = 4 * kBatchPoints;
// Erosion of a group of polygons of more points than this goes tile by tile from the polygons
// (erode_group_in_tiles): below it, merging the group whole and eroding its pieces costs less than
// the tiles' seams do. The one run over a merged group grows faster than its points (a mesh of
// slanted wires: N^1.5 against the tiles' N^1.2), and the two cost the same at about eight
// batches; at sixteen the run cost a third more than the tiles, a step where the tiles began.
constexpr size_t kTiledGroupPoints = 8 * kBatchPoints;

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

// Calls visit(i) for every item, batch after batch of spatial_batches; one item alone needs no order.
template <class Visit>
void for_each_in_batches(const std::vector<Box2i>& boxes, const std::vector<size_t>& points, Visit visit) {
    if (boxes.size() == 1) {
        visit(size_t{0});
        return;
    }
    for (const std::vector<size_t>& batch : spatial_batches(boxes, points))
        for (size_t i : batch) visit(i);
}

size_t ring_points(const Polygon& polygon) {
    size_t points = 0;
    for_each_ring(polygon, [&](const Ring& ring) { points += ring.size(); });
    return points;
}

// True when the box lies inside the tile clear of its sides.
bool strictly_inside(const Box2i& box, const Box2i& tile) {
    return box.min[0] > tile.min[0] && box.min[1] > tile.min[1] && box.max[0] < tile.max[0] && box.max[1] < tile.max[1];
}

Box2i ring_box(const Ring& ring) {
    Box2i box;
    for (const Vector2i& p : ring) box.expand(p);
    return box;
}

// Moves to `taken` the holes of the polygons (results lying in one tile) that a union with
// polygons outside the tile's interior leaves as they are: holes clear of the tile's sides whose
// box meets no other of the polygons. The union of what is left then works on the tiles' seams only.
void take_inner_holes(std::span<Polygon> polygons, const Box2i& tile, std::vector<Ring>& taken) {
    std::vector<Box2i> outlines;
    outlines.reserve(polygons.size());
    for (const Polygon& polygon : polygons) outlines.push_back(ring_box(polygon.vertices));
    for (size_t k = 0; k < polygons.size(); ++k) {
        Polygon& polygon = polygons[k];
        size_t kept = 0;
        for (size_t h = 0; h < polygon.holes.size(); ++h) {
            Ring& hole = polygon.holes[h];
            const Box2i box = ring_box(hole);
            bool inner = strictly_inside(box, tile);
            for (size_t l = 0; inner && l < outlines.size(); ++l) inner = l == k || !outlines[l].intersects(box);
            if (inner) taken.push_back(std::move(hole));
            else if (kept++ != h) polygon.holes[kept - 1] = std::move(hole);
        }
        if (kept < polygon.holes.size()) {
            polygon.holes.resize(kept);
            polygon.clear_caches();
        }
    }
}

// True when the point lies on the ring.
bool on_ring(const Vector2i& point, const Ring& ring) {
    for (size_t i = 0, n = ring.size(); i < n; ++i) {
        const Vector2i& a = ring[i];
        const Vector2i& b = ring[i + 1 == n ? 0 : i + 1];
        if (point[0] < std::min(a[0], b[0]) || point[0] > std::max(a[0], b[0]) || point[1] < std::min(a[1], b[1]) ||
            point[1] > std::max(a[1], b[1]))
            continue;
        if ((__int128)(b[0] - a[0]) * (point[1] - a[1]) == (__int128)(b[1] - a[1]) * (point[0] - a[0])) return true;
    }
    return false;
}

// Whether the point lies in the polygon or on its boundary: within its outline and within none of
// its holes but on their rings.
bool polygon_holds(const Polygon& polygon, const Vector2i& point) {
    if (!point_in_ring(point, polygon.vertices)) return false;
    for (const Ring& hole : polygon.holes)
        if (point_in_ring(point, hole) && !on_ring(point, hole)) return false;
    return true;
}

// Puts each ring back as a hole of the polygon from `first` on that holds it (taken out by
// take_inner_holes before a boolean whose results these polygons are): the one polygon whose box
// holds the ring's box, or else the one polygon holding a vertex of the ring, tried vertex after
// vertex, smallest box first.
void put_back_holes(std::vector<Polygon>& polygons, size_t first, std::vector<Ring>& holes) {
    if (holes.empty() || first == polygons.size()) return;
    std::vector<std::pair<long double, size_t>> by_area;
    std::vector<Box2i> outlines(polygons.size() - first);
    for (size_t i = first; i < polygons.size(); ++i) {
        outlines[i - first] = ring_box(polygons[i].vertices);
        const Box2i& b = outlines[i - first];
        by_area.push_back({((long double)b.max[0] - b.min[0]) * ((long double)b.max[1] - b.min[1]), i});
    }
    std::sort(by_area.begin(), by_area.end());
    std::vector<size_t> candidates;
    for (Ring& hole : holes) {
        size_t owner = first;
        if (polygons.size() - first > 1) {
            const Box2i box = ring_box(hole);
            candidates.clear();
            for (const auto& [area, i] : by_area)
                if (outlines[i - first].contains(box)) candidates.push_back(i);
            if (!candidates.empty()) owner = candidates[0];
            if (candidates.size() > 1) {
                for (const Vector2i& vertex : hole) {
                    size_t holding = 0, found = 0;
                    for (size_t i : candidates)
                        if (polygon_holds(polygons[i], vertex)) ++holding, found = i;
                    if (holding == 1) {
                        owner = found;
                        break;
                    }
                }
            }
        }
        polygons[owner].holes.push_back(std::move(hole));
        polygons[owner].clear_caches();
    }
    holes.clear();
}

// Results of tiles moved to output: those that meet results of another tile (as proximity_groups
// tells), or that `cut` marks, united with them by the boolean engine, the others as they are.
// With `tile_box` (a tile's index to its box, the pieces cut to their tiles and in the order of
// their tiles), the holes of united pieces that the union leaves as they are (take_inner_holes)
// stay out of it and are put back into the polygons that hold them.
void unite_across_tiles(std::vector<Polygon>& pieces, const std::vector<size_t>& piece_tile,
                        std::vector<Polygon>& output, const std::function<Box2i(size_t)>& tile_box = nullptr,
                        const std::vector<char>* cut = nullptr) {
    std::vector<Box2i> piece_boxes;
    std::vector<const Polygon*> piece_pointers;
    piece_boxes.reserve(pieces.size());
    piece_pointers.reserve(pieces.size());
    for (const Polygon& piece : pieces) {
        piece_boxes.push_back(rings_box(piece));
        piece_pointers.push_back(&piece);
    }
    const std::vector<std::vector<size_t>> meeting = proximity_groups(piece_pointers, piece_boxes, 0);
    std::vector<Box2i>().swap(piece_boxes);
    std::vector<Polygon> seam;
    std::vector<Ring> inner;
    for (const auto& group : meeting) {
        bool one_tile = true;
        for (size_t i : group) one_tile = one_tile && piece_tile[i] == piece_tile[group[0]] && !(cut && (*cut)[i]);
        if (one_tile) {
            for (size_t i : group) output.push_back(std::move(pieces[i]));
            continue;
        }
        seam.clear();
        for (size_t i : group) seam.push_back(std::move(pieces[i]));
        if (tile_box) {
            // The members of one tile lie side by side in the group.
            for (size_t begin = 0, end = 0; begin < group.size(); begin = end) {
                for (end = begin + 1; end < group.size() && piece_tile[group[end]] == piece_tile[group[begin]];) ++end;
                take_inner_holes(std::span<Polygon>(seam).subspan(begin, end - begin),
                                 tile_box(piece_tile[group[begin]]), inner);
            }
        }
        const size_t first = output.size();
        for (Polygon& merged : fast_union_taking(std::move(seam))) output.push_back(std::move(merged));
        put_back_holes(output, first, inner);
    }
}

// The part of a ring within the box (Sutherland-Hodgman, side by side): where the ring leaves the
// box and comes back, the part runs along the box's side, possibly back and forth over itself.
// New points on the sides are rounded to whole units. A side the ring lies within leaves it as it
// is and is passed over (a cut point lies between its edge's ends, so the cut ring stays within
// every side the ring did).
Ring clip_ring(const Ring& ring, const Box2i& box) {
    const Box2i held = ring_box(ring);
    const Ring* source = &ring;
    Ring current, next;
    for (int side = 0; side < 4 && !source->empty(); ++side) {
        const int axis = side % 2;
        const bool low = side < 2;
        const long long bound = low ? box.min[axis] : box.max[axis];
        if (low ? held.min[axis] >= bound : held.max[axis] <= bound) continue;
        const auto inside = [&](const Vector2i& p) { return low ? p[axis] >= bound : p[axis] <= bound; };
        const auto crossing = [&](const Vector2i& p, const Vector2i& q) {
            const long double t = ((long double)bound - p[axis]) / ((long double)q[axis] - p[axis]);
            Vector2i r;
            r[axis] = bound;
            r[1 - axis] = std::llround((long double)p[1 - axis] + t * ((long double)q[1 - axis] - p[1 - axis]));
            return r;
        };
        next.clear();
        for (size_t i = 0, n = source->size(); i < n; ++i) {
            const Vector2i& p = (*source)[i];
            const Vector2i& q = (*source)[(i + 1) % n];
            const bool p_in = inside(p), q_in = inside(q);
            if (p_in) next.push_back(p);
            if (p_in != q_in) next.push_back(crossing(p, q));
        }
        std::swap(current, next);
        source = &current;
    }
    return source == &ring ? ring : std::move(current);
}

// Quantiles of a polygon's ring points along one axis, from a histogram over its box.
class PointQuantiles {
public:
    PointQuantiles() = default;
    PointQuantiles(const Polygon& polygon, const Box2i& box, int axis)
        : low_(box.min[axis]),
          length_(std::max<long double>((long double)box.max[axis] - box.min[axis], 1.0L)),
          counts_(kBins + 1, 0) {
        for_each_ring(polygon, [&](const Ring& ring) {
            for (const Vector2i& p : ring)
                ++counts_[std::clamp<size_t>(static_cast<size_t>(((long double)p[axis] - low_) / length_ * kBins), 0,
                                             kBins - 1) +
                          1];
        });
        for (size_t b = 1; b <= kBins; ++b) counts_[b] += counts_[b - 1];
    }

    // The coordinate below which the fraction q of the points lies (linear within a bin).
    long double at(long double q) const {
        const long double wanted = q * counts_.back();
        const size_t b = std::clamp<size_t>(
            std::upper_bound(counts_.begin(), counts_.end(), (size_t)std::floor(wanted)) - counts_.begin(), 1, kBins);
        const long double in_bin =
            counts_[b] > counts_[b - 1] ? (wanted - counts_[b - 1]) / (long double)(counts_[b] - counts_[b - 1]) : 0.0L;
        return low_ + length_ * ((long double)(b - 1) + std::clamp(in_bin, 0.0L, 1.0L)) / kBins;
    }

private:
    static constexpr size_t kBins = 4096;
    long double low_ = 0, length_ = 1;
    std::vector<size_t> counts_;
};

// The holes' boxes along one axis, each grown by `grow`: how many a cut at a coordinate crosses.
class HoleCrossings {
public:
    HoleCrossings(const std::vector<Box2i>& holes, int axis, int64_t grow) {
        lows_.reserve(holes.size());
        highs_.reserve(holes.size());
        for (const Box2i& box : holes) {
            if (box.empty()) continue;
            lows_.push_back(saturating_add(box.min[axis], -grow));
            highs_.push_back(saturating_add(box.max[axis], grow));
        }
        std::sort(lows_.begin(), lows_.end());
        std::sort(highs_.begin(), highs_.end());
    }

    size_t at(long long v) const {
        return size_t(std::upper_bound(lows_.begin(), lows_.end(), v) - lows_.begin()) -
               size_t(std::lower_bound(highs_.begin(), highs_.end(), v) - highs_.begin());
    }

    // The coordinate on the grid within [low, high] that the fewest boxes cross, the nearest to
    // `preferred` among those (the lower of two as near).
    long long clearest(long long preferred, long long low, long long high, long long grid) const {
        low = std::min(low, preferred), high = std::max(high, preferred);
        long long best = preferred;
        size_t fewest = at(preferred);
        const auto consider = [&](long long v) {
            v = std::clamp(static_cast<long long>(floor_div(v, grid) * grid), low, high);
            const size_t crossing = at(v);
            const auto distance = [&](long long w) { return w > preferred ? w - preferred : preferred - w; };
            if (crossing < fewest ||
                (crossing == fewest && (distance(v) < distance(best) || (distance(v) == distance(best) && v < best)))) {
                fewest = crossing;
                best = v;
            }
        };
        if (fewest == 0) return best;
        // The count changes only just after a box's end and at a box's start.
        for (auto it = std::lower_bound(highs_.begin(), highs_.end(), low); it != highs_.end() && *it < high; ++it) {
            consider(*it + 1);
            consider(*it + grid);
        }
        for (auto it = std::upper_bound(lows_.begin(), lows_.end(), low); it != lows_.end() && *it <= high; ++it)
            consider(*it - 1);
        consider(low);
        consider(high);
        return best;
    }

private:
    std::vector<long long> lows_, highs_;
};

// The batches of points a tile of one polygon holds, where any, beyond which the tiles are made
// smaller (TileGrid). The runs over a disc less a disc's tiles, turned half round where they fold
// against the sweep, cost about the same per point from one batch a tile to six; smaller tiles
// only add cuts and seams (the tiles of 86,736 points each, made smaller at two batches, cost a
// twentieth more than at four).
constexpr size_t kHeldTileBatches = 4;

// A grid of tiles over a box, about one for every kBatchPoints of `points`, as square as the box
// allows, and no tile narrower than `least_side` where that is given: cuts between tiles on grid
// lines, the outer sides beyond the reach of any offset of what the box holds.
struct TileGrid {
    std::vector<long long> xs, ys;

    TileGrid(const Box2i& box, size_t points, int64_t margin, long double least_side = 0)
        : TileGrid(box, points, margin, least_side, nullptr, {}, 0) {}

    // The tiles of one polygon with holes (`holes`: their boxes) offset by `distance`: the cuts
    // follow where its points lie, not only its box. The tiles are as wide against their height as
    // the bulk of its points (between the 2nd and 98th percentiles along each axis) lies, the
    // cuts fall at the points' quantiles, and each cut moves, by up to a quarter of the way to
    // its neighbours, to where the fewest holes (grown by the distance) cross it: a hole clear of
    // a tile's sides stays out of the booleans that cut and unite the tiles (take_inner_holes).
    // Holes crowding along one line (a band across a slab) then lie within one column of tiles.
    // Where the points lie along a few lines rather than over the plane (long rings: a disc less
    // a disc), most tiles hold none and the others many more than a batch, and a run whose arcs
    // fold against the sweep both ways (which no half turn helps, half_turn_sweeps_faster) costs
    // the square of their points: where the tiles holding any hold more than kHeldTileBatches
    // batches each, the tiles are made smaller, as the points counted in them ask, until those
    // hold about a batch each.
    TileGrid(const Box2i& box, size_t points, int64_t margin, long double least_side, const Polygon* polygon,
             const std::vector<Box2i>& holes, int64_t distance) {
        PointQuantiles quantiles[2];
        if (polygon)
            for (int axis = 0; axis < 2; ++axis) quantiles[axis] = PointQuantiles(*polygon, box, axis);
        size_t count = std::max<size_t>((points + kBatchPoints - 1) / kBatchPoints, 1);
        make(box, count, margin, least_side, polygon, quantiles, holes, distance);
        if (!polygon) return;
        // At most as many tiles as a sixteenth of a batch each would make.
        const size_t most = std::max<size_t>(points / (kBatchPoints / 16), 1);
        for (int refinement = 0; refinement < 4 && count < most; ++refinement) {
            const size_t held = points_per_held_tile(*polygon);
            if (held <= kHeldTileBatches * kBatchPoints) break;
            // Points along lines: the tiles holding any grow as the square root of all tiles.
            const long double scale = (long double)held / kBatchPoints;
            const size_t wanted =
                static_cast<size_t>(std::min<long double>((long double)count * scale * scale, (long double)most));
            if (wanted <= count) break;
            count = wanted;
            make(box, count, margin, least_side, polygon, quantiles, holes, distance);
        }
    }

    // The cuts of about `count` tiles.
    void make(const Box2i& box, size_t count, int64_t margin, long double least_side, const Polygon* polygon,
              const PointQuantiles (&quantiles)[2], const std::vector<Box2i>& holes, int64_t distance) {
        long double width = std::max<long double>((long double)box.max[0] - box.min[0], 1.0L);
        long double height = std::max<long double>((long double)box.max[1] - box.min[1], 1.0L);
        if (polygon) {
            width = std::max<long double>(quantiles[0].at(0.98L) - quantiles[0].at(0.02L), 1.0L);
            height = std::max<long double>(quantiles[1].at(0.98L) - quantiles[1].at(0.02L), 1.0L);
        }
        size_t columns =
            std::clamp<size_t>(static_cast<size_t>(std::llround(std::sqrt(count * width / height))), 1, count);
        size_t rows = (count + columns - 1) / columns;
        if (least_side > 0) {
            const auto most = [&](long double length) {
                return static_cast<size_t>(std::clamp<long double>(std::floor(length / least_side), 1.0L, count));
            };
            columns = std::min(columns, most(std::max<long double>((long double)box.max[0] - box.min[0], 1.0L)));
            rows = std::min(rows, most(std::max<long double>((long double)box.max[1] - box.min[1], 1.0L)));
        }
        const long double grid = std::max<long double>(config.grid, 1.0L);
        const auto on_grid = [&](long double v) {
            return static_cast<long long>(std::llround(std::round(v / grid) * grid));
        };
        const auto cuts = [&](int axis, size_t parts) {
            const long double low = box.min[axis], length = (long double)box.max[axis] - box.min[axis];
            std::vector<long double> nominal{low};
            for (size_t k = 1; k < parts; ++k)
                nominal.push_back(polygon ? quantiles[axis].at((long double)k / parts) : low + length * k / parts);
            nominal.push_back(box.max[axis]);
            std::vector<long long> at{saturating_add(box.min[axis], -2 * margin)};
            const HoleCrossings crossings(holes, axis, std::llabs(distance) + static_cast<int64_t>(grid));
            for (size_t k = 1; k < parts; ++k) {
                long long cut = on_grid(nominal[k]);
                if (polygon) {
                    const long double reach = std::min(nominal[k] - nominal[k - 1], nominal[k + 1] - nominal[k]) / 4;
                    cut = crossings.clearest(cut, on_grid(nominal[k] - reach), on_grid(nominal[k] + reach),
                                             static_cast<long long>(grid));
                }
                at.push_back(std::max(cut, at.back()));
            }
            at.push_back(std::max<long long>(saturating_add(box.max[axis], 2 * margin), at.back()));
            return at;
        };
        xs = cuts(0, columns);
        ys = cuts(1, rows);
    }

    // The mean count of the polygon's points in the tiles holding any.
    size_t points_per_held_tile(const Polygon& polygon) const {
        std::vector<uint32_t> held(count(), 0);
        size_t points = 0;
        const auto place = [](const std::vector<long long>& cuts, long long v) {
            const size_t k = std::upper_bound(cuts.begin() + 1, cuts.end() - 1, v) - (cuts.begin() + 1);
            return k;
        };
        for_each_ring(polygon, [&](const Ring& ring) {
            for (const Vector2i& p : ring) ++held[place(ys, p[1]) * columns() + place(xs, p[0])], ++points;
        });
        const size_t tiles = std::max<size_t>(count() - std::count(held.begin(), held.end(), 0u), 1);
        return points / tiles;
    }

    size_t columns() const { return xs.size() - 1; }
    size_t rows() const { return ys.size() - 1; }
    size_t count() const { return columns() * rows(); }
    Box2i tile(size_t index) const {
        const size_t row = index / columns(), column = index % columns();
        return Box2i{{xs[column], ys[row]}, {xs[column + 1], ys[row + 1]}};
    }
    // The first and one past the last index along an axis of the tiles whose sides, moved out by
    // margin, reach the interval [low, high].
    static std::pair<size_t, size_t> span(const std::vector<long long>& cuts, long long low, long long high,
                                          int64_t margin) {
        const auto first = std::partition_point(cuts.begin() + 1, cuts.end(),
                                                [&](long long cut) { return (__int128)cut + margin < low; }) -
                           (cuts.begin() + 1);
        const auto last = std::partition_point(cuts.begin(), cuts.end() - 1,
                                               [&](long long cut) { return (__int128)cut - margin <= high; }) -
                          cuts.begin();
        return {static_cast<size_t>(first), static_cast<size_t>(std::max(first, last))};
    }
};

Box2i grown_box(const Box2i& box, int64_t margin) {
    return Box2i{{saturating_add(box.min[0], -margin), saturating_add(box.min[1], -margin)},
                 {saturating_add(box.max[0], margin), saturating_add(box.max[1], margin)}};
}

// The items of a set by the tiles of a grid whose reach (each tile grown by the margin) their boxes
// meet, each tile's in the set's order (an empty box meets none): members(t) for t.
struct TileMembers {
    std::vector<size_t> starts, members;

    TileMembers(const TileGrid& grid, const std::vector<Box2i>& boxes, int64_t margin) : starts(grid.count() + 1, 0) {
        const auto for_each_tile = [&](size_t i, auto visit) {
            const Box2i& box = boxes[i];
            if (box.empty()) return;
            const auto [x0, x1] = TileGrid::span(grid.xs, box.min[0], box.max[0], margin);
            const auto [y0, y1] = TileGrid::span(grid.ys, box.min[1], box.max[1], margin);
            for (size_t row = y0; row < y1; ++row)
                for (size_t column = x0; column < x1; ++column) visit(row * grid.columns() + column);
        };
        for (size_t i = 0; i < boxes.size(); ++i) for_each_tile(i, [&](size_t t) { ++starts[t + 1]; });
        for (size_t t = 0; t < grid.count(); ++t) starts[t + 1] += starts[t];
        members.resize(starts.back());
        std::vector<size_t> next(starts.begin(), starts.end() - 1);
        for (size_t i = 0; i < boxes.size(); ++i) for_each_tile(i, [&](size_t t) { members[next[t]++] = i; });
    }

    std::span<const size_t> of(size_t t) const { return {members.data() + starts[t], starts[t + 1] - starts[t]}; }
};

// Long rings of a polygon cut to the reach of every tile of a grid (the tile grown by the margin),
// by halving: the tiles are split in two across their larger count, each ring is cut to the reach
// of either half, each half's parts to the reach of its halves, and so on down to single tiles.
// A ring goes over about once for every halving instead of once for every tile: one long ring
// reaches every tile (a disc less an off-centre disc of as many points). A ring whose box meets no
// reach is left out there, and one whose box a reach holds is kept whole, as for a cut of its own.
// Where an edge crosses the sides of a half's reach and then of a tile's, the tile's cut is made
// on the half's rounded point: it lies within a unit of the point cutting the ring at once would
// give, on the sides of the tile's reach only, where the offset does not reach into the tile.
class TileRingClips {
public:
    TileRingClips(const TileGrid& grid, int64_t margin, std::vector<const Ring*> rings)
        : grid_(grid),
          margin_(margin),
          boxes_(rings.size()),
          clips_(grid.count() * rings.size()),
          reached_(grid.count() * rings.size(), 0) {
        for (size_t k = 0; k < rings.size(); ++k) boxes_[k] = ring_box(*rings[k]);
        if (!rings.empty()) split(rings, 0, grid.columns(), 0, grid.rows());
    }

    // Whether ring k reaches the tile's reach, and its part there.
    bool reaches(size_t tile, size_t k) const { return reached_[tile * boxes_.size() + k] != 0; }
    const Ring& clip(size_t tile, size_t k) const { return clips_[tile * boxes_.size() + k]; }

private:
    Box2i reach(size_t c0, size_t c1, size_t r0, size_t r1) const {
        return grown_box(Box2i{{grid_.xs[c0], grid_.ys[r0]}, {grid_.xs[c1], grid_.ys[r1]}}, margin_);
    }

    // `rings` (null where a ring does not reach) lie cut to the reach of columns [c0, c1) and rows
    // [r0, r1) already.
    void split(const std::vector<const Ring*>& rings, size_t c0, size_t c1, size_t r0, size_t r1) {
        const size_t count = rings.size();
        if (c1 - c0 == 1 && r1 - r0 == 1) {
            const size_t tile = r0 * grid_.columns() + c0;
            for (size_t k = 0; k < count; ++k)
                if (rings[k]) {
                    clips_[tile * count + k] = *rings[k];
                    reached_[tile * count + k] = 1;
                }
            return;
        }
        const bool across = c1 - c0 >= r1 - r0;
        const size_t middle = across ? (c0 + c1) / 2 : (r0 + r1) / 2;
        for (int half = 0; half < 2; ++half) {
            const size_t hc0 = across && half == 1 ? middle : c0, hc1 = across && half == 0 ? middle : c1;
            const size_t hr0 = !across && half == 1 ? middle : r0, hr1 = !across && half == 0 ? middle : r1;
            const Box2i box = reach(hc0, hc1, hr0, hr1);
            std::vector<Ring> cut;
            cut.reserve(count);
            std::vector<const Ring*> parts(count, nullptr);
            for (size_t k = 0; k < count; ++k) {
                if (!rings[k] || !boxes_[k].intersects(box)) continue;
                if (box.contains(boxes_[k])) {
                    parts[k] = rings[k];
                    continue;
                }
                cut.push_back(clip_ring(*rings[k], box));
                parts[k] = &cut.back();
            }
            split(parts, hc0, hc1, hr0, hr1);
        }
    }

    const TileGrid& grid_;
    int64_t margin_;
    std::vector<Box2i> boxes_;
    std::vector<Ring> clips_;
    std::vector<char> reached_;
};

// The boxes of a polygon's holes.
std::vector<Box2i> hole_boxes(const Polygon& polygon) {
    std::vector<Box2i> boxes(polygon.holes.size());
    for (size_t h = 0; h < boxes.size(); ++h)
        for (const Vector2i& p : polygon.holes[h]) boxes[h].expand(p);
    return boxes;
}

// The part of a polygon within the box (clip_ring on each ring; holes wholly outside left out, holes
// wholly inside kept as they are) into `clipped`; false when nothing of its outer ring is left.
bool clip_polygon(const Polygon& polygon, const Box2i& box, Polygon& clipped) {
    clipped.vertices = clip_ring(polygon.vertices, box);
    clipped.holes.clear();
    if (clipped.vertices.size() < 3) return false;
    for (const Ring& hole : polygon.holes) {
        const Box2i hole_box = ring_box(hole);
        if (!hole_box.intersects(box)) continue;
        if (box.contains(hole_box)) clipped.holes.push_back(hole);
        else clipped.holes.push_back(clip_ring(hole, box));
    }
    return true;
}

// The results of one tile's run cut back to the tile, appended to pieces with the tile's index.
// Results clear of the tile's sides are kept whole; the others are cut ring by ring (clip_polygon:
// where a ring leaves the tile and comes back, its part runs along the tile's side) and marked in
// `cut`, for the union across the tiles to take, which leaves of them what encloses an area.
void cut_to_tile(std::vector<Polygon>& tile_pieces, const Box2i& tile, size_t index, std::vector<Polygon>& pieces,
                 std::vector<size_t>& piece_tile, std::vector<char>& cut) {
    for (Polygon& piece : tile_pieces) {
        const Box2i box = ring_box(piece.vertices);
        // (A result that meets the tile at most along its sides leaves nothing in it.)
        if (box.max[0] <= tile.min[0] || box.max[1] <= tile.min[1] || box.min[0] >= tile.max[0] ||
            box.min[1] >= tile.max[1])
            continue;
        if (strictly_inside(box, tile)) {
            pieces.push_back(std::move(piece));
            cut.push_back(0);
            continue;
        }
        Polygon clipped;
        if (!clip_polygon(piece, tile, clipped)) continue;
        // (A cut point can fall on the point next to it: the stitching of the tiles takes rings
        // without repeated points.)
        remove_repeated_points(clipped.vertices);
        for (Ring& hole : clipped.holes) remove_repeated_points(hole);
        pieces.push_back(std::move(clipped));
        cut.push_back(1);
    }
    piece_tile.resize(pieces.size(), index);
}

// Results of a grid's tiles (cut to their tiles by cut_to_tile) moved to output. Those clear of
// their tile's sides go as they are; the cut ones meet those of other tiles only along the tiles'
// sides, where they are stitched together (stitch_along_box_sides) without a sweep. Where they do
// not stitch (rings touching at a point on a side), they are united across the tiles instead.
void join_tiles(std::vector<Polygon>& pieces, const std::vector<size_t>& piece_tile, const std::vector<char>& cut,
                const TileGrid& grid, std::vector<Polygon>& output) {
    const auto tile_box = [&](size_t t) { return grid.tile(t); };
    std::vector<Box2i> tiles;
    tiles.reserve(grid.count());
    for (size_t t = 0; t < grid.count(); ++t) {
        const Box2i tile = grid.tile(t);
        if (tile.min[0] < tile.max[0] && tile.min[1] < tile.max[1]) tiles.push_back(tile);
    }
    std::vector<Polygon> seam;
    std::vector<size_t> seam_piece;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (!cut[i]) continue;
        seam.push_back(std::move(pieces[i]));
        seam_piece.push_back(i);
    }
    const size_t first = output.size();
    if (stitch_along_box_sides(seam, tiles, output)) {
        // The points where the tiles cut the rings lie on whole units only: the stitched polygons
        // are snapped to the grid, as the union across the tiles would give them. (Where an
        // outline crosses a side, each tile rounded its cut point on its own: the two can lie a
        // unit or two apart, a step along the side that snapping closes.)
        for (size_t i = first; i < output.size(); ++i) output[i].normalize();
        for (size_t i = 0; i < pieces.size(); ++i)
            if (!cut[i]) output.push_back(std::move(pieces[i]));
        return;
    }
    for (size_t k = 0; k < seam.size(); ++k) pieces[seam_piece[k]] = std::move(seam[k]);
    unite_across_tiles(pieces, piece_tile, output, tile_box, &cut);
}

// Tiles of a growth are no narrower than this many offset reaches: a tile of side s takes in, with
// its reach r on every side, (s + 2r)^2 / s^2 times its own area, at most half as much again here.
// Narrower tiles would offset every hole near their sides again in their neighbours, where one
// reach spans a few holes (a slab grown by 0.2 um on a pitch of 0.5 um).
constexpr long double kGrowthTileReaches = 9.0L;

// Offset of one large polygon cut into tiles of about kBatchPoints points (for a growth, no
// narrower than kGrowthTileReaches reaches): each tile's run takes the polygon clipped to the tile
// grown by the offset's reach, within which the run's outline is the whole polygon's; its results
// are cut back to the tile, and results meeting across tiles are united. Tile sides lie on the
// grid; the tiles are a function of the polygon alone (its box and points), and every tile is
// swept along the polygon's longer side, as one run over it would be: a tile turned by its own
// box would sweep across a band of holes that lies along the polygon, with all of them on the
// sweep line at once (a slab whose holes crowd along its middle, grown by 0.2 um: the tiles cost
// eleven times the one run). With `taken`, the polygon is given back (emptied) once every tile is
// offset: the union of the tiles' results, the largest step, runs without it.
void offset_in_tiles(const Polygon& polygon, const Box2i& box, size_t points, int64_t distance, int join,
                     OffsetRuns& runs, std::vector<Polygon>& output, Polygon* taken) {
    const int64_t margin = offset_margin(distance);
    std::vector<Box2i> holes = hole_boxes(polygon);
    const TileGrid grid(box, points, margin, distance > 0 ? kGrowthTileReaches * margin : 0.0L, &polygon, holes,
                        distance);
    std::vector<Polygon> pieces, tile_pieces;
    std::vector<size_t> piece_tile;
    std::vector<char> piece_cut;
    OffsetRuns tile_runs(distance, join);
    // A tile looks at the holes near it only. Rings of more points than a tile's share are cut to
    // the tiles by halving (TileRingClips, the outer ring first), the others tile by tile.
    const TileMembers near(grid, holes, margin);
    std::vector<const Ring*> long_rings;
    std::vector<size_t> long_index(polygon.holes.size() + 1, SIZE_MAX);
    for (size_t r = 0; r <= polygon.holes.size(); ++r) {
        const Ring& ring = r == 0 ? polygon.vertices : polygon.holes[r - 1];
        if (ring.size() <= kBatchPoints) continue;
        long_index[r] = long_rings.size();
        long_rings.push_back(&ring);
    }
    const TileRingClips long_clips(grid, margin, std::move(long_rings));
    Polygon clipped;
    for (size_t t = 0; t < grid.count(); ++t) {
        const Box2i tile = grid.tile(t);
        if (tile.min[0] >= tile.max[0] || tile.min[1] >= tile.max[1]) continue;
        const Box2i reach = grown_box(tile, margin);
        clipped.holes.clear();
        if (long_index[0] == SIZE_MAX) clipped.vertices = clip_ring(polygon.vertices, reach);
        else if (long_clips.reaches(t, long_index[0])) clipped.vertices = long_clips.clip(t, long_index[0]);
        else clipped.vertices.clear();
        if (clipped.vertices.size() < 3) continue;
        for (const size_t h : near.of(t)) {
            if (!holes[h].intersects(reach)) continue;
            const size_t k = long_index[h + 1];
            if (k != SIZE_MAX) {
                if (long_clips.reaches(t, k)) clipped.holes.push_back(long_clips.clip(t, k));
            } else if (reach.contains(holes[h])) clipped.holes.push_back(polygon.holes[h]);
            else clipped.holes.push_back(clip_ring(polygon.holes[h], reach));
        }
        tile_runs.run({&clipped}, box);
        tile_pieces.clear();
        tile_runs.move_results_to(tile_pieces);
        cut_to_tile(tile_pieces, tile, t, pieces, piece_tile, piece_cut);
    }
    runs.move_results_to(output);
    if (taken) *taken = Polygon();
    std::vector<Box2i>().swap(holes);
    release_freed_memory(points * sizeof(Vector2i));
    join_tiles(pieces, piece_tile, piece_cut, grid, output);
}

// Erosion of a group of polygons within reach of one another whose union is too large for one
// run, tile by tile without merging the whole group: each tile merges only the polygons that reach
// the tile grown by the offset's reach, clipped to it (within which their union is the whole
// group's), erodes that (the axis-parallel engine where the tile is rectilinear and the joins
// mitered), and cuts the result back to the tile; results meeting across tiles are united. No run
// meets more than a tile's edges, and no outline of the whole group is made until the end. False,
// with nothing done, when the tiles would hold more than half as many points again as the group.
bool erode_group_in_tiles(const std::vector<const Polygon*>& group, int64_t distance, int join,
                          std::vector<Polygon>& output) {
    const int64_t margin = offset_margin(distance);
    std::vector<Box2i> boxes;
    std::vector<size_t> polygon_points;
    boxes.reserve(group.size());
    polygon_points.reserve(group.size());
    Box2i box;
    size_t points = 0;
    for (const Polygon* polygon : group) {
        boxes.push_back(rings_box(*polygon));
        box.expand(boxes.back());
        polygon_points.push_back(ring_points(*polygon));
        points += polygon_points.back();
    }
    const TileGrid grid(box, points, margin);
    // The members of each tile, tile after tile.
    const TileMembers tiles(grid, boxes, margin);
    // Polygons large against the tiles would be merged again in every tile they reach: such a
    // group is merged whole instead. (A polygon's points are counted once, not at every tile: one
    // piece of many holes reaches all of them.)
    size_t tiled_points = 0;
    for (size_t i : tiles.members) tiled_points += polygon_points[i];
    if (2 * tiled_points > 3 * points) return false;

    std::vector<Polygon> pieces, tile_pieces, clipped;
    std::vector<size_t> piece_tile;
    std::vector<char> piece_cut;
    std::vector<const Polygon*> inputs;
    OffsetRuns tile_runs(distance, join);
    for (size_t t = 0; t < grid.count(); ++t) {
        const Box2i tile = grid.tile(t);
        const std::span<const size_t> members = tiles.of(t);
        if (members.empty() || tile.min[0] >= tile.max[0] || tile.min[1] >= tile.max[1]) continue;
        const Box2i reach = grown_box(tile, margin);
        inputs.clear();
        clipped.clear();
        clipped.reserve(members.size());
        for (const size_t i : members) {
            if (reach.contains(boxes[i])) {
                inputs.push_back(group[i]);
                continue;
            }
            clipped.emplace_back();
            if (clip_polygon(*group[i], reach, clipped.back())) inputs.push_back(&clipped.back());
            else clipped.pop_back();
        }
        if (inputs.empty()) continue;
        tile_pieces.clear();
        if (join != kOffsetJoinMiter || !fast_rectilinear_erosion(inputs, -distance, tile_pieces)) {
            const std::vector<Polygon> merged = fast_boolean_polygon_sets(inputs, {}, kBooleanUnion);
            tile_runs.run(polygons_with_rings(merged), reach);
            tile_runs.move_results_to(tile_pieces);
        }
        cut_to_tile(tile_pieces, tile, t, pieces, piece_tile, piece_cut);
    }
    join_tiles(pieces, piece_tile, piece_cut, grid, output);
    return true;
}

// A group of polygons whose offsets meet, too large for one run, offset tile by tile: the tiles
// are spatial_batches of the group, and only results of different tiles that meet (as
// proximity_groups tells) are united, with the boolean engine; the others go straight to output.
// Results of runs gathered so far go to output first.
void offset_tiles(const std::vector<const Polygon*>& polygons, const std::vector<Box2i>& boxes,
                  std::span<const size_t> members, int64_t distance, int join, OffsetRuns& runs,
                  std::vector<Polygon>& output) {
    std::vector<Box2i> member_boxes;
    std::vector<size_t> member_points;
    member_boxes.reserve(members.size());
    member_points.reserve(members.size());
    for (size_t i : members) {
        member_boxes.push_back(boxes[i]);
        member_points.push_back(ring_points(*polygons[i]));
    }
    const std::vector<std::vector<size_t>> tiles = spatial_batches(member_boxes, member_points);
    std::vector<Box2i>().swap(member_boxes);

    std::vector<Polygon> pieces;
    std::vector<size_t> piece_tile;
    std::vector<const Polygon*> run;
    OffsetRuns tile_runs(distance, join);
    for (size_t t = 0; t < tiles.size(); ++t) {
        run.clear();
        Box2i box;
        for (size_t k : tiles[t]) {
            run.push_back(polygons[members[k]]);
            box.expand(boxes[members[k]]);
        }
        tile_runs.run(run, box);
        tile_runs.move_results_to(pieces);
        piece_tile.resize(pieces.size(), t);
    }
    runs.move_results_to(output);
    unite_across_tiles(pieces, piece_tile, output);
}

// One run over one polygon (with rings), its results to `runs`. False with the error recorded when a
// coordinate lies beyond the library's range.
bool offset_alone(const Polygon& polygon, int64_t distance, OffsetRuns& runs, ErrorHandler& error) {
    const std::vector<const Polygon*> alone{&polygon};
    if (!rings_in_clipper_range(alone, offset_reach(distance), error)) return false;
    try {
        runs.run(alone, rings_box(polygon));
    } catch (const ClipperLib::clipperException&) {
        error.set_error(kClipperRangeMessage);
        return false;
    }
    return true;
}

// Erosion of disjoint polygons (the merged input): no two erosions meet, so each polygon with its
// holes is eroded alone, in a run of its own or, beyond kTiledPoints points, tile by tile
// (offset_in_tiles, which gives it back): a polygon's result depends on that polygon alone, never
// on the others of the set, their number or where they lie. The polygons are taken in an order
// along a Hilbert curve (spatial_batches), so that runs one after another work on memory close
// by. False with the error recorded when a coordinate lies beyond the library's range.
bool offset_disjoint(std::vector<Polygon>& merged, int64_t distance, int join, OffsetRuns& runs,
                     std::vector<Polygon>& output, ErrorHandler& error) {
    if (merged.size() == 1 && merged[0].vertices.size() >= 3 && ring_points(merged[0]) <= kTiledPoints)
        return offset_alone(merged[0], distance, runs, error);
    std::vector<Polygon*> polygons;
    polygons.reserve(merged.size());
    for (Polygon& polygon : merged)
        if (polygon.vertices.size() >= 3) polygons.push_back(&polygon);
    if (!rings_in_clipper_range({polygons.begin(), polygons.end()}, offset_reach(distance), error)) return false;
    std::vector<Box2i> boxes;
    boxes.reserve(polygons.size());
    for (const Polygon* polygon : polygons) boxes.push_back(rings_box(*polygon));
    std::vector<size_t> points;
    points.reserve(polygons.size());
    for (const Polygon* polygon : polygons) points.push_back(ring_points(*polygon));
    try {
        for_each_in_batches(boxes, points, [&](size_t i) {
            if (points[i] > kTiledPoints)
                offset_in_tiles(*polygons[i], boxes[i], points[i], distance, join, runs, output, polygons[i]);
            else runs.run({polygons[i]}, boxes[i]);
        });
    } catch (const ClipperLib::clipperException&) {
        error.set_error(kClipperRangeMessage);
        return false;
    }
    return true;
}

// Side of the cells of the windows around slanted polygons, in offset reaches.
constexpr int64_t kWindowCellReaches = 8;

// The side of the windows' cells for an offset of the given reach: square cells on the grid, a few
// reaches wide, narrow enough to follow a slanted wire closely, wide enough that a wire crosses few
// of them.
int64_t window_cell(int64_t margin) {
    const int64_t grid = std::max<int64_t>(config.grid, 1);
    return clamp_int64(-floor_div(-(__int128)kWindowCellReaches * margin, grid) * grid);
}

// Erosion with mitered joins of a set that is rectilinear but for a few slanted polygons. Erosion
// is local (the result at a point depends only on the input within the offset's reach), so away
// from the slanted polygons the axis-parallel engine's erosion of the rectilinear ones is the whole
// set's: it serves the plane but for windows around the slanted polygons (square cells on the grid
// that come within twice the reach of one, joined along rows: cell_windows). There, the
// rectilinear polygons merged and cut to the windows grown by the reach (within which their union
// is the whole set's) and the slanted polygons are united, eroded as merged polygons are
// (offset_disjoint) and cut back to the windows; only the rings that reach a window are united
// with the rest (unite_at_windows). Each point the windows hold costs about as much as one on the
// general path, every other point a third of that: `done` is false, with nothing done, when the
// windows would hold more than three quarters of the points (where the two paths were measured to
// cost about the same) or when the set is not of this kind; false is returned, with the error
// recorded, when a coordinate lies beyond the library's range. `out_of_reach` tells that the set
// was not taken because it lies out of the windows' reach of the origin (kRectilinearEngineLimit).
bool erode_around_slanted_in_reach(const std::vector<const Polygon*>& polygons, int64_t distance,
                                   std::vector<Polygon>& output, ErrorHandler& error, bool& done, bool& out_of_reach) {
    done = out_of_reach = false;
    const int64_t margin = offset_margin(distance);
    if (margin > kRectilinearEngineLimit) return true;
    const int64_t cell = window_cell(margin);
    std::vector<const Polygon*> straight, slanted;
    std::vector<Box2i> boxes;
    boxes.reserve(polygons.size());
    size_t points = 0;
    for (const Polygon* polygon : polygons) {
        boxes.push_back(rings_box(*polygon));
        points += ring_points(*polygon);
        if (polygon_fits_rectilinear_engine(*polygon)) {
            straight.push_back(polygon);
            continue;
        }
        slanted.push_back(polygon);
        const Box2i grown = grown_box(boxes.back(), saturating_add(2 * margin, 2 * cell));
        for (long long v : {grown.min[0], grown.min[1], grown.max[0], grown.max[1]})
            if (v > kRectilinearEngineLimit || v < -kRectilinearEngineLimit) {
                out_of_reach = true;
                return true;
            }
    }
    if (straight.empty() || slanted.empty()) return true;
    const std::vector<Box2i> windows = cell_windows(slanted, 2 * margin, cell, points);
    if (windows.empty()) return true;
    // The rectilinear polygons reaching a window, merged and cut to the windows grown by the reach
    // (within which their union is the whole set's) by the axis-parallel engine, and the slanted
    // ones whole (the windows hold them).
    std::vector<Box2i> reaches;
    reaches.reserve(windows.size());
    for (const Box2i& window : windows) reaches.push_back(grown_box(window, margin));
    std::vector<Polygon> near;
    {
        std::vector<char> reaching(polygons.size(), 0);
        for (const std::vector<size_t>& window : boxes_meeting_windows(boxes, reaches))
            for (size_t i : window) reaching[i] = 1;
        std::vector<const Polygon*> reaching_straight;
        for (size_t i = 0; i < polygons.size(); ++i)
            if (reaching[i] && polygon_fits_rectilinear_engine(*polygons[i])) reaching_straight.push_back(polygons[i]);
        const std::vector<Polygon> frames = box_frames(reaches);
        std::vector<const Polygon*> frame_pointers;
        frame_pointers.reserve(frames.size());
        for (const Polygon& frame : frames) frame_pointers.push_back(&frame);
        near = fast_boolean_polygon_sets(reaching_straight, frame_pointers, kBooleanIntersection);
    }
    size_t near_points = 0;
    for (const Polygon& polygon : near) near_points += ring_points(polygon);
    for (const Polygon* polygon : slanted) near_points += ring_points(*polygon);
    if (4 * near_points > 3 * points) return true;
    std::vector<Polygon> outside;
    if (!fast_rectilinear_erosion_outside(straight, -distance, windows, outside)) return true;
    done = true;
    std::vector<const Polygon*>().swap(straight);
    std::vector<Polygon> eroded;
    {
        std::vector<const Polygon*> inputs;
        inputs.reserve(near.size() + slanted.size());
        for (const Polygon& polygon : near) inputs.push_back(&polygon);
        inputs.insert(inputs.end(), slanted.begin(), slanted.end());
        std::vector<Polygon> merged = unite_in_windows(inputs);
        std::vector<Polygon>().swap(near);
        OffsetRuns runs(distance, kOffsetJoinMiter);
        if (!offset_disjoint(merged, distance, kOffsetJoinMiter, runs, eroded, error)) return false;
        runs.move_results_to(eroded);
    }
    unite_at_windows(std::move(outside), cut_to_windows(eroded, windows), windows, output);
    return true;
}

// The move (-shift) that brings the box, grown by `reach`, within the windows' reach of the origin
// (kRectilinearEngineLimit): grid_centred_shift. False for a box too wide.
bool shift_windows_into_reach(const Box2i& box, int64_t reach, Vector2i& shift) {
    return grid_centred_shift(box, reach, kRectilinearEngineLimit, shift);
}

// Copies of the polygons moved by -shift.
std::vector<Polygon> moved_copies(const std::vector<const Polygon*>& polygons, const Vector2i& shift) {
    const auto move_ring = [&](const Ring& ring) {
        Ring result;
        result.reserve(ring.size());
        for (const Vector2i& p : ring) result.push_back(Vector2i{p[0] - shift[0], p[1] - shift[1]});
        return result;
    };
    std::vector<Polygon> moved(polygons.size());
    for (size_t i = 0; i < polygons.size(); ++i) {
        moved[i].vertices = move_ring(polygons[i]->vertices);
        moved[i].holes.reserve(polygons[i]->holes.size());
        for (const Ring& hole : polygons[i]->holes) moved[i].holes.push_back(move_ring(hole));
    }
    return moved;
}

// The polygons from `first` on moved by shift.
void move_results(std::vector<Polygon>& polygons, size_t first, const Vector2i& shift) {
    for (size_t i = first; i < polygons.size(); ++i) {
        Polygon& polygon = polygons[i];
        for (Vector2i& p : polygon.vertices) p = Vector2i{p[0] + shift[0], p[1] + shift[1]};
        for (Ring& hole : polygon.holes)
            for (Vector2i& p : hole) p = Vector2i{p[0] + shift[0], p[1] + shift[1]};
        polygon.clear_caches();
    }
}

template <class PolygonSet>
std::vector<Polygon> offset_set(const PolygonSet& polygons, int64_t distance, int join, ErrorHandler& error);

// Erosion of a set too wide for the windows' reach, in bands across x: cut where no polygon's
// box reaches across, polygons of different bands never touch, so their merged pieces and their
// erosions lie apart. Neighbouring bands are taken together while they fit the windows' reach
// (`reach` around them, shift_windows_into_reach), and each band is eroded alone, moved near the
// origin (offset_set: by the windows, or as a whole set where they do not take it) and moved
// back. `done` is false, with nothing done, where a band cannot be made to fit.
bool erode_in_bands(const std::vector<const Polygon*>& polygons, int64_t distance, int64_t reach,
                    std::vector<Polygon>& output, ErrorHandler& error, bool& done) {
    std::vector<std::pair<Box2i, const Polygon*>> sorted;
    sorted.reserve(polygons.size());
    for (const Polygon* polygon : polygons) sorted.emplace_back(rings_box(*polygon), polygon);
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.first.min[0] < b.first.min[0]; });
    struct Band {
        size_t begin, end;
        Box2i box;
    };
    std::vector<Band> bands;
    Vector2i shift;
    for (size_t begin = 0, end = 0; begin < sorted.size(); begin = end) {
        // The polygons from `begin` whose boxes overlap in x, one after another.
        Box2i box = sorted[begin].first;
        for (end = begin + 1; end < sorted.size() && sorted[end].first.min[0] <= box.max[0]; ++end)
            box.expand(sorted[end].first);
        if (!bands.empty()) {
            Box2i joined = bands.back().box;
            joined.expand(box);
            if (shift_windows_into_reach(joined, reach, shift)) {
                bands.back().end = end, bands.back().box = joined;
                continue;
            }
        }
        if (!shift_windows_into_reach(box, reach, shift)) return true;
        bands.push_back({begin, end, box});
    }
    done = true;
    std::vector<const Polygon*> band_polygons;
    for (const Band& band : bands) {
        shift_windows_into_reach(band.box, reach, shift);
        band_polygons.clear();
        for (size_t i = band.begin; i < band.end; ++i) band_polygons.push_back(sorted[i].second);
        std::vector<Polygon> eroded = offset_set(moved_copies(band_polygons, shift), distance, kOffsetJoinMiter, error);
        if (error.has_error()) return false;
        move_results(eroded, 0, shift);
        for (Polygon& polygon : eroded) output.push_back(std::move(polygon));
    }
    return true;
}

// erode_around_slanted_in_reach, and for a set out of the windows' reach of the origin, the same
// on the set moved near the origin by whole grid steps (shift_windows_into_reach), its results
// moved back before they are used: a set far out takes the windows as it would near the origin,
// and gives the same rings wherever it lies beyond their reach. The results lie within the set's
// box, so moved back they stay within the range its coordinates were accepted in. A set too wide
// for the windows' reach is eroded in bands that fit it (erode_in_bands), or else left to the
// general path.
bool erode_around_slanted(const std::vector<const Polygon*>& polygons, int64_t distance, std::vector<Polygon>& output,
                          ErrorHandler& error, bool& done) {
    bool out_of_reach = false;
    if (!erode_around_slanted_in_reach(polygons, distance, output, error, done, out_of_reach)) return false;
    if (done || !out_of_reach) return true;
    const int64_t margin = offset_margin(distance);
    // Moved or not, a set with no rectilinear polygon, or only those, is not of the windows' kind.
    Box2i box;
    bool straight = false, slanted = false;
    for (const Polygon* polygon : polygons) {
        box.expand(rings_box(*polygon));
        Box2i unused;
        if (!(straight && slanted)) (polygon_is_rectilinear(*polygon, unused) ? straight : slanted) = true;
    }
    if (!(straight && slanted)) return true;
    const int64_t reach = saturating_add(2 * margin, 2 * window_cell(margin));
    Vector2i shift;
    if (!shift_windows_into_reach(box, reach, shift))
        return erode_in_bands(polygons, distance, reach, output, error, done);
    const std::vector<Polygon> moved = moved_copies(polygons, shift);
    std::vector<const Polygon*> moved_pointers;
    moved_pointers.reserve(moved.size());
    for (const Polygon& polygon : moved) moved_pointers.push_back(&polygon);
    const size_t first = output.size();
    if (!erode_around_slanted_in_reach(moved_pointers, distance, output, error, done, out_of_reach)) return false;
    move_results(output, first, shift);
    return true;
}

// Dilation: groups of polygons whose offsets may meet (their outlines within twice the offset's
// reach, proximity_groups) are offset apart, each in runs of its own: a group's result depends on
// that group alone, never on the others of the set, their number or where they lie. Groups of no
// more points than a batch have one run each, taken in an order along a Hilbert curve
// (spatial_batches) so that runs one after another work on memory close by. A larger group has a
// run of its own while that run's sweep costs less than tiles and their uniting
// (one_offset_run_pays), and goes tile by tile (offset_tiles) beyond: the cost per point follows the cheaper of the two, with no step between them. The
// results of small groups go to `runs`, those of larger groups straight to output. False with the
// error recorded when a coordinate lies beyond the library's range.
bool offset_groups(const std::vector<const Polygon*>& polygons, int64_t distance, int join, OffsetRuns& runs,
                   std::vector<Polygon>& output, ErrorHandler& error) {
    // One polygon of no more points than a batch is one group and one run, with nothing to order.
    if (polygons.size() == 1 && ring_points(*polygons[0]) <= kBatchPoints)
        return offset_alone(*polygons[0], distance, runs, error);
    // The small groups, laid out one after another.
    IndexGroups small;
    small.starts.push_back(0);
    std::vector<Box2i> small_boxes;
    std::vector<size_t> small_points;
    std::vector<const Polygon*> group_polygons;
    // A group's own run hands its results straight to output, as the tiles do: gathered with
    // the small groups' they would be held twice while they are made into polygons. (Made on
    // first use: most sets have no group that large.)
    std::optional<OffsetRuns> group_runs;
    const bool done =
        visit_groups(polygons, distance, offset_margin(distance), error, [&](const auto& group, const auto& boxes) {
            size_t points = 0;
            for (size_t i : group) points += ring_points(*polygons[i]);
            if (points > kBatchPoints) {
                group_polygons.clear();
                for (size_t i : group) group_polygons.push_back(polygons[i]);
                const Box2i box = members_box(group, boxes);
                if (one_offset_run_pays(group_polygons, box, distance)) {
                    if (!group_runs) group_runs.emplace(distance, join);
                    group_runs->run(group_polygons, box);
                    group_runs->move_results_to(output);
                } else if (group.size() == 1 && points > kTiledPoints) {
                    // One polygon (a slab with many holes) is cut into tiles of its own.
                    offset_in_tiles(*group_polygons[0], box, points, distance, join, runs, output, nullptr);
                } else {
                    offset_tiles(polygons, boxes, group, distance, join, runs, output);
                }
                return;
            }
            small.members.insert(small.members.end(), group.begin(), group.end());
            small.starts.push_back(small.members.size());
            small_boxes.push_back(members_box(group, boxes));
            small_points.push_back(points);
        });
    if (!done) return false;
    try {
        std::vector<const Polygon*> run;
        for_each_in_batches(small_boxes, small_points, [&](size_t g) {
            run.clear();
            for (size_t i : small[g]) run.push_back(polygons[i]);
            runs.run(run, small_boxes[g]);
        });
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
    if (distance < 0 && join == kOffsetJoinMiter) {
        // Rectilinear input is eroded by the axis-parallel engine, merge and offset in one sweep.
        std::vector<Polygon> eroded;
        if (fast_rectilinear_erosion(polygons, -distance, eroded)) return eroded;
    }
    if (distance > 0 && join == kOffsetJoinMiter) {
        // Rectilinear input is grown by the axis-parallel engine, merge and offset in one sweep.
        std::vector<Polygon> grown;
        if (fast_rectilinear_growth(polygons, distance, grown)) return grown;
    }
    const std::vector<const Polygon*> inputs = polygons_with_rings(polygons);
    std::vector<Polygon> output;
    const RingCount count = count_rings(inputs);
    // A set of no more points than a batch has no group or polygon large enough for tiles or a
    // run of its own, so every result comes from `runs`, in run order: they go straight to output,
    // and the pieces of its union straight to the merged polygons.
    const bool few = count.points <= kBatchPoints;
    OffsetRuns runs(distance, join, few ? &output : nullptr);
    runs.reserve_results(count.points, count.rings);
    bool done = true;
    if (distance < 0) {
        // Erosion works on the merged outline, so that touching pieces shrink as one; the merged
        // polygons are disjoint, so their erosions never meet. The union's pieces are gathered
        // flat as they come and made into polygons once it is done: made one by one among the
        // union's own short-lived memory, they would stay scattered over it, and every run
        // would then allocate in the holes between them, far apart.
        // Groups of more than kTiledGroupPoints points, of polygons small against a tile, are
        // eroded tile by tile instead of merged whole (erode_group_in_tiles).
        if (!rings_in_clipper_range(inputs, offset_reach(distance), error)) return {};
        // A lone polygon whose ring is strictly convex and on the grid is its own union, up to
        // where its ring starts and which way round it runs, which its erosion does not heed: of
        // few points, its one run gives the result straight to output.
        if (few && inputs.size() == 1 && inputs[0]->is_normal() && runs.erode_convex(*inputs[0], rings_box(*inputs[0])))
            return output;
        try {
            bool eroded = false;
            // (One polygon is either rectilinear or slanted, never the mix the windows are for.)
            if (join == kOffsetJoinMiter && inputs.size() > 1 &&
                !erode_around_slanted(inputs, distance, output, error, eroded))
                return {};
            if (eroded) return output;
        } catch (const ClipperLib::clipperException&) {
            error.set_error(kClipperRangeMessage);
            return {};
        }
        std::vector<Polygon> merged;
        FlatPolygons gathered;
        if (!few) gathered.reserve(count.points, count.rings, inputs.size());
        try {
            fast_union_in_groups(
                polygons,
                [&](std::vector<Polygon>& piece) {
                    if (!few) {
                        for (const Polygon& polygon : piece) gathered.append_polygon(polygon);
                        return;
                    }
                    // (The union's polygons are made normalized, as the flat store makes them.)
                    for (Polygon& polygon : piece) merged.push_back(std::move(polygon));
                },
                [&](const std::vector<const Polygon*>& group) {
                    size_t points = 0;
                    for (const Polygon* polygon : group) points += ring_points(*polygon);
                    // A large polygon alone in its group and proven merged is its own union, its
                    // rings as they are (a slab and its holes, made by a boolean): the proof
                    // costs a few passes over its points, the union a sweep. (Never in a set of
                    // few points, whose pieces go straight to `merged`.)
                    if (group.size() == 1 && points > kBatchPoints && polygon_is_merged(*group[0])) {
                        gathered.append_polygon(*group[0]);
                        return true;
                    }
                    return points > kTiledGroupPoints && erode_group_in_tiles(group, distance, join, output);
                });
        } catch (const ClipperLib::clipperException&) {
            error.set_error(kClipperRangeMessage);
            return {};
        }
        gathered.move_to(merged);
        // (The union's own memory, freed, is handed back before the tiles take theirs.)
        release_freed_memory(count.points * sizeof(Vector2i));
        done = offset_disjoint(merged, distance, join, runs, output, error);
    } else {
        done = offset_groups(inputs, distance, join, runs, output, error);
    }
    if (!done) return {};
    runs.move_results_to(output);
    return output;
}

// An offset's polygons without those whose outer ring encloses no area, and without holes that
// enclose none: snapping a thin sliver of an offset to the grid can fold it onto a line or a
// point, which bounds no region.
std::vector<Polygon> without_arealess(std::vector<Polygon>&& polygons, int64_t distance) {
    if (distance == 0) return std::move(polygons);
    const auto arealess = [](const Ring& ring) { return ring_signed_area(ring).is_zero(); };
    std::erase_if(polygons, [&](const Polygon& p) { return arealess(p.vertices); });
    for (Polygon& polygon : polygons)
        if (std::erase_if(polygon.holes, arealess) > 0) polygon.clear_caches();
    return std::move(polygons);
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
    return without_arealess(offset_set(polygons, distance, join, error), distance);
}

std::vector<Polygon> offset_polygons(const std::vector<std::shared_ptr<Polygon>>& polygons, int64_t distance, int join,
                                     ErrorHandler& error) {
    return without_arealess(offset_set(polygons, distance, join, error), distance);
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
