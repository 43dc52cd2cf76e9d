#include "geometry/erosion_windows.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>

#include "geometry/box_groups.h"
#include "geometry/box_rtree.h"
#include "geometry/polygon_boolean.h"

namespace rindle {

namespace {

// The windows that share a point with a box.
class WindowIndex {
public:
    explicit WindowIndex(const std::vector<Box2i>& windows) : windows_(windows) {
        std::vector<RtreeValue> values;
        values.reserve(windows.size());
        for (size_t w = 0; w < windows.size(); ++w) values.emplace_back(rtree_box(windows[w]), w);
        tree_ = BoxRtree(values.begin(), values.end());
    }

    // The windows meeting the box, into `found` (emptied first).
    void meeting(const Box2i& box, std::vector<size_t>& found) {
        found.clear();
        values_.clear();
        tree_.query(boost::geometry::index::intersects(rtree_box(box)), std::back_inserter(values_));
        // The index works in doubles: the exact test decides.
        for (const RtreeValue& value : values_)
            if (windows_[value.second].intersects(box)) found.push_back(value.second);
    }

    bool meets(const Box2i& box) {
        meeting(box, found_);
        return !found_.empty();
    }

private:
    const std::vector<Box2i>& windows_;
    BoxRtree tree_;
    std::vector<RtreeValue> values_;
    std::vector<size_t> found_;
};

// A point of a ring and the direction of the ring's edge leaving it (signs of its steps): at a
// point of the plane, two rings of disjoint polygons never leave in the same direction.
struct RingStep {
    Vector2i point;
    int dx, dy;
    bool operator==(const RingStep& other) const { return point == other.point && dx == other.dx && dy == other.dy; }
};

struct RingStepHash {
    size_t operator()(const RingStep& step) const {
        uint64_t h = static_cast<uint64_t>(step.point[0]) * 0x9E3779B97F4A7C15ULL;
        h ^= static_cast<uint64_t>(step.point[1]) + 0x7F4A7C159E3779B9ULL + (h << 6) + (h >> 2);
        return static_cast<size_t>(h ^ static_cast<uint64_t>((step.dx + 1) * 3 + step.dy + 1));
    }
};

int sign(long long v) { return (v > 0) - (v < 0); }

RingStep step_at(const Ring& ring, size_t i) {
    const Vector2i& p = ring[i];
    const Vector2i& q = ring[i + 1 < ring.size() ? i + 1 : 0];
    return RingStep{p, sign(q[0] - p[0]), sign(q[1] - p[1])};
}

Box2i ring_box(const Ring& ring) { return Box2i::bounding(ring); }

// A step of the ring whose point lies in none of the windows (closed): the united polygons keep
// it as it is. False when every point of the ring lies in a window.
bool step_clear_of(const Ring& ring, const std::vector<Box2i>& windows, const std::vector<size_t>& near,
                   RingStep& step) {
    for (size_t i = 0; i < ring.size(); ++i) {
        bool clear = true;
        for (size_t w : near) clear = clear && !windows[w].contains(ring[i]);
        if (!clear) continue;
        step = step_at(ring, i);
        return true;
    }
    return false;
}

// Drops the points of the ring within a window that lie on a straight line between their
// neighbours: where pieces made on either side of a window's side meet, their union keeps the
// points where their edges were cut.
void drop_seam_points(Ring& ring, WindowIndex& index) {
    const size_t n = ring.size();
    if (n < 4) return;
    // b goes on straight ahead from a to c.
    const auto straight = [](const Vector2i& a, const Vector2i& b, const Vector2i& c) {
        const __int128 ux = (__int128)b[0] - a[0], uy = (__int128)b[1] - a[1];
        const __int128 vx = (__int128)c[0] - b[0], vy = (__int128)c[1] - b[1];
        return ux * vy == uy * vx && ux * vx + uy * vy > 0;
    };
    Ring kept;
    kept.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const Vector2i& before = kept.empty() ? ring[n - 1] : kept.back();
        const Vector2i& after = ring[i + 1 < n ? i + 1 : 0];
        if (!straight(before, ring[i], after) || !index.meets(Box2i{ring[i], ring[i]})) kept.push_back(ring[i]);
    }
    if (kept.size() != n && kept.size() >= 3) ring = std::move(kept);
}

}  // namespace

