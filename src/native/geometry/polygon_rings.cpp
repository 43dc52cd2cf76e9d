// Point containment, corner edges, collinear points, fillets and cross-sections of polygon rings.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "core/rounding.h"
#include "core/config.h"
#include "geometry/geometry_utils.h"
#include "geometry/polygon.h"

namespace rindle {

namespace {

using int128 = __int128;

// Sign of a.x * b.y - a.y * b.x, exact for int64 differences.
int cross_sign(long long ax, long long ay, long long bx, long long by) {
    const int128 value = int128(ax) * by - int128(ay) * bx;
    return (value > 0) - (value < 0);
}

// All four sides are inclusive, so a point on the border of the box still goes on to the ring
// test.
bool box_contains(const Box2i& box, const Vector2i& p) {
    return p[0] >= box.min[0] && p[0] <= box.max[0] && p[1] >= box.min[1] && p[1] <= box.max[1];
}

std::string inconsistency_message(const Ring& ring) {
    std::ostringstream out;
    out << "Inconsistency detected in cross-section results for polygonal ring ";
    write_point_vector(out, ring);
    return out.str();
}

}  // namespace

namespace {

// The part of the edge q -> r in the test of a point against a ring: true where the point lies on
// the edge or at r; otherwise the edge's crossing of the line through the point, right of it,
// added to `winding`. An edge whose span of y leaves out the point's adds nothing.
inline bool edge_holds_point(const Vector2i& point, const Vector2i& q, const Vector2i& r, int& winding) {
    const long long px = point[0], py = point[1];
    // Only r is tested as an end here; q is left to the edge that arrives at it. On a horizontal
    // edge the two comparisons agree when px lies between the ends: from 0 to 10 with px = 4 both
    // are true, with px = 12 only the second is.
    if (r[1] == py && (r[0] == px || (q[1] == py && ((px < r[0]) == (q[0] < px))))) return true;
    // The strict test on both ends makes the span half-open, so a vertex at the point's height is
    // not counted twice where the ring passes through it, and a horizontal edge adds nothing.
    if ((q[1] < py) != (r[1] < py)) {
        const int direction = q[1] < r[1] ? 1 : -1;
        if (q[0] < px && r[0] <= px) {
            // crossing to the left
        } else if (q[0] >= px && r[0] > px) {
            winding += direction;
        } else {
            // The ends lie on both sides of px, so the sign of the cross product decides. For the
            // point (0,0), q = (-1,-2) and r = (3,2) it is -2 + 6 = 4, positive on a rising edge,
            // which puts the crossing on the right (at x = 1).
            const int d = cross_sign(q[0] - px, q[1] - py, r[0] - px, r[1] - py);
            if (d == 0) return true;
            if ((d > 0) == (q[1] < r[1])) winding += direction;
        }
    }
    return false;
}

}  // namespace

// Sums signed crossings over the closed ring, starting with the edge from the last vertex to the
// first. Points on the outline count as inside; an area whose windings cancel to zero counts as
// outside.
bool point_in_ring(const Vector2i& point, const Ring& ring) {
    if (ring.empty()) return false;
    Vector2i q = ring.back();
    if (q == point) return true;
    int winding = 0;
    for (const Vector2i& r : ring) {
        if (edge_holds_point(point, q, r, winding)) return true;
        q = r;
    }
    return winding != 0;
}

// Gives the answer of point_in_ring from a subset of edges, where edge i ends at vertex i and edge
// 0 starts at the last vertex. The list must hold every edge whose span of y, ends included,
// contains the point's y; others add nothing and may be left out.
bool point_in_ring_edges(const Vector2i& point, const Ring& ring, const uint32_t* edges, size_t count) {
    int winding = 0;
    for (size_t k = 0; k < count; ++k) {
        const uint32_t i = edges[k];
        if (edge_holds_point(point, ring[i == 0 ? ring.size() - 1 : i - 1], ring[i], winding)) return true;
    }
    return winding != 0;
}

// The boxes are matched to the holes by index and spare the ring test for holes far from the
// point. A point on a hole's outline counts as in the hole.
bool Polygon::points_in_holes(const Vector2i& point) {
    const std::vector<Box2i> boxes = bounds_of_holes();
    for (size_t i = 0; i < holes.size(); ++i) {
        if (box_contains(boxes[i], point) && point_in_ring(point, holes[i])) return true;
    }
    return false;
}

// The tests run from cheapest to dearest. Unless holes are ignored, a point on a hole's outline is
// not contained, while one on the outer outline is.
bool Polygon::contains_point(const Vector2i& point, bool ignore_holes, ErrorHandler& error) {
    if (!box_contains(bounds(error), point)) return false;
    if (!point_in_ring(point, vertices)) return false;
    if (ignore_holes) return true;
    return !points_in_holes(point);
}

// Marks each vertex 0 (collinear, passed over), 1 (turns by at least the angle) or -1 (turns
// less), then joins each unskipped vertex to the next one where both are marked 1. A segment can
// therefore span several collinear edges.
void corner_edge_segments(const Ring& ring, bool skip_collinear, std::vector<EdgeSegment>& output, double angle) {
    const size_t n = ring.size();
    if (n == 0) return;
    // No cosine exceeds 1, so a threshold of 2 lets every vertex pass when no angle is asked for.
    // An angle of 45 gives about 0.707: a turn of 90 degrees (cosine 0) passes, one of 10 degrees
    // (about 0.985) does not.
    const double threshold = angle <= 0 ? 2.0 : std::cos(angle * M_PI / 180.0);
    std::vector<int> marks(n);
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
        const Vector2i& a = ring[(i + n - 1) % n];
        const Vector2i& v = ring[i];
        const Vector2i& b = ring[(i + 1) % n];
        const long long in_x = v[0] - a[0], in_y = v[1] - a[1];
        const long long out_x = b[0] - v[0], out_y = b[1] - v[1];
        if (skip_collinear && cross_sign(in_x, in_y, out_x, out_y) == 0) {
            marks[i] = 0;
            continue;
        }
        double ux = double(in_x), uy = double(in_y), wx = double(out_x), wy = double(out_y);
        const double lu = std::sqrt(ux * ux + uy * uy), lw = std::sqrt(wx * wx + wy * wy);
        // A zero-length edge, from a repeated point, keeps its zero vector instead of being
        // divided by zero.
        if (lu >= 1e-16) {
            ux /= lu;
            uy /= lu;
        }
        if (lw >= 1e-16) {
            wx /= lw;
            wy /= lw;
        }
        marks[i] = (ux * wx + uy * wy <= threshold) ? 1 : -1;
        any = true;
    }
    // With every mark 0 the search for a start below would run off the end of the marks.
    if (!any) return;
    size_t start = 0;
    while (marks[start] == 0) ++start;
    size_t a = start;
    do {
        size_t b = (a + 1) % n;
        while (marks[b] == 0) b = (b + 1) % n;
        if (marks[a] == 1 && marks[b] == 1) output.emplace_back(ring[a], ring[b]);
        a = b;
    } while (a != start);
}

