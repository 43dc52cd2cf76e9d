#include "geometry/offset_sweep_cost.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace rindle {

namespace {

// Limits of the sweep's work per point where one run and the tiles cost the same, for groups of
// four-point polygons, measured on meshes of wires: rectilinear tiles are united by the
// axis-parallel engine, for less than other results cost, so one run pays off for less there.
constexpr double kRectilinearLimit = 80.0;
constexpr double kGeneralLimit = 120.0;
// Polygons of many points cost one run more than its sweep tells where their offsets overlap along
// curved sides (gratings, rings, the outlines of devices): the nearly parallel edges cross each
// other again and again, and every crossing is sorted among all the edges across the sweep line.
// The limit falls with the points per polygon, and groups of polygons of more than
// kMostPointsPerPolygon points on average always go tile by tile.
constexpr double kPointsPerPolygonOfLimits = 4.0;
constexpr double kMostPointsPerPolygon = 8.0;
// Where the offsets of two polygons meet, the run joins their outlines, and each join walks the
// whole of the outline it grows: along a row of polygons, swept along its length, the outline grows
// by every polygon in turn, and the joins cost the square of its points. An outline is estimated
// at the square root of the points times the group's length over its width (the points of a row
// for a row, the square root of the points for a square); the joins' work per point, this many
// points walked for every polygon, weighs this much against the sweep's work (measured on rows
// of overlapping rectangles, where both ways cost the same at about 1,800 points).
constexpr double kJoinWeight = 0.4;

// A polygon's outline joins one grown before it only where the polygon's offset starts outside
// the offsets met so far: a rung between two rails starts within the rails' offsets, and its
// outline never becomes one of its own (only the hole behind it does, closed on its own). The
// starts are judged against the axis-parallel rectangles among the polygons, which fill their
// boxes: a start within the grown box of one is within its offset.
struct StartBox {
    long long along_min, along_max, across_min, across_max;
    bool fills;  // whether the polygon is this rectangle
};

// Counts of a Fenwick tree over positions 0..n-1: adds over a range, reads at one position.
class CoverCounts {
public:
    explicit CoverCounts(size_t n) : sums_(n + 1, 0) {}
    void add(size_t first, size_t last, int value) {
        for (size_t i = first + 1; i < sums_.size(); i += i & (~i + 1)) sums_[i] += value;
        for (size_t i = last + 2; i < sums_.size(); i += i & (~i + 1)) sums_[i] -= value;
    }
    int at(size_t position) const {
        int sum = 0;
        for (size_t i = position + 1; i > 0; i -= i & (~i + 1)) sum += sums_[i];
        return sum;
    }

private:
    std::vector<int> sums_;
};

// How many of the polygons (their grown boxes in sweep coordinates) start with a corner outside
// the grown boxes of every other polygon that fills its box: a sweep along the polygons' starts,
// over the boxes' sides across the sweep. At one place along the sweep, boxes that start there
// cover the starts there, and boxes that end there still do.
size_t starts_outside(const std::vector<StartBox>& boxes) {
    const size_t n = boxes.size();
    std::vector<long long> across;
    across.reserve(2 * n);
    for (const StartBox& b : boxes) {
        across.push_back(b.across_min);
        across.push_back(b.across_max);
    }
    std::sort(across.begin(), across.end());
    across.erase(std::unique(across.begin(), across.end()), across.end());
    std::vector<std::pair<size_t, size_t>> sides(n);
    for (size_t i = 0; i < n; ++i) {
        const auto position = [&](long long value) {
            return static_cast<size_t>(std::lower_bound(across.begin(), across.end(), value) - across.begin());
        };
        sides[i] = {position(boxes[i].across_min), position(boxes[i].across_max)};
    }
    std::vector<std::pair<long long, size_t>> starts, ends;
    starts.reserve(n);
    ends.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        starts.push_back({boxes[i].along_min, i});
        if (boxes[i].fills) ends.push_back({boxes[i].along_max, i});
    }
    std::sort(starts.begin(), starts.end());
    std::sort(ends.begin(), ends.end());
    CoverCounts cover(across.size());
    size_t outside = 0, ended = 0;
    for (size_t first = 0, last = 0; first < n; first = last) {
        const long long along = starts[first].first;
        for (; ended < ends.size() && ends[ended].first < along; ++ended)
            cover.add(sides[ends[ended].second].first, sides[ends[ended].second].second, -1);
        for (last = first; last < n && starts[last].first == along; ++last) {
            const size_t i = starts[last].second;
            if (boxes[i].fills) cover.add(sides[i].first, sides[i].second, 1);
        }
        for (size_t k = first; k < last; ++k) {
            const size_t i = starts[k].second;
            const int own = boxes[i].fills ? 1 : 0;
            if (cover.at(sides[i].first) <= own || cover.at(sides[i].second) <= own) ++outside;
        }
    }
    return outside;
}

}  // namespace

