/*
 * Joins outlines computed separately for neighbouring horizontal strips into whole polygons. Each
 * strip's rings are split where they cross its cut lines, leaving chains of inner vertices and a
 * record of every crossing. At the end the crossings seen from both sides of a cut are paired, the
 * chains followed from strip to strip into closed rings, and the rings grouped by region through a
 * union-find over faces. Strips must be added from the lowest up, and the finishing step run once
 * after the last, since it appends to the stored rings. Any doubt in the pairing or grouping gives
 * false instead of a guess.
 */
#include "geometry/outline_stitch.h"

#include <algorithm>
#include <cmath>

namespace rindle {

namespace {

// Where a vertex lies relative to a strip. A vertex at y equal to a cut counts as below it and one
// at cut + 1 as above, so the line itself runs at cut + 1/2 and no integer vertex can lie on it.
enum class Side { kBelow, kInside, kAbove };

// Farthest the two runs' crossings of one edge may lie apart: each run rounds the edge's ends on
// its own, by up to a unit.
constexpr long double kCrossingSlack = 2.0L;
// Fewest units between a cut line and the nearest vertex of either run.
constexpr int64_t kCutClearance = 3;

// Where the edge p-q meets the line y = cut + 1/2. Its ends must lie on opposite sides of the cut,
// which keeps the divisor from being zero. For p = (0, 0), q = (10, 5) and cut 2, y is 2.5 and x
// is 5.
long double crossing_x(const Vector2i& p, const Vector2i& q, int64_t cut) {
    const long double y = (long double)cut + 0.5L;
    return (long double)p[0] + ((long double)q[0] - p[0]) * (y - p[1]) / ((long double)q[1] - p[1]);
}

// Distance from the point (x, cut + 1/2) to the line through p and q.
long double distance_to_line(const Vector2i& p, const Vector2i& q, long double x, int64_t cut) {
    const long double dx = (long double)q[0] - p[0], dy = (long double)q[1] - p[1];
    const long double px = x - p[0], py = (long double)cut + 0.5L - p[1];
    return std::fabs(dx * py - dy * px) / std::hypot(dx, dy);
}

// Area of the ring in points[first, last), positive when counter-clockwise, summed as a fan of
// triangles about the first point. Taking coordinates relative to that point keeps the products
// small for rings far from the origin.
long double signed_area(const std::vector<Vector2i>& points, size_t first, size_t last) {
    long double twice = 0;
    const Vector2i& origin = points[first];
    for (size_t i = first + 1; i + 1 < last; ++i) {
        const long double ax = (long double)points[i][0] - origin[0], ay = (long double)points[i][1] - origin[1];
        const long double bx = (long double)points[i + 1][0] - origin[0],
                          by = (long double)points[i + 1][1] - origin[1];
        twice += ax * by - ay * bx;
    }
    return twice / 2;
}

}  // namespace

void StripOutline::clear() {
    points.clear();
    ring_ends.clear();
    ring_face.clear();
    faces = 0;
}

// Strip k has cut k - 1 below it and cut k above it, so every strip but the last needs a high cut,
// and its low must equal the high of the strip before.
void OutlineStitch::add_strip(const StripOutline& outline, bool has_low, int64_t low, bool has_high, int64_t high) {
    const size_t strip = strips_++;
    if (has_high) {
        cuts_.push_back(high);
        below_.emplace_back();
        above_.emplace_back();
    }
    // Face numbers start at 0 in each strip, so they are shifted past those already held; each
    // face begins as its own root.
    const uint32_t face_base = static_cast<uint32_t>(face_parent_.size());
    for (uint32_t f = 0; f < outline.faces; ++f) face_parent_.push_back(face_base + f);

    auto side = [&](const Vector2i& p) {
        if (has_low && p[1] <= low) return Side::kBelow;
        if (has_high && p[1] > high) return Side::kAbove;
        return Side::kInside;
    };
    // A crossing of the lower cut is seen from above it, one of the upper cut from below it.
    auto cross = [&](Side outside, const Vector2i& p, const Vector2i& q, uint32_t chain) {
        const bool lower = outside == Side::kBelow;
        const size_t cut = lower ? strip - 1 : strip;
        const Crossing crossing{crossing_x(p, q, cuts_[cut]), p, q, chain, p[1] < q[1]};
        (lower ? above_ : below_)[cut].push_back(crossing);
    };

    size_t begin = 0;
    for (size_t r = 0; r < outline.ring_count(); ++r) {
        const size_t end = outline.ring_ends[r];
        const size_t n = end - begin;
        const uint32_t face = face_base + outline.ring_face[r];
        // The walk starts at a vertex outside the strip, so a chain has been opened before any
        // inside vertex is appended to it. If start stays n, the whole ring lies inside and is
        // kept as it is.
        size_t start = n;
        for (size_t i = 0; i < n && start == n; ++i)
            if (side(outline.points[begin + i]) != Side::kInside) start = i;
        if (start == n) {
            rings_.push_back({ring_points_.size(), ring_points_.size() + n, face});
            ring_points_.insert(ring_points_.end(), outline.points.begin() + begin, outline.points.begin() + end);
            begin = end;
            continue;
        }
        for (size_t i = 0; i < n; ++i) {
            const Vector2i& p = outline.points[begin + (start + i) % n];
            const Vector2i& q = outline.points[begin + (start + i + 1) % n];
            const Side sp = side(p), sq = side(q);
            if (sp == Side::kInside) {
                if (sq == Side::kInside) {
                    chain_points_.push_back(q);
                } else {
                    chains_.back().last = chain_points_.size();
                    cross(sq, p, q, static_cast<uint32_t>(chains_.size() - 1));
                }
            } else if (sq == Side::kInside || sp != sq) {
                // The edge enters the strip, or passes right through it from one side to the
                // other. In the second case the chain holds no points but still links the
                // crossings on both cuts. Edges with both ends beyond the same cut are dropped.
                const uint32_t chain = static_cast<uint32_t>(chains_.size());
                chains_.push_back({chain_points_.size(), chain_points_.size(), face});
                cross(sp, p, q, chain);
                if (sq == Side::kInside) chain_points_.push_back(q);
                else cross(sq, p, q, chain);
            }
        }
        begin = end;
    }
}

// Pairs the crossings of one cut by their order in x and links the chains across it. Counts and
// directions must agree on both sides.
bool OutlineStitch::match_cut(size_t cut) {
    std::vector<Crossing>& below = below_[cut];
    std::vector<Crossing>& above = above_[cut];
    if (below.size() != above.size()) return false;
    auto by_x = [](const Crossing& a, const Crossing& b) { return a.x < b.x; };
    std::sort(below.begin(), below.end(), by_x);
    std::sort(above.begin(), above.end(), by_x);
    for (size_t i = 0; i < below.size(); ++i) {
        const Crossing& b = below[i];
        const Crossing& a = above[i];
        if (a.upward != b.upward) return false;
        // Two crossings at one point leave the pairing open.
        if (i > 0 && (below[i - 1].x == b.x || above[i - 1].x == a.x)) return false;
        // The gap is measured square to the edge, not along x: on an edge rising 1 in 100, a
        // rounding shift of one unit in y moves the crossing by 100 in x, yet by only about 1 from
        // the line.
        if (distance_to_line(b.from, b.to, a.x, cuts_[cut]) > kCrossingSlack ||
            distance_to_line(a.from, a.to, b.x, cuts_[cut]) > kCrossingSlack)
            return false;
        // An upward edge leaves the lower strip, so the lower chain continues in the upper one; a
        // downward edge links the other way.
        if (b.upward) chains_[b.chain].next = a.chain;
        else chains_[a.chain].next = b.chain;
    }
    return true;
}

// Halves the path to the root as it climbs. Unions hang the larger root under the smaller, so a
// root is the least face of its region.
uint32_t OutlineStitch::face_root(uint32_t face) {
    while (face_parent_[face] != face) {
        face_parent_[face] = face_parent_[face_parent_[face]];
        face = face_parent_[face];
    }
    return face;
}

bool OutlineStitch::finish(std::vector<std::vector<Ring>>& polygons) {
    for (size_t cut = 0; cut < cuts_.size(); ++cut)
        if (!match_cut(cut)) return false;

    // Chains joined into rings; the faces along one ring belong to one region.
    std::vector<bool> used(chains_.size(), false);
    for (uint32_t start = 0; start < chains_.size(); ++start) {
        if (used[start]) continue;
        const size_t first = ring_points_.size();
        uint32_t chain = start;
        do {
            // Coming to a used chain other than the start, or to no chain, means the links do not
            // close into a ring.
            if (chain == UINT32_MAX || used[chain]) return false;
            used[chain] = true;
            const Chain& c = chains_[chain];
            ring_points_.insert(ring_points_.end(), chain_points_.begin() + c.first, chain_points_.begin() + c.last);
            const uint32_t a = face_root(c.face), b = face_root(chains_[start].face);
            face_parent_[std::max(a, b)] = std::min(a, b);
            chain = c.next;
        } while (chain != start);
        if (ring_points_.size() - first < 3) return false;
        rings_.push_back({first, ring_points_.size(), chains_[start].face});
    }

    // One outer ring per region, its holes after it.
    std::vector<uint32_t> polygon_of(face_parent_.size(), UINT32_MAX);
    std::vector<long double> areas(rings_.size());
    size_t outer_rings = 0;
    for (size_t r = 0; r < rings_.size(); ++r) {
        areas[r] = signed_area(ring_points_, rings_[r].first, rings_[r].last);
        // A ring without area is neither outer ring nor hole.
        if (areas[r] == 0) return false;
        if (areas[r] < 0) continue;
        uint32_t& slot = polygon_of[face_root(rings_[r].face)];
        // A second outer ring in one region would leave its holes without a clear owner.
        if (slot != UINT32_MAX) return false;
        slot = static_cast<uint32_t>(outer_rings++);
    }
    const size_t base = polygons.size();
    polygons.resize(base + outer_rings);
    // Outer rings go in first, so each polygon's first ring is its outer one whatever order the
    // rings were found in.
    for (size_t r = 0; r < rings_.size(); ++r) {
        if (areas[r] < 0) continue;
        polygons[base + polygon_of[face_root(rings_[r].face)]].emplace_back(ring_points_.begin() + rings_[r].first,
                                                                            ring_points_.begin() + rings_[r].last);
    }
    for (size_t r = 0; r < rings_.size(); ++r) {
        if (areas[r] > 0) continue;
        const uint32_t slot = polygon_of[face_root(rings_[r].face)];
        if (slot == UINT32_MAX) {
            // Takes back the polygons appended here; the earlier failures return before the
            // caller's list is touched.
            polygons.resize(base);
            return false;
        }
        polygons[base + slot].emplace_back(ring_points_.begin() + rings_[r].first,
                                           ring_points_.begin() + rings_[r].last);
    }
    return true;
}

// Puts the cut in the middle of the widest gap in y between neighbouring vertices, low and high
// counting as vertices too. With low 0, high 20 and vertices at 4 and 15, the widest gap is 11 and
// the cut 4 + 5 = 9, its line at 9.5. A gap under 7 gives false, though cut may have been written
// by then.
bool choose_cut(const StripOutline& a, const StripOutline& b, int64_t low, int64_t high, int64_t& cut) {
    std::vector<int64_t> ys{low, high};
    for (const StripOutline* outline : {&a, &b})
        for (const Vector2i& p : outline->points)
            if (p[1] > low && p[1] < high) ys.push_back(p[1]);
    std::sort(ys.begin(), ys.end());
    int64_t best = 0;
    for (size_t i = 1; i < ys.size(); ++i) {
        if (ys[i] - ys[i - 1] > best) {
            best = ys[i] - ys[i - 1];
            cut = ys[i - 1] + best / 2;
        }
    }
    return best >= 2 * kCutClearance + 1;
}

}  // namespace rindle