std::vector<EdgeSegment> Polygon::edge_segments(bool skip_collinear, double min_turn_angle) const {
    std::vector<EdgeSegment> result;
    result.reserve(point_count());
    if (min_turn_angle > 0 || skip_collinear) {
        corner_edge_segments(vertices, skip_collinear, result, min_turn_angle);
        for (const auto& hole : holes) corner_edge_segments(hole, skip_collinear, result, min_turn_angle);
        return result;
    }
    auto all_edges = [&result](const Ring& ring) {
        if (ring.empty()) return;
        // The closing edge comes first, so the edge at place i of a ring's run ends at vertex i.
        result.emplace_back(ring.back(), ring.front());
        for (size_t i = 1; i < ring.size(); ++i) result.emplace_back(ring[i - 1], ring[i]);
    };
    all_edges(vertices);
    for (const auto& hole : holes) all_edges(hole);
    return result;
}

// Drops vertices whose neighbouring edges have a zero cross product: points on a straight run, but
// also repeated points and the tips of spikes that double back. Rings of fewer than four points
// are left alone.
size_t remove_collinear_points(Ring& ring) {
    const size_t n = ring.size();
    if (n < 4) return 0;
    auto collinear = [](const Vector2i& a, const Vector2i& b, const Vector2i& c) {
        return cross_sign(b[0] - a[0], b[1] - a[1], c[0] - b[0], c[1] - b[1]) == 0;
    };
    Ring kept;
    kept.reserve(n);
    kept.push_back(ring[0]);
    for (size_t i = 1; i + 1 < n; ++i) {
        // Comparing with the last kept point, not the previous one, collapses a whole run: in
        // (0,0), (2,0), (4,0), (4,4) the point (2,0) goes and (4,0) is then judged from (0,0).
        if (!collinear(kept.back(), ring[i], ring[i + 1])) kept.push_back(ring[i]);
    }
    kept.push_back(ring[n - 1]);
    // The loop never judges the first and last points, so the two corners at the seam are tested
    // here, last point first, because the second test uses whatever point is last by then.
    if (kept.size() > 3 && collinear(kept[kept.size() - 2], kept.back(), kept.front())) kept.pop_back();
    if (kept.size() > 3 && collinear(kept.back(), kept.front(), kept[1])) kept.erase(kept.begin());
    // Counted before the move, after which the size of `kept` can't be relied on.
    const size_t removed = n - kept.size();
    ring = std::move(kept);
    return removed;
}

