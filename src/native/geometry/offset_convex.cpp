#include "geometry/offset_convex.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "geometry/offset_mitered.h"

namespace rindle {

namespace {

using offset_corners::library_round;
using offset_corners::Normal;
using offset_corners::unit_normal;

// Whether a -> b -> c turns left, exactly (coordinates within the library's range, so that each
// difference fits 64 bits and the cross product 128).
bool turns_left(const ClipperLib::IntPoint& a, const ClipperLib::IntPoint& b, const ClipperLib::IntPoint& c) {
    return (__int128)(b.X - a.X) * (c.Y - b.Y) - (__int128)(b.Y - a.Y) * (c.X - b.X) > 0;
}

// Whether the edge a -> b points into the upper half of directions (angles in [0, pi)).
bool points_up(const ClipperLib::IntPoint& a, const ClipperLib::IntPoint& b) {
    return b.Y > a.Y || (b.Y == a.Y && b.X > a.X);
}

// Whether the ring turns left at every point and winds once: its edges' directions then turn
// through one full circle, leaving the upper half of directions once.
bool strictly_convex(const ClipperLib::Path& ring) {
    const size_t n = ring.size();
    if (n < 3) return false;
    size_t leaves = 0;
    for (size_t i = 0; i < n; ++i) {
        const ClipperLib::IntPoint& a = ring[i];
        const ClipperLib::IntPoint& b = ring[i + 1 < n ? i + 1 : i + 1 - n];
        const ClipperLib::IntPoint& c = ring[i + 2 < n ? i + 2 : i + 2 - n];
        if (!turns_left(a, b, c)) return false;
        if (points_up(a, b) && !points_up(b, c)) ++leaves;
    }
    return leaves == 1;
}

// The edge from a to b as the library's sweep holds it.
SweepEdge sweep_edge(const ClipperLib::IntPoint& a, const ClipperLib::IntPoint& b) {
    SweepEdge e;
    if (a.Y >= b.Y) e.bot = a, e.top = b;
    else e.bot = b, e.top = a;
    e.horizontal = e.bot.Y == e.top.Y;
    e.dx = e.horizontal ? -1.0E+40 : static_cast<double>(e.top.X - e.bot.X) / static_cast<double>(e.top.Y - e.bot.Y);
    return e;
}

// Where the sweep places the edge on the scanline y, rounded as the library rounds it.
long long sweep_x(const SweepEdge& e, long long y) {
    return y == e.top.Y ? e.top.X : e.bot.X + library_round(e.dx * static_cast<double>(y - e.bot.Y));
}

// A crossing that the sweep places on a horizontal edge, not in a scanbeam.
constexpr long long kOnHorizontal = LLONG_MIN;

// The crossing of two consecutive inward edges as the library's sweep computes it, with the
// scanline `found` at whose scanbeam's top the sweep finds the two swapped (kOnHorizontal for a
// crossing on a horizontal edge, placed where the other edge meets its scanline). `lines` holds
// every scanline of the run, ascending. False where the sweep would meet the crossing otherwise:
// the later edge starting at or beyond the other, no swap while both run, or a crossing the
// library would move to a scanbeam's end.
bool sweep_crossing(const SweepEdge& a, const SweepEdge& b, const std::vector<long long>& lines,
                    ClipperLib::IntPoint& point, long long& found) {
    if (a.horizontal || b.horizontal) {
        const SweepEdge& h = a.horizontal ? a : b;
        const SweepEdge& other = a.horizontal ? b : a;
        const long long y = h.bot.Y;
        if (!(other.top.Y < y && y < other.bot.Y)) return false;
        point = ClipperLib::IntPoint(sweep_x(other, y), y);
        found = kOnHorizontal;
        return std::min(h.bot.X, h.top.X) < point.X && point.X < std::max(h.bot.X, h.top.X);
    }
    if (a.dx == b.dx) return false;
    // e1 lies left of e2 below the crossing (where y is greater).
    const SweepEdge& e1 = a.dx < b.dx ? a : b;
    const SweepEdge& e2 = a.dx < b.dx ? b : a;
    if (e1.dx == 0) {
        point.X = e1.bot.X;
        const double b2 = e2.bot.Y - (e2.bot.X / e2.dx);
        point.Y = library_round(point.X / e2.dx + b2);
    } else if (e2.dx == 0) {
        point.X = e2.bot.X;
        const double b1 = e1.bot.Y - (e1.bot.X / e1.dx);
        point.Y = library_round(point.X / e1.dx + b1);
    } else {
        const double b1 = e1.bot.X - e1.bot.Y * e1.dx, b2 = e2.bot.X - e2.bot.Y * e2.dx;
        const double q = (b2 - b1) / (e1.dx - e2.dx);
        point.Y = library_round(q);
        point.X = std::fabs(e1.dx) < std::fabs(e2.dx) ? library_round(e1.dx * q + b1) : library_round(e2.dx * q + b2);
    }
    if (point.Y < e1.top.Y || point.Y < e2.top.Y) return false;
    // From where the later edge starts, scanline after scanline upward (y falling) while both run.
    const long long start = std::min(e1.bot.Y, e2.bot.Y), end = std::max(e1.top.Y, e2.top.Y);
    const auto first = std::lower_bound(lines.begin(), lines.end(), start);
    if (sweep_x(e1, start) >= sweep_x(e2, start)) return false;
    long long beam_bottom = start;
    for (auto line = first; line != lines.begin();) {
        --line;
        if (*line < end) return false;
        if (sweep_x(e1, *line) > sweep_x(e2, *line)) {
            found = *line;
            return point.Y <= beam_bottom;
        }
        beam_bottom = *line;
    }
    return false;
}

// Whether the sweep finds, within the scanbeam whose top is the scanline t, the crossings on
// both ends of the edge between edges a and c without crossing a and c too: a and c keep their
// order over the scanbeam.
bool neighbours_keep_order(const SweepEdge& a, const SweepEdge& c, const std::vector<long long>& lines, long long t) {
    if (a.horizontal || c.horizontal) return false;
    const auto above = std::upper_bound(lines.begin(), lines.end(), t);
    if (above == lines.end()) return false;
    const long long b = *above;
    if (a.top.Y > t || c.top.Y > t || a.bot.Y < b || c.bot.Y < b) return false;
    const long long at_bottom = sweep_x(a, b) - sweep_x(c, b), at_top = sweep_x(a, t) - sweep_x(c, t);
    return (at_bottom < 0 && at_top < 0) || (at_bottom > 0 && at_top > 0);
}

}  // namespace

bool grow_convex_ring(const ClipperLib::Path& ring, double delta, double miter_limit, ClipperLib::Path& grown) {
    if (!(delta > 0) || !strictly_convex(ring)) return false;
    const size_t n = ring.size();
    const double least_miter = offset_corners::least_miter(miter_limit);
    grown.clear();
    grown.reserve(2 * n);
    // Each corner j between the edge before it and the edge j, in the library's order of
    // operations (a corner cut, turning against the growth, is not convex).
    Normal a = unit_normal(ring[n - 1], ring[0]);
    for (size_t j = 0; j < n; ++j) {
        const Normal b = unit_normal(ring[j], ring[j + 1 < n ? j + 1 : 0]);
        const offset_corners::Corner corner = offset_corners::place_corner(ring[j], a, b, delta, least_miter, grown);
        if (corner == offset_corners::Corner::cut) return false;
        if (corner == offset_corners::Corner::joined) a = b;
    }
    if (!strictly_convex(grown)) return false;
    size_t last = 0;
    for (size_t i = 1; i < grown.size(); ++i)
        if (grown[i].Y < grown[last].Y || (grown[i].Y == grown[last].Y && grown[i].X > grown[last].X)) last = i;
    std::rotate(grown.begin(), grown.begin() + (last + 1) % grown.size(), grown.end());
    return true;
}

bool erode_convex_ring(const ClipperLib::Path& ring, double delta, ClipperLib::Path& eroded,
                       ConvexErosionMemory& memory) {
    if (!(delta < 0) || !strictly_convex(ring)) return false;
    const size_t n = ring.size();
    std::vector<SweepEdge>& edges = memory.edges;
    std::vector<long long>& lines = memory.lines;
    edges.resize(n);
    lines.clear();
    // Edge j moved inward, from the point off corner j to the point off corner j + 1; every
    // corner of the library's path (those two and the corner itself) is a scanline.
    Normal before = unit_normal(ring[n - 1], ring[0]);
    for (size_t j = 0; j < n; ++j) {
        const ClipperLib::IntPoint& p = ring[j];
        const ClipperLib::IntPoint& q = ring[j + 1 < n ? j + 1 : 0];
        const Normal normal = unit_normal(p, q);
        double sine = before.x * normal.y - normal.x * before.y;
        // (A corner too shallow to tell is offset by other rules.)
        if (std::fabs(sine * delta) < 1.0) return false;
        sine = std::clamp(sine, -1.0, 1.0);
        if (!(sine * delta < 0)) return false;
        const ClipperLib::IntPoint from(library_round(p.X + normal.x * delta), library_round(p.Y + normal.y * delta));
        const ClipperLib::IntPoint to(library_round(q.X + normal.x * delta), library_round(q.Y + normal.y * delta));
        edges[j] = sweep_edge(from, to);
        lines.push_back(p.Y);
        lines.push_back(from.Y);
        lines.push_back(to.Y);
        before = normal;
    }
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    // Corner j of the result: the crossing of the inward edges j - 1 and j.
    eroded.resize(n);
    memory.found.resize(n);
    for (size_t j = 0; j < n; ++j)
        if (!sweep_crossing(edges[j == 0 ? n - 1 : j - 1], edges[j], lines, eroded[j], memory.found[j])) return false;
    for (size_t j = 0; j < n; ++j) {
        const size_t next = j + 1 < n ? j + 1 : 0;
        const long long t = memory.found[j];
        if (t != kOnHorizontal && t == memory.found[next] &&
            !neighbours_keep_order(edges[j == 0 ? n - 1 : j - 1], edges[next], lines, t))
            return false;
    }
    if (!strictly_convex(eroded)) return false;
    // No edge turned back against the edge it lies along.
    for (size_t j = 0; j < n; ++j) {
        const size_t next = j + 1 < n ? j + 1 : 0;
        const ClipperLib::IntPoint &c = eroded[j], &d = eroded[next], &p = ring[j], &q = ring[next];
        if ((__int128)(d.X - c.X) * (q.X - p.X) + (__int128)(d.Y - c.Y) * (q.Y - p.Y) <= 0) return false;
    }
    // The union ends the ring where its sweep closes it, at its point of least y; where two
    // points share that y, at the lower end of the inward edge between them as the sweep runs
    // along it (the right one where that edge is horizontal).
    size_t last = 0;
    for (size_t i = 1; i < n; ++i)
        if (eroded[i].Y < eroded[last].Y) last = i;
    const size_t after = last + 1 < n ? last + 1 : 0, prior = last == 0 ? n - 1 : last - 1;
    size_t left = n;
    if (eroded[after].Y == eroded[last].Y) left = last;
    else if (eroded[prior].Y == eroded[last].Y) left = prior;
    if (left < n) {
        const SweepEdge& e = edges[left];
        last = e.horizontal || e.top.X > e.bot.X ? (left + 1 < n ? left + 1 : 0) : left;
    }
    std::rotate(eroded.begin(), eroded.begin() + (last + 1 < n ? last + 1 : 0), eroded.end());
    return true;
}

}  // namespace rindle
