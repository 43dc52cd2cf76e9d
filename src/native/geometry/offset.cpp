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

// A quarter turn counter-clockwise of every point of the paths, and the turn back of a result:
// exact on integers, and the rings keep their orientation.
void turn_paths(ClipperLib::Paths& paths) {
    for (ClipperLib::Path& path : paths)
        for (ClipperLib::IntPoint& p : path) p = ClipperLib::IntPoint(-p.Y, p.X);
}

void turn_back(ClipperLib::PolyNode& node) {
    for (ClipperLib::IntPoint& p : node.Contour) p = ClipperLib::IntPoint(p.Y, -p.X);
    for (ClipperLib::PolyNode* child : node.Childs) turn_back(*child);
}

// One offsetting run over the given polygons, its results appended to output. The library's
// state lives only for this run. The library sweeps along y and walks the edges crossing the
// sweep line at every event: input wider than tall is turned a quarter, so that a long row of
// shapes is swept along its length.
void offset_run(const std::vector<const Polygon*>& polygons, const Box2i& box, int64_t distance, int join,
                std::vector<Polygon>& output) {
    const bool turn = (long double)box.max[0] - box.min[0] > (long double)box.max[1] - box.min[1];
    ClipperLib::ClipperOffset offsetter(kMiterLimit, static_cast<double>(config.tolerance));
    {
        ClipperLib::Paths paths;
        for (const Polygon* polygon : polygons) append_polygon_paths(*polygon, paths);
        if (turn) turn_paths(paths);
        offsetter.AddPaths(paths, join == kOffsetJoinRound ? ClipperLib::jtRound : ClipperLib::jtMiter,
                           ClipperLib::etClosedPolygon);
    }
    ClipperLib::PolyTree tree;
    offsetter.Execute(tree, static_cast<double>(distance));
    offsetter.Clear();
    for (ClipperLib::PolyNode* child : tree.Childs) {
        if (turn) turn_back(*child);
        polytree_to_polygons(*child, output);
    }
}

// True when a group is too wide for one run: the polygons a sweep along the group's longer side
// meets at once (their mean extent along that side times their number, over the side's length)
// are more than a tile's worth. A long row of shapes, however many, is swept in one run: its cost
// grows with the square of its length (each shape the sweep joins to the row's growing outline
// makes the library walk that outline for its lowest point), but cutting the row into runs does
// not help, as uniting the runs' pieces again costs the same walks.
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

// The box of the given members' boxes.
Box2i members_box(const std::vector<size_t>& members, const std::vector<Box2i>& boxes) {
    Box2i box;
    for (size_t i : members) box.expand(boxes[i]);
    return box;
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
                  const std::vector<size_t>& members, int64_t distance, int join, bool merge_seams,
                  std::vector<Polygon>& output) {
    std::vector<Polygon> pieces;
    std::vector<size_t> piece_tile;
    std::vector<const Polygon*> run;
    const std::vector<std::vector<size_t>> tiles = group_tiles(members, boxes);
    for (size_t t = 0; t < tiles.size(); ++t) {
        if (tiles[t].empty()) continue;
        run.clear();
        for (size_t i : tiles[t]) run.push_back(polygons[i]);
        offset_run(run, members_box(tiles[t], boxes), distance, join, merge_seams ? pieces : output);
        piece_tile.resize(pieces.size(), t);
    }
    if (!merge_seams) return;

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
    try {
        for (const auto& group : overlapping_box_groups(boxes, margin)) visit(group, boxes);
    } catch (const ClipperLib::clipperException&) {
        error.set_error(kClipperRangeMessage);
        return false;
    }
    return true;
}

// The offset of the polygons, run separately on each group of polygons whose offsets may meet:
// groups of boxes grown by the offset's reach (with `merge_seams`) or of overlapping boxes, large
// groups tile by tile.
std::vector<Polygon> offset_in_groups(const std::vector<const Polygon*>& polygons, int64_t distance, int join,
                                      bool merge_seams, ErrorHandler& error) {
    std::vector<Polygon> output;
    std::vector<const Polygon*> run;
    const int64_t margin = merge_seams ? offset_margin(distance) : 0;
    const bool done = visit_groups(polygons, distance, margin, error, [&](const auto& group, const auto& boxes) {
        if (needs_tiles(group, boxes)) {
            offset_tiles(polygons, boxes, group, distance, join, merge_seams, output);
            return;
        }
        run.clear();
        for (size_t i : group) run.push_back(polygons[i]);
        offset_run(run, members_box(group, boxes), distance, join, output);
    });
    return done ? std::move(output) : std::vector<Polygon>{};
}

template <class PolygonSet>
std::vector<Polygon> offset_set(const PolygonSet& polygons, int64_t distance, int join, ErrorHandler& error) {
    if (distance == 0) return fast_boolean_polygon_sets(polygons, PolygonSet{}, kBooleanUnion);
    if (distance < 0) {
        // Erosion works on the merged outline, so that touching pieces shrink as one; the merged
        // polygons are disjoint, so their erosions never meet.
        const std::vector<Polygon> merged = fast_boolean_polygon_sets(polygons, PolygonSet{}, kBooleanUnion);
        return offset_in_groups(polygons_with_rings(merged), distance, join, false, error);
    }
    return offset_in_groups(polygons_with_rings(polygons), distance, join, true, error);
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