size_t Polygon::remove_collinear() {
    size_t removed = remove_collinear_points(vertices);
    for (auto& hole : holes) removed += remove_collinear_points(hole);
    clear_caches();
    return removed;
}

// Replaces each corner by points on an arc tangent to both its edges. Collinear points go first,
// since they would split an edge and shrink the room its corners have.
void fillet_ring(Ring& ring, double radius) {
    remove_collinear_points(ring);
    const size_t n = ring.size();
    if (n < 3) return;
    const double e = double(config.tolerance);
    Ring result;
    result.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const Vector2i& a = ring[(i + n - 1) % n];
        const Vector2i& p = ring[i];
        const Vector2i& b = ring[(i + 1) % n];
        const double px = double(p[0]), py = double(p[1]);
        const double in_x = px - double(a[0]), in_y = py - double(a[1]);
        const double out_x = double(b[0]) - px, out_y = double(b[1]) - py;
        const double l_in = std::sqrt(in_x * in_x + in_y * in_y);
        const double l_out = std::sqrt(out_x * out_x + out_y * out_y);
        // An arc may use only half of each edge, which here is less than the tolerance, so the
        // corner stays sharp.
        if (2 * e > l_in || 2 * e > l_out) {
            result.push_back(p);
            continue;
        }
        const double ux = in_x / l_in, uy = in_y / l_in;
        const double vx = out_x / l_out, vy = out_y / l_out;
        const double c = ux * vx + uy * vy;
        // Going straight on makes the bisector vanish and a full reversal makes cos(h) vanish;
        // either would divide by zero in q.
        if (1 - std::fabs(c) < 1e-10) {
            result.push_back(p);
            continue;
        }
        const double theta = std::acos(c);
        const double h = theta / 2;
        const double k = std::tan(h);
        const double tangent = radius * k;
        double r;
        // The arc starts radius * tan(h) from the corner, and is held to half the shorter edge so
        // that arcs at neighbouring corners can't overlap. For a right angle (k = 1), edges of 10
        // and 6 and radius 5, r becomes 3.
        if (std::min(l_in / 2, tangent) > l_out / 2) r = (l_out / 2) / k;
        else if (l_in / 2 < tangent) r = (l_in / 2) / k;
        else r = radius;
        if (e > r) {
            result.push_back(p);
            continue;
        }
        const double bx = vx - ux, by = vy - uy;
        // Scales the bisector so that r * q * b reaches the centre, r / cos(h) from the corner.
        // Turning from (1,0) to (0,1) gives b = (-1,1) and q = 1, so the centre is at p + r *
        // (-1,1).
        const double q = 1 / (std::cos(h) * std::sqrt(bx * bx + by * by));
        const double cx = px + r * q * bx, cy = py + r * q * by;
        const double a0 = std::atan2(-k * uy - q * by, -k * ux - q * bx);
        const double a1 = std::atan2(k * vy - q * by, k * vx - q * bx);
        double sweep = a1 - a0;
        // The angles jump at half a turn; this brings the sweep back to the short way round. From
        // 170 to -170 degrees, -340 becomes 20.
        if (sweep > M_PI) sweep -= 2 * M_PI;
        if (sweep < -M_PI) sweep += 2 * M_PI;
        uint64_t count = arc_segment_count(sweep, r);
        // At least the two tangent points are needed, and count - 1 divides below.
        if (count < 3) count = 2;
        for (uint64_t j = 0; j < count; ++j) {
            const double angle = a0 + double(j) * sweep / double(count - 1);
            result.push_back(
                Vector2i{round_half_away(r * std::cos(angle) + cx), round_half_away(r * std::sin(angle) + cy)});
        }
    }
    // Two arcs that each take half of the same edge meet at its middle and can round to the same
    // point.
    remove_repeated_points(result);
    ring = std::move(result);
}

void Polygon::fillet(long long radius, ErrorHandler& error) {
    if (radius <= 0) return;
    const Ring saved_outer = vertices;
    fillet_ring(vertices, double(radius));
    if (!holes.empty()) {
        const std::vector<Ring> saved_holes = holes;
        for (auto& hole : holes) fillet_ring(hole, double(radius));
        // Holes are rounded independently of the outer ring, so the result is checked as a whole
        // and both are restored together on failure.
        if (!validate()) {
            vertices = saved_outer;
            holes = saved_holes;
            clear_caches();
            error.warn("Fillet radius invalidated polygon holes; polygon unchanged.");
            return;
        }
    }
    normalize();
}