bool one_offset_run_pays(const std::vector<const Polygon*>& polygons, const Box2i& box, int64_t distance) {
    const long double width = (long double)box.max[0] - box.min[0];
    const long double height = (long double)box.max[1] - box.min[1];
    // The runs sweep along the longer side.
    const int axis = width > height ? 0 : 1;
    const long double grown = 2.0L * std::fabs((long double)distance);
    const long double length = std::max(width, height) + grown;
    const long double breadth = std::max(std::min(width, height) + grown, 1.0L);
    size_t points = 0, level = 0;
    long double across = 0;  // the edges' lengths along the sweep
    bool rectilinear = true;
    const auto visit = [&](const Ring& ring) {
        if (ring.size() < 3) return;
        points += ring.size();
        for (size_t i = 0, n = ring.size(); i < n; ++i) {
            const Vector2i& p = ring[i];
            const Vector2i& q = ring[i + 1 == n ? 0 : i + 1];
            const long double along = std::fabs((long double)q[axis] - p[axis]);
            // An edge level with the sweep line adds no stop of its own.
            if (along == 0) ++level;
            else across += along;
            rectilinear = rectilinear && (p[0] == q[0] || p[1] == q[1]);
        }
    };
    size_t outlines = 0;
    for (const Polygon* polygon : polygons) {
        if (polygon->vertices.size() < 3) continue;
        ++outlines;
        visit(polygon->vertices);
        for (const Ring& hole : polygon->holes) visit(hole);
    }
    if (points == 0 || length <= 0) return true;
    const double per_polygon = static_cast<double>(points) / static_cast<double>(std::max<size_t>(outlines, 1));
    if (per_polygon > kMostPointsPerPolygon) return false;
    const double limit =
        (rectilinear ? kRectilinearLimit : kGeneralLimit) / std::max(per_polygon / kPointsPerPolygonOfLimits, 1.0);
    // Stops of the sweep times the mean count of edges across the sweep line, per point, and the
    // points walked by the joins of outlines, per point.
    const long double stops = static_cast<long double>(points - level);
    const long double sweep = stops * (across / length) / points;
    if (sweep > limit) return false;
    const long double outline = std::min<long double>(std::sqrt(points * (length / breadth)), points);
    const auto work = [&](size_t joining) { return sweep + kJoinWeight * (joining * outline / points); };
    // Every polygon joining is the most the joins can cost; only where that is too much are the
    // starts looked at one by one.
    if (work(outlines) <= limit) return true;
    const long long reach = std::llabs(distance);
    std::vector<StartBox> boxes;
    boxes.reserve(outlines);
    for (const Polygon* polygon : polygons) {
        const Ring& ring = polygon->vertices;
        if (ring.size() < 3) continue;
        Box2i b;
        for (const Vector2i& p : ring) b.expand(p);
        bool fills = polygon->holes.empty() && ring.size() == 4;
        for (size_t i = 0; fills && i < 4; ++i) {
            const Vector2i& p = ring[i];
            fills = (p[0] == b.min[0] || p[0] == b.max[0]) && (p[1] == b.min[1] || p[1] == b.max[1]) &&
                    (p[0] != ring[(i + 1) % 4][0]) != (p[1] != ring[(i + 1) % 4][1]);
        }
        boxes.push_back(
            {b.min[axis] - reach, b.max[axis] + reach, b.min[1 - axis] - reach, b.max[1 - axis] + reach, fills});
    }
    return work(starts_outside(boxes)) <= limit;
}

}  // namespace rindle