std::vector<Box2i> disjoint_windows(std::vector<Box2i> boxes) {
    // Each round joins the groups of boxes that share a point; a joined box may reach boxes its
    // parts did not, so rounds go on until no group joins more than one box.
    while (boxes.size() > 1) {
        const std::vector<std::vector<size_t>> groups = overlapping_box_groups(boxes, 0);
        if (groups.size() == boxes.size()) break;
        std::vector<Box2i> joined;
        joined.reserve(groups.size());
        for (const std::vector<size_t>& group : groups) {
            Box2i box;
            for (size_t i : group) box.expand(boxes[i]);
            joined.push_back(box);
        }
        boxes.swap(joined);
    }
    return boxes;
}

std::vector<std::vector<size_t>> boxes_meeting_windows(const std::vector<Box2i>& boxes,
                                                       const std::vector<Box2i>& windows) {
    std::vector<std::vector<size_t>> members(windows.size());
    if (windows.empty()) return members;
    WindowIndex index(windows);
    std::vector<size_t> found;
    for (size_t i = 0; i < boxes.size(); ++i) {
        index.meeting(boxes[i], found);
        for (size_t w : found) members[w].push_back(i);
    }
    return members;
}

void unite_at_windows(std::vector<Polygon>&& outside, std::vector<Polygon>&& inside, const std::vector<Box2i>& windows,
                      std::vector<Polygon>& output) {
    WindowIndex index(windows);
    std::vector<Polygon> united = std::move(inside);
    // Holes left out of the union, each with its polygon's place in `united` and the step of that
    // polygon's outer ring that finds the united polygon holding it.
    struct SetAside {
        size_t owner;
        Ring hole;
    };
    std::vector<SetAside> set_aside;
    std::vector<std::pair<RingStep, size_t>> steps;
    std::vector<size_t> near;
    for (Polygon& polygon : outside) {
        if (polygon.vertices.size() < 3) continue;
        index.meeting(ring_box(polygon.vertices), near);
        // The outer ring's box holds every hole's: no window near it, none near any ring.
        if (near.empty()) {
            output.push_back(std::move(polygon));
            continue;
        }
        RingStep step;
        if (step_clear_of(polygon.vertices, windows, near, step)) {
            const auto reaches_window = [&](const Ring& hole) { return index.meets(ring_box(hole)); };
            const auto apart = std::stable_partition(polygon.holes.begin(), polygon.holes.end(), reaches_window);
            for (auto hole = apart; hole != polygon.holes.end(); ++hole)
                set_aside.push_back({steps.size(), std::move(*hole)});
            polygon.holes.erase(apart, polygon.holes.end());
            steps.emplace_back(step, united.size());
        }
        united.push_back(std::move(polygon));
    }
    std::vector<Polygon>().swap(outside);
    std::vector<Polygon> result = fast_boolean_polygon_sets(united, {}, kBooleanUnion);
    for (Polygon& polygon : result) {
        drop_seam_points(polygon.vertices, index);
        for (Ring& hole : polygon.holes) drop_seam_points(hole, index);
    }
    if (!set_aside.empty()) {
        // The united polygon holding each step, found among the united rings.
        std::unordered_map<RingStep, size_t, RingStepHash> holder;
        holder.reserve(steps.size());
        for (const auto& [step, place] : steps) holder.emplace(step, result.size());
        size_t found = 0;
        const auto find = [&](const Ring& ring, size_t r) {
            for (size_t i = 0; i < ring.size() && found < holder.size(); ++i) {
                const auto it = holder.find(step_at(ring, i));
                if (it != holder.end() && it->second == result.size()) it->second = r, ++found;
            }
        };
        for (size_t r = 0; r < result.size() && found < holder.size(); ++r) {
            find(result[r].vertices, r);
            for (const Ring& hole : result[r].holes) find(hole, r);
        }
        if (found == holder.size() && holder.size() == steps.size()) {
            for (SetAside& aside : set_aside)
                result[holder.at(steps[aside.owner].first)].holes.push_back(std::move(aside.hole));
        } else {
            // A step the union did not keep as it was: the holes go back to their polygons, and
            // the union is made of them whole.
            for (SetAside& aside : set_aside) united[steps[aside.owner].second].holes.push_back(std::move(aside.hole));
            result = fast_boolean_polygon_sets(united, {}, kBooleanUnion);
        }
    }
    for (Polygon& polygon : result) output.push_back(std::move(polygon));
}

}  // namespace rindle