// Collects where the ring crosses the line upwards and downwards, then pairs the sorted crossings
// into pieces. It relies on orientation: counterclockwise outer rings and clockwise holes.
SliceProfile slice_ring(const Ring& ring, unsigned axis, long long coordinate, bool hole, ErrorHandler& error) {
    SliceProfile result;
    const size_t n = ring.size();
    if (n < 3) return result;
    const unsigned other = 1 - axis;
    std::vector<long long> ups, downs;
    for (size_t i = 0; i < n; ++i) {
        const Vector2i& a = ring[(i + n - 1) % n];
        const Vector2i& v = ring[i];
        const Vector2i& p = ring[(i + 1) % n];
        const long long da = a[axis] - coordinate, dv = v[axis] - coordinate, dp = p[axis] - coordinate;
        const long long oa = a[other], ov = v[other], op = p[other];
        if ((da < 0 && dv > 0) || (da > 0 && dv < 0)) {
            const double inv = 1.0 / (double(dv) - double(da));
            const long long crossing =
                round_half_away(double(oa) * (double(dv) * inv) - double(ov) * (double(da) * inv));
            (da < 0 ? ups : downs).push_back(crossing);
        } else if (dv == 0) {
            // A vertex on the line counts once, and only if the ring passes through; a touch from
            // one side adds nothing. Where the ring runs along the line, the direction of the run
            // decides which end counts. The bottom edge of a counterclockwise square adds nothing,
            // so a slice there is empty.
            if (da < 0) {
                if (dp > 0 || (dp == 0 && op >= ov)) ups.push_back(ov);
            } else if (da > 0) {
                if (dp < 0 || (dp == 0 && op <= ov)) downs.push_back(ov);
            } else {
                if (oa >= ov && dp > 0) ups.push_back(ov);
                if (oa <= ov && dp < 0) downs.push_back(ov);
            }
        }
    }
    const bool equal_lengths = ups.size() == downs.size();
    if (!equal_lengths) error.set_error(inconsistency_message(ring));
    std::vector<long long>& starts = ((axis != 0) != hole) ? downs : ups;
    std::vector<long long>& ends = ((axis != 0) != hole) ? ups : downs;
    std::sort(starts.begin(), starts.end());
    std::sort(ends.begin(), ends.end());
    size_t si = 0, ei = 0;
    bool reported = false;
    while (si < starts.size() && ei < ends.size()) {
        const long long s = starts[si], e = ends[ei];
        if (e >= s) {
            if (s != e) {
                // Pieces that touch are joined: starts 0, 4 and ends 4, 9 give the single piece
                // (0, 9).
                if (!result.empty() && result.back().second >= s) result.back().second = e;
                else result.emplace_back(s, e);
            }
            ++si;
            ++ei;
        } else {
            // An end before its start has no partner and is dropped; the error is set, but the
            // pieces found are still returned.
            ++ei;
            if (equal_lengths && !reported) {
                error.set_error(inconsistency_message(ring));
                reported = true;
            }
        }
    }
    return result;
}

SliceProfile Polygon::slice_profile(unsigned axis, long long coordinate, ErrorHandler& error) {
    SliceProfile result;
    if (axis >= 2) return result;
    // A query never changes its object: validation runs on a copy.
    Polygon valid(*this);
    if (!valid.validate()) return result;
    const Box2i box = valid.bounds(error);
    const long long low = axis == 0 ? box.min[0] : box.min[1];
    const long long high = axis == 0 ? box.max[0] : box.max[1];
    if (coordinate < low || coordinate > high) return result;
    result = slice_ring(valid.vertices, axis, coordinate, false, error);
    if (result.empty()) return result;
    for (const auto& hole : valid.holes) {
        for (const auto& [lo, hi] : slice_ring(hole, axis, coordinate, true, error)) {
            for (size_t i = 0; i < result.size(); ++i) {
                // Copies, not references: `b` is still needed after emplace_back, which may move
                // the storage.
                auto [a, b] = result[i];
                if (a > lo || hi > b) continue;
                if (a == lo && b == hi) {
                    result.erase(result.begin() + i);
                } else if (a == lo) {
                    result[i].first = hi;
                } else {
                    result[i].second = lo;
                    // A hole in the middle splits the piece: (0, 20) less (5, 8) leaves (0, 5) in
                    // place and appends (8, 20), where later hole pieces can find it. The result
                    // is therefore not kept in ascending order.
                    if (hi != b) result.emplace_back(hi, b);
                }
                break;
            }
        }
    }
    return result;
}

}  // namespace rindle
