#pragma once
// The side tests of the general boolean engine's scanline, decided by one signed cross product:
// in 64 bits where the differences of coordinates lie below 2^31 in magnitude (each product
// exact), else in 128 bits, where every difference the engine's range allows (below 2^63) has
// its products exact too. (The library's own tests take the products in 64 bits, which wrap
// beyond differences of 2^32 and then answer at random: its scanline lost its order and its
// formation its chains on sets far from the origin.)
#include <algorithm>
#include <cstdint>

#include "geometry/boolean_engine.h"

namespace rindle::boolean_engine {

// The largest difference of coordinates the cross product takes exactly.
constexpr Unit kExactDifference = (Unit(1) << 31) - 1;

inline bool small_differences(Unit a, Unit b, Unit c, Unit d) {
    // (Moved up by kExactDifference, a value within the range lies at most twice that above 0 in
    // unsigned arithmetic, and one outside it beyond: the four tests without branches.)
    auto small = [](Unit v) {
        return static_cast<uint64_t>(v) + static_cast<uint64_t>(kExactDifference) <=
               2 * static_cast<uint64_t>(kExactDifference);
    };
    return small(a) & small(b) & small(c) & small(d);
}

// The library's order of points: lesser x, then lesser y.
inline bool point_less(const Point& a, const Point& b) { return a.x() < b.x() || (a.x() == b.x() && a.y() < b.y()); }

// Products of differences of coordinates beyond 64 bits.
using WideProduct = __int128;

// The sign of the cross product of (dx2, dy2) and (dx1, dy1) in 128 bits (kept out of line).
[[gnu::noinline]] inline int wide_cross_sign(WideProduct dx1, WideProduct dy1, WideProduct dx2, WideProduct dy2) {
    const WideProduct one = dx2 * dy1, two = dx1 * dy2;
    return one < two ? -1 : one > two ? 1 : 0;
}

// Scan::on_above_or_below: -1 when the point lies below the edge's line, 1 above, 0 on it or
// at an end point. The library's turns (for an edge running right to left, and again for a point
// outside the edge's span, strictly between its end points in the order of points, with its own
// slope test at points straight above or below an end point) come to one answer: the side of the
// line through the edge from its lesser end point to its greater one, left of it above.
[[gnu::always_inline]] inline int on_above_or_below(const Point& point, const HalfEdge& edge) {
    const Unit dx1 = edge.first.x() - point.x(), dy1 = edge.first.y() - point.y();
    const Unit dx2 = edge.second.x() - point.x(), dy2 = edge.second.y() - point.y();
    // The cross product, negative where the point lies left of the edge from its first end point
    // to its second (zero at an end point too).
    const Unit cross =
        small_differences(dx1, dy1, dx2, dy2)
            ? dx2 * dy1 - dx1 * dy2
            : wide_cross_sign(WideProduct(edge.first.x()) - point.x(), WideProduct(edge.first.y()) - point.y(),
                              WideProduct(edge.second.x()) - point.x(), WideProduct(edge.second.y()) - point.y());
    if (cross == 0) return 0;
    return (cross < 0) != point_less(edge.second, edge.first) ? 1 : -1;
}

// Scan::equal_slope: the point and the two others lie on one line.
inline bool equal_slope(Unit x, Unit y, const Point& a, const Point& b) {
    const Unit dx1 = a.x() - x, dy1 = a.y() - y, dx2 = b.x() - x, dy2 = b.y() - y;
    if (!small_differences(dx1, dy1, dx2, dy2))
        return wide_cross_sign(WideProduct(a.x()) - x, WideProduct(a.y()) - y, WideProduct(b.x()) - x,
                               WideProduct(b.y()) - y) == 0;
    return dx2 * dy1 == dx1 * dy2;
}

// Scan::less_slope(dx1, dy1, dx2, dy2): the direction (dx1, dy1) has the lesser slope than
// (dx2, dy2), both turned to run rightward (a vertical one has the greatest slope, and is not
// less than another vertical one). The library compares magnitudes of the two products with
// their signs kept apart; the signed products decide the same, exact in 64 bits within the
// small range and in 128 bits beyond it.
inline bool less_slope(WideProduct dx1, WideProduct dy1, WideProduct dx2, WideProduct dy2) {
    if (dx1 == 0) return false;
    if (dx2 == 0) return true;
    if (dx1 < 0) dx1 = -dx1, dy1 = -dy1;
    if (dx2 < 0) dx2 = -dx2, dy2 = -dy2;
    return wide_cross_sign(dx1, dy1, dx2, dy2) < 0;
}

// Scan::less_slope(dx1, dy1, dx2, dy2) over directions given in 64 bits: the library's test
// where it is exact, in 128 bits beyond.
inline bool less_direction(Unit dx1, Unit dy1, Unit dx2, Unit dy2) {
    if (small_differences(dx1, dy1, dx2, dy2)) return Scan::less_slope(dx1, dy1, dx2, dy2);
    return less_slope(WideProduct(dx1), WideProduct(dy1), WideProduct(dx2), WideProduct(dy2));
}

// Scan::less_slope(x, y, a, b): the line from (x, y) to a has the lesser slope than the line to
// b (as above). (Inlined where it is called: the sorts by slope take it for most points.)
[[gnu::always_inline]] inline bool less_slope(Unit x, Unit y, const Point& a, const Point& b) {
    Unit dx1 = a.x() - x, dy1 = a.y() - y, dx2 = b.x() - x, dy2 = b.y() - y;
    if (!small_differences(dx1, dy1, dx2, dy2))
        return less_slope(WideProduct(a.x()) - x, WideProduct(a.y()) - y, WideProduct(b.x()) - x,
                          WideProduct(b.y()) - y);
    if (dx1 == 0) return false;
    if (dx2 == 0) return true;
    if (dx1 < 0) dx1 = -dx1, dy1 = -dy1;
    if (dx2 < 0) dx2 = -dx2, dy2 = -dy2;
    return dy1 * dx2 < dy2 * dx1;
}

// Scan::between: the point lies strictly between the two others in the order of points.
inline bool between(const Point& point, const Point& a, const Point& b) {
    if (point_less(a, b)) return point_less(point, b) && point_less(a, point);
    return point_less(point, a) && point_less(b, point);
}

// Scan::intersects: the edges meet anywhere but at shared end points (where they meet only when
// they overlap along a line).
inline bool intersects(const HalfEdge& he1, const HalfEdge& he2) {
    const Unit low_x1 = std::min(he1.first.x(), he1.second.x()), high_x1 = std::max(he1.first.x(), he1.second.x());
    const Unit low_y1 = std::min(he1.first.y(), he1.second.y()), high_y1 = std::max(he1.first.y(), he1.second.y());
    const Unit low_x2 = std::min(he2.first.x(), he2.second.x()), high_x2 = std::max(he2.first.x(), he2.second.x());
    const Unit low_y2 = std::min(he2.first.y(), he2.second.y()), high_y2 = std::max(he2.first.y(), he2.second.y());
    // The boxes overlap (touching does not count) in x, and in y.
    const bool overlap_x = low_x1 < high_x2 && high_x1 > low_x2;
    const bool overlap_y = low_y1 < high_y2 && high_y1 > low_y2;
    if (overlap_x && overlap_y) {
        if (he1.first == he2.first)
            return he1.second != he2.second && equal_slope(he1.first.x(), he1.first.y(), he1.second, he2.second);
        if (he1.first == he2.second)
            return he1.second != he2.first && equal_slope(he1.first.x(), he1.first.y(), he1.second, he2.first);
        if (he1.second == he2.first)
            return he1.first != he2.second && equal_slope(he1.second.x(), he1.second.y(), he1.first, he2.second);
        if (he1.second == he2.second)
            return he1.first != he2.first && equal_slope(he1.second.x(), he1.second.y(), he1.first, he2.first);
        const int oab1 = on_above_or_below(he1.first, he2);
        if (oab1 == 0 && between(he1.first, he2.first, he2.second)) return true;
        const int oab2 = on_above_or_below(he1.second, he2);
        if (oab2 == 0 && between(he1.second, he2.first, he2.second)) return true;
        if (oab1 == oab2 && oab1 != 0) return false;
        const int oab3 = on_above_or_below(he2.first, he1);
        if (oab3 == 0 && between(he2.first, he1.first, he1.second)) return true;
        const int oab4 = on_above_or_below(he2.second, he1);
        if (oab4 == 0 && between(he2.second, he1.first, he1.second)) return true;
        return oab3 != oab4;
    }
    // Vertical edges on one line, or horizontal ones, overlapping along it but not the same span.
    if (Scan::is_vertical(he1) && Scan::is_vertical(he2) && he1.first.x() == he2.first.x())
        return overlap_y && (low_y1 != low_y2 || high_y1 != high_y2);
    if (Scan::is_horizontal(he1) && Scan::is_horizontal(he2) && he1.first.y() == he2.first.y())
        return overlap_x && (low_x1 != low_x2 || high_x1 != high_x2);
    return false;
}

// The cross products of an edge's direction with the corners of the grid cell whose lower left
// corner is the point, each from the edge's first end point: at the corner (0, 0) of the cell,
// and at (1, 0), (0, 1) and (1, 1). Exact in 64 bits where the edge's box is small enough (and
// the point lies in or next to it); false where it is not.
struct CellCorners {
    Unit c00, c10, c01, c11;
};
// Whether the edge's box is narrower than 2^30 each way: the cross products of its direction with
// a point in or next to the box are then exact in 64 bits.
inline bool corner_products_exact(const HalfEdge& edge) {
    constexpr uint64_t kSmallBox = uint64_t(1) << 30;
    const uint64_t width = static_cast<uint64_t>(std::max(edge.first.x(), edge.second.x())) -
                           static_cast<uint64_t>(std::min(edge.first.x(), edge.second.x()));
    const uint64_t height = static_cast<uint64_t>(std::max(edge.first.y(), edge.second.y())) -
                            static_cast<uint64_t>(std::min(edge.first.y(), edge.second.y()));
    return width < kSmallBox && height < kSmallBox;
}
inline bool cell_corner_crosses(const Point& point, const HalfEdge& edge, CellCorners& corners) {
    if (!corner_products_exact(edge)) return false;
    const Unit dx = edge.second.x() - edge.first.x(), dy = edge.second.y() - edge.first.y();
    const Unit px = point.x() - edge.first.x(), py = point.y() - edge.first.y();
    const Unit c00 = px * dy - py * dx;
    corners = CellCorners{c00, c00 + dy, c00 - dx, c00 + dy - dx};
    return true;
}

// Scan::intersects_grid: the edge passes through the grid cell whose lower left corner is the
// point.
inline bool intersects_grid(const Point& point, const HalfEdge& edge) {
    if (point == edge.second || point == edge.first) return true;
    // Outside the edge's box (its border included), never.
    if (point.x() < std::min(edge.first.x(), edge.second.x()) ||
        point.x() > std::max(edge.first.x(), edge.second.x()) ||
        point.y() < std::min(edge.first.y(), edge.second.y()) || point.y() > std::max(edge.first.y(), edge.second.y()))
        return false;
    if (Scan::is_vertical(edge) || Scan::is_horizontal(edge)) return true;
    // Decided by the cross products at the cell's corners where they are exact: a point on the
    // edge's line (inside its box, at neither end) lies between its end points. Where the cell
    // lies within the edge's span in x and in y (it reaches no farther right nor up than the
    // edge's box) and the edge's line parts two opposite corners of it strictly, the line crosses
    // the diagonal between them inside the cell, off the grid, and so inside the edge: the edge
    // crosses that diagonal, both of its corners off its line, and the tests by the diagonals
    // below find it so.
    CellCorners corners;
    if (cell_corner_crosses(point, edge, corners)) {
        if (corners.c00 == 0) return true;
        auto parted = [](Unit one, Unit other) { return (one < 0 && other > 0) || (one > 0 && other < 0); };
        if (point.x() < std::max(edge.first.x(), edge.second.x()) &&
            point.y() < std::max(edge.first.y(), edge.second.y()) &&
            (parted(corners.c00, corners.c11) || parted(corners.c01, corners.c10)))
            return true;
    }
    const Unit x = point.x(), y = point.y();
    if (equal_slope(x, y, edge.first, edge.second) && between(point, edge.first, edge.second)) return true;
    const Point up(x, y + 1), right(x + 1, y), corner(x + 1, y + 1);
    if (intersects(HalfEdge(point, corner), edge) && on_above_or_below(corner, edge)) return true;
    return intersects(HalfEdge(up, right), edge) && on_above_or_below(up, edge) && on_above_or_below(right, edge);
}

// The line of the edge passes clear of the grid cell whose lower left corner is the point (in
// the edge's box): the four corners of the cell lie strictly on one side of it. Decided by exact
// cross products where the box is small enough, else false (the full test decides). The cross
// products at the corners are the one at the point plus amounts of the edge's own, the least and
// the greatest of which, taken once, serve every point tested against the edge.
class CellMisses {
public:
    CellMisses() = default;
    explicit CellMisses(const HalfEdge& edge) : from_(edge.first), exact_(corner_products_exact(edge)) {
        if (!exact_) return;
        dx_ = edge.second.x() - edge.first.x();
        dy_ = edge.second.y() - edge.first.y();
        least_ = std::min({Unit(0), dy_, -dx_, dy_ - dx_});
        greatest_ = std::max({Unit(0), dy_, -dx_, dy_ - dx_});
    }
    bool operator()(const Point& point) const {
        if (!exact_) return false;
        const Unit cross = (point.x() - from_.x()) * dy_ - (point.y() - from_.y()) * dx_;
        return cross + least_ > 0 || cross + greatest_ < 0;
    }
    // The same answer for a point in the edge's box, taken without branches (where the products
    // are not exact all the amounts are 0 and the answer false, as above); for a point outside
    // the box the products wrap around and the answer means nothing.
    bool misses_in_box(const Point& point) const {
        const uint64_t cross = static_cast<uint64_t>(point.x() - from_.x()) * static_cast<uint64_t>(dy_) -
                               static_cast<uint64_t>(point.y() - from_.y()) * static_cast<uint64_t>(dx_);
        return (static_cast<Unit>(cross + static_cast<uint64_t>(least_)) > 0) |
               (static_cast<Unit>(cross + static_cast<uint64_t>(greatest_)) < 0);
    }

private:
    Point from_;
    bool exact_ = false;
    Unit dx_ = 0, dy_ = 0, least_ = 0, greatest_ = 0;
};

inline bool misses_cell(const Point& point, const HalfEdge& edge) { return CellMisses(edge)(point); }

// Edges with a coordinate beyond 2^31 in magnitude.
inline bool wide_coordinates(const HalfEdge& he1, const HalfEdge& he2) {
    auto wide = [](const Point& p) {
        return p.x() < -kExactDifference || p.x() > kExactDifference || p.y() < -kExactDifference ||
               p.y() > kExactDifference;
    };
    return wide(he1.first) || wide(he1.second) || wide(he2.first) || wide(he2.second);
}

// The crossing of two edges that intersect (as intersects() finds), rounded down to the grid
// and computed exactly: the library's crossing as it would be in exact arithmetic. False where
// they do not cross at one point (parallel, or both vertical) or the point leaves a box.
bool exact_crossing(Point& crossing, const HalfEdge& he1, const HalfEdge& he2);

// The crossing of two edges that intersect (as intersects() finds) on the grid, as
// compute_intersection_pack::compute_intersection (not projected, rounded down) finds it: the
// quick crossing stands where it lies in a grid cell both edges pass through; else the library's
// second try, taken in the same long double, serves edges within 2^31 of the origin, and the
// exact crossing the wider ones (where the long double's point could lie cells away from both
// edges and break the scanline's order).
inline bool crossing_point(Scan::compute_intersection_pack& pack, Point& crossing, const HalfEdge& he1,
                           const HalfEdge& he2) {
    if (Scan::compute_intersection_pack::compute_lazy_intersection(crossing, he1, he2, false, false) &&
        intersects_grid(crossing, he1) && intersects_grid(crossing, he2))
        return true;
    if (wide_coordinates(he1, he2)) return exact_crossing(crossing, he1, he2);
    return pack.compute_exact_intersection(crossing, he1, he2, false, false);
}

// compute_intersection_pack::compute_intersection: the crossing of the edges on the grid, when
// they cross.
inline bool compute_intersection(Scan::compute_intersection_pack& pack, Point& crossing, const HalfEdge& he1,
                                 const HalfEdge& he2) {
    return intersects(he1, he2) && crossing_point(pack, crossing, he1, he2);
}

// The sides of the edge's line (as on_above_or_below gives them) two points lie on, where the
// edge's direction and the points' offsets from its first end point lie within kExactDifference:
// the cross product of that direction with each offset is then exact in 64 bits, and has the sign
// of on_above_or_below's (the same product about the point). The direction and the order of the
// end points are taken once for both points. False, the sides unset, beyond that range.
[[gnu::always_inline]] inline bool sides_of_ends(const Point& one, const Point& other, const HalfEdge& edge,
                                                 int& one_side, int& other_side) {
    const Unit ex = edge.second.x() - edge.first.x(), ey = edge.second.y() - edge.first.y();
    const Unit ox = one.x() - edge.first.x(), oy = one.y() - edge.first.y();
    const Unit tx = other.x() - edge.first.x(), ty = other.y() - edge.first.y();
    if (!(small_differences(ex, ey, ox, oy) & small_differences(tx, ty, 0, 0))) return false;
    // Above the line: left of the edge from its lesser end point to its greater one.
    const bool reversed = point_less(edge.second, edge.first);
    auto side = [reversed](Unit cross) { return cross == 0 ? 0 : (cross > 0) != reversed ? 1 : -1; };
    one_side = side(ex * oy - ey * ox);
    other_side = side(ex * ty - ey * tx);
    return true;
}

// less_at_x of edges whose spans in y overlap (kept out of line).
[[gnu::noinline]] inline bool less_at_x_overlapping(const Point& a_first, const Point& a_second, const Point& b_first,
                                                    const Point& b_second, Unit x, bool just_before) {
    Unit a_y = 0, b_y = 0;
    bool a_at_x = false, b_at_x = false;
    if (x == a_first.x()) a_at_x = true, a_y = a_first.y();
    else if (x == a_second.x()) a_at_x = true, a_y = a_second.y();
    if (x == b_first.x()) b_at_x = true, b_y = b_first.y();
    else if (x == b_second.x()) b_at_x = true, b_y = b_second.y();
    if (!(a_at_x && b_at_x)) {
        // At least one of them has no end point at x: they do not cross, so the sides of the
        // end points decide.
        const HalfEdge b(b_first, b_second);
        int first_side, second_side;
        if (!sides_of_ends(a_first, a_second, b, first_side, second_side)) {
            first_side = on_above_or_below(a_first, b);
            second_side = on_above_or_below(a_second, b);
        }
        if (first_side == second_side) return first_side == -1;
        return on_above_or_below(b_first, HalfEdge(a_first, a_second)) == 1;
    }
    if (a_y < b_y) return true;
    if (a_y != b_y || (a_first == b_first && a_second == b_second)) return false;
    const bool less = less_direction(a_second.x() - a_first.x(), a_second.y() - a_first.y(), b_second.x() - b_first.x(),
                                     b_second.y() - b_first.y());
    return just_before ^ less;
}

// Scan::less_half_edge (the order of the scanline's edges at its x), with the side tests above,
// for edges from a_first to a_second and from b_first to b_second. (Edges apart in y, which most
// comparisons of neighbours in a line meet, are told where the order is asked.)
[[gnu::always_inline]] inline bool less_at_x(const Point& a_first, const Point& a_second, const Point& b_first,
                                             const Point& b_second, Unit x, bool just_before) {
    if (std::max(a_first.y(), a_second.y()) < std::min(b_first.y(), b_second.y())) return true;
    if (std::min(a_first.y(), a_second.y()) > std::max(b_first.y(), b_second.y())) return false;
    return less_at_x_overlapping(a_first, a_second, b_first, b_second, x, just_before);
}

// The scanline's order of edges at its x, read from the scanline: of the half edges of the
// intersection pass and the scanline, and of those of polygon formation
// (Formation::less_vertex_half_edge).
class LessHalfEdge {
public:
    LessHalfEdge(const Unit* x, const int* just_before) : x_(x), just_before_(just_before) {}
    [[gnu::always_inline]] bool operator()(const HalfEdge& a, const HalfEdge& b) const {
        return less_at_x(a.first, a.second, b.first, b.second, *x_, *just_before_ != 0);
    }
    [[gnu::always_inline]] bool operator()(const VertexHalfEdge& a, const VertexHalfEdge& b) const {
        return less_at_x(a.pt, a.other_pt, b.pt, b.other_pt, *x_, *just_before_ != 0);
    }

private:
    const Unit* x_;
    const int* just_before_;
};

}  // namespace rindle::boolean_engine
