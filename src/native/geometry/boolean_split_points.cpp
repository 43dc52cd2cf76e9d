// The intersection pass of the boolean engine: the points at which each edge is split, found
// over a grid of cells or band by band in y.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include <boost/multiprecision/cpp_int.hpp>

#include "core/thread_workspace.h"
#include "geometry/boolean_engine.h"
#include "geometry/boolean_predicates.h"
#include "geometry/boolean_sorting.h"

namespace rindle::boolean_engine {

namespace bp = boost::polygon;

namespace {

// The points found on each edge besides its own end points, which every edge keeps anyway: one
// array of points, each edge's linked from its last. An edge may be given a point more than
// once (a point given twice in a row is kept once); the pieces are cut at each distinct point,
// and the band's points are made duplicate-free, so repeats change nothing.
// The bands look for an edge's points at or above their least y, going up: the points below the
// least y of every band still to come move to a second list of the edge, out of the way (a long
// edge holds a point for each band it crosses).
struct EdgePoints {
    static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
    // A point with the entry of the edge's point before it (kNone for none): one array, so that
    // a point found takes one append.
    struct Entry {
        Point point;
        uint32_t next;
    };
    BlockArray<Entry> entries;
    // The newest point of each edge, and the points the bands still look for from it; the
    // points moved out of the way.
    PageVector<uint32_t> last, below;
    // The greatest y of each edge's points: the bands above it need none of them.
    PageVector<Unit> top;

    // Room for the given number of edges, none with points yet (the search by bands takes it once
    // its own arrays of that many edges are built and gone; the grid needs neither the points
    // moved out of the way nor the greatest y).
    void size(size_t edges, bool for_bands) {
        last.assign(edges, kNone);
        if (!for_bands) return;
        below.assign(edges, kNone);
        top.assign(edges, std::numeric_limits<Unit>::min());
    }
    void add(const std::vector<OperandEdge>& edges, uint32_t edge, const Point& point) {
        const HalfEdge& he = edges[edge].first;
        if (point == he.first || point == he.second) return;
        const uint32_t newest = last[edge];
        if (newest != kNone && entries[newest].point == point) return;
        if (entries.size() >= kNone) throw std::length_error("Too many edges for one boolean run.");
        last[edge] = static_cast<uint32_t>(entries.size());
        entries.push_back(Entry{point, newest});
        if (!top.empty()) top[edge] = std::max(top[edge], point.y());
    }
    bool empty(uint32_t edge) const { return last[edge] == kNone; }
    size_t size() const { return entries.size(); }
    const Point& point(uint32_t entry) const { return entries[entry].point; }
    uint32_t& next(uint32_t entry) { return entries[entry].next; }
    uint32_t next(uint32_t entry) const { return entries[entry].next; }
    // Readies the lists for the next run (a thread keeps them: the runs of a grouped operation
    // are many and small), giving back the memory of a large one.
    void clear() {
        entries.clear();
        clear_kept(last);
        clear_kept(below);
        clear_kept(top);
    }
    // Every point of the edge.
    template <class Visit>
    void for_each(uint32_t edge, Visit visit) const {
        for (uint32_t entry = last[edge]; entry != kNone; entry = next(entry)) visit(point(entry));
        if (below.empty()) return;
        for (uint32_t entry = below[edge]; entry != kNone; entry = next(entry)) visit(point(entry));
    }
    // The edge's points from min_y to max_y; those below `passed` (no greater than min_y), which
    // no band from here on looks for, move out of the way (all but the newest, kept for the
    // test of repeats).
    template <class Visit>
    void for_each_above(uint32_t edge, Unit min_y, Unit max_y, Unit passed, Visit visit) {
        uint32_t kept = last[edge];
        if (kept == kNone) return;
        if (point(kept).y() >= min_y && point(kept).y() <= max_y) visit(point(kept));
        for (uint32_t entry = next(kept); entry != kNone;) {
            const uint32_t following = next(entry);
            const Unit y = point(entry).y();
            if (y < passed) {
                next(kept) = following;
                next(entry) = below[edge];
                below[edge] = entry;
            } else {
                if (y >= min_y && y <= max_y) visit(point(entry));
                kept = entry;
            }
            entry = following;
        }
    }
};

// An edge as the pass sorts it: from its lesser end point, with its index.
using Segment = std::pair<HalfEdge, uint32_t>;

// The edges in the pass's order, by position: a sorted copy with each edge's index, or the edges
// themselves where they come so sorted (and run from their lesser end points).
struct CopiedSegments {
    const Segment* sorted;
    const HalfEdge& edge(size_t position) const { return sorted[position].first; }
    uint32_t id(size_t position) const { return sorted[position].second; }
};
struct SortedEdges {
    const OperandEdge* edges;
    const HalfEdge& edge(size_t position) const { return edges[position].first; }
    uint32_t id(size_t position) const { return static_cast<uint32_t>(position); }
};

// Working arrays of a band's points (kept across bands): all of them, the crossings and points
// found before, and the end points merged.
struct BandPoints {
    PageVector<Point> points, ends, extra, merged;
};

// One band of the pass: crossings of the band's edges (counted only once across bands: at least
// one of the two edges lies above min_y) and the points of the band that lie in the grid cells
// the band's edges pass through.
// The band's members come as positions in the array of all segments sorted (from their lesser
// end points, with their indices), in order: the band's segments are sorted as the pass sorts
// them without a sort of their own. The same members may come ordered by their greater end points
// too (by_end, else null), so that the band's points are merged without a sort of those either.
template <class Segments>
void scan_band(const std::vector<OperandEdge>& edges, const Segments& sorted, const uint32_t* members,
               const uint32_t* by_end, size_t size, Unit min_y, Unit max_y, Unit passed, EdgePoints& found,
               BandPoints& band_points, PageVector<uint32_t>& fresh) {
    auto& [points, ends, extra, merged] = band_points;
    points.clear();
    extra.clear();
    auto segment = [&](size_t i) {
        return std::pair<const HalfEdge&, uint32_t>(sorted.edge(members[i]), sorted.id(members[i]));
    };
    // Pairs of edges that both reach below the band were tested in a band below: an edge that
    // does is paired only with the later edges lying wholly in the band (their positions here).
    fresh.clear();
    for (size_t i = 0; i < size; ++i) {
        const HalfEdge& he = segment(i).first;
        if (he.first.y() >= min_y && he.second.y() >= min_y) fresh.push_back(static_cast<uint32_t>(i));
    }
    Scan::compute_intersection_pack pack;
    size_t next_fresh = 0;
    for (size_t outer = 0; outer < size; ++outer) {
        const auto outer_segment = segment(outer);
        const HalfEdge& he1 = outer_segment.first;
        if (found.top[outer_segment.second] >= min_y)
            found.for_each_above(outer_segment.second, min_y, max_y, passed,
                                 [&](const Point& point) { extra.push_back(point); });
        while (next_fresh < fresh.size() && fresh[next_fresh] <= outer) ++next_fresh;
        const bool in_band = he1.first.y() >= min_y && he1.second.y() >= min_y;
        // The edges run from their lesser end points, sorted by them: past the first edge that
        // starts at or right of this one's end, none can cross it.
        const Unit he1_max_x = he1.second.x();
        const Unit he1_low = std::min(he1.first.y(), he1.second.y());
        const Unit he1_high = std::max(he1.first.y(), he1.second.y());
        auto test = [&](size_t inner) {
            const auto inner_segment = segment(inner);
            const HalfEdge& he2 = inner_segment.first;
            if (he2.first.x() >= he1_max_x) return false;
            // Edges whose spans in y do not meet cannot cross (the library tests their boxes
            // first): a cheap test saves the exact one.
            if (std::max(he2.first.y(), he2.second.y()) < he1_low || std::min(he2.first.y(), he2.second.y()) > he1_high)
                return true;
            if (he1 == he2 || he1.first == he2.first || he1.second == he2.second) return true;
            Point crossing;
            if (compute_intersection(pack, crossing, he1, he2)) {
                extra.push_back(crossing);
                found.add(edges, inner_segment.second, crossing);
                found.add(edges, outer_segment.second, crossing);
            }
            return true;
        };
        if (in_band) {
            for (size_t inner = outer + 1; inner < size && test(inner);) ++inner;
        } else {
            for (size_t k = next_fresh; k < fresh.size() && test(fresh[k]);) ++k;
        }
    }
    // The points of the band, sorted: the lesser end points come sorted with the members, the
    // greater ones with the members ordered by them (when given; else they are sorted here);
    // the others are sorted apart and merged in.
    ends.resize(size);
    if (by_end) {
        for (size_t i = 0; i < size; ++i) ends[i] = sorted.edge(by_end[i]).second;
    } else {
        for (size_t i = 0; i < size; ++i) ends[i] = segment(i).first.second;
        std::sort(ends.begin(), ends.end());
    }
    std::sort(extra.begin(), extra.end());
    merged.resize(2 * size);
    {
        size_t i = 0, j = 0, k = 0;
        while (i < size && j < size) {
            const Point& first = segment(i).first.first;
            if (ends[j] < first) merged[k++] = ends[j++];
            else merged[k++] = first, ++i;
        }
        for (; i < size; ++i) merged[k++] = segment(i).first.first;
        for (; j < size; ++j) merged[k++] = ends[j];
    }
    points.resize(merged.size() + extra.size());
    std::merge(merged.begin(), merged.end(), extra.begin(), extra.end(), points.begin());
    const auto points_end = std::unique(points.begin(), points.end());
    auto first = points.begin();
    for (size_t i = 0; i < size; ++i) {
        const auto band_segment = segment(i);
        const HalfEdge& he = band_segment.first;
        const Point start = std::min(he.first, he.second);
        const Point stop = std::max(he.first, he.second);
        const Unit low = std::min(he.first.y(), he.second.y()), high = std::max(he.first.y(), he.second.y());
        while (first != points_end && first->x() < start.x()) ++first;
        // Only points within the edge's box can lie in a grid cell it passes through.
        // (The edge's own end points are not added; an axis-parallel edge passes through the
        // cell of every point in its box; a cell clear of the edge's line is settled before the
        // full test, as over the grid.)
        const bool axis_parallel = he.first.x() == he.second.x() || he.first.y() == he.second.y();
        for (auto it = first; it != points_end && it->x() <= stop.x(); ++it)
            if (it->y() >= low && it->y() <= high && *it != he.first && *it != he.second &&
                (axis_parallel || (!misses_cell(*it, he) && intersects_grid(*it, he))))
                found.add(edges, band_segment.second, *it);
    }
}

// The number of sorted keys below a value (or not above it): a table gives the keys in the
// value's stretch of y, few as a rule, and a search among them the rest.
class KeyCounts {
public:
    explicit KeyCounts(const std::vector<Unit>& keys) : keys_(keys), least_(keys.front()) {
        const uint64_t spread = static_cast<uint64_t>(keys.back()) - static_cast<uint64_t>(least_);
        const size_t stretches = std::max<size_t>(64, 4 * keys.size());
        while ((spread >> shift_) >= stretches) ++shift_;
        below_.resize((spread >> shift_) + 2);
        size_t count = 0;
        for (size_t stretch = 0; stretch < below_.size(); ++stretch) {
            while (count < keys.size() &&
                   ((static_cast<uint64_t>(keys[count]) - static_cast<uint64_t>(least_)) >> shift_) < stretch)
                ++count;
            below_[stretch] = static_cast<uint32_t>(count);
        }
    }
    size_t below(Unit value) const {
        if (value <= least_) return 0;
        const auto [begin, end] = stretch_keys(value);
        return std::lower_bound(begin, end, value) - keys_.begin();
    }
    size_t not_above(Unit value) const {
        if (value < least_) return 0;
        const auto [begin, end] = stretch_keys(value);
        return std::upper_bound(begin, end, value) - keys_.begin();
    }

private:
    // The keys in the stretch of the value (one past the greatest key for values beyond it).
    std::pair<std::vector<Unit>::const_iterator, std::vector<Unit>::const_iterator> stretch_keys(Unit value) const {
        const uint64_t stretch = (static_cast<uint64_t>(value) - static_cast<uint64_t>(least_)) >> shift_;
        if (stretch + 1 >= below_.size()) return {keys_.end(), keys_.end()};
        return {keys_.begin() + below_[stretch], keys_.begin() + below_[stretch + 1]};
    }
    const std::vector<Unit>& keys_;
    Unit least_;
    int shift_ = 0;
    std::vector<uint32_t> below_;
};

// For each distinct y of the end points, in order: the number of edges crossing just above it
// and the number of edges ending there, as the library's histogram counts them. Each end is
// held as one integer, twice its y plus 1 for an upward step (coordinates stay within 2^62), so
// that sorting them sorts by y with the downward steps first, as the library's pairs sort.
using Histogram = PageVector<std::pair<Unit, std::pair<size_t, size_t>>>;

Histogram histogram_in_y(const std::vector<OperandEdge>& edges) {
    PageVector<Unit> ends;
    ends.reserve(2 * edges.size());
    for (const OperandEdge& edge : edges) {
        const bool up = edge.first.first.y() < edge.first.second.y();
        ends.push_back(2 * edge.first.first.y() + (up ? 1 : 0));
        ends.push_back(2 * edge.first.second.y() + (up ? 0 : 1));
    }
    sort_integers(ends.data(), ends.size());
    auto y_of = [](Unit end) { return end >> 1; };
    size_t distinct = 0;
    for (size_t i = 0; i < ends.size(); ++i) distinct += i == 0 || y_of(ends[i]) != y_of(ends[i - 1]);
    Histogram histogram;
    histogram.reserve(distinct);
    histogram.push_back(std::make_pair(y_of(ends.front()), std::make_pair(size_t(0), size_t(0))));
    for (Unit end : ends) {
        const int count = (end & 1) ? 1 : -1;
        if (y_of(end) != histogram.back().first)
            histogram.push_back(std::make_pair(y_of(end), histogram.back().second));
        if (count < 0) histogram.back().second.second -= count;
        histogram.back().second.first += count;
    }
    return histogram;
}

// The bands of the pass: the cuts in y where few edges cross, as the library chooses them, and
// the keys that start the bands (the least y, then the cuts).
struct Bands {
    std::vector<Unit> cuts, keys;
    Unit first_key = 0;
};

Bands bands_in_y(const std::vector<OperandEdge>& edges) {
    Bands bands;
    Histogram histogram = histogram_in_y(edges);
    bp::line_intersection<Unit>::compute_y_cuts(bands.cuts, histogram.begin(), histogram.end(), edges.size());
    bands.keys = bands.cuts;
    bands.keys.push_back(histogram.front().first);
    std::sort(bands.keys.begin(), bands.keys.end());
    bands.keys.erase(std::unique(bands.keys.begin(), bands.keys.end()), bands.keys.end());
    bands.first_key = histogram.front().first;
    return bands;
}

// The search by bands over the edges in the pass's order: each band takes its members in that
// order. The found points are sized for the edges once the arrays of the bands' members are made.
template <class Segments>
void scan_bands(const std::vector<OperandEdge>& edges, const Segments& sorted, const Bands& bands, EdgePoints& found) {
    const size_t n = edges.size();
    const std::vector<Unit>& cuts = bands.cuts;
    const std::vector<Unit>& keys = bands.keys;
    // Each edge goes into every band from the one holding its lower end (or the band below when
    // it starts on a key) to the one holding its upper end.
    const KeyCounts key_counts(keys);
    auto band_range = [&](const HalfEdge& edge) {
        const Unit low = std::min(edge.first.y(), edge.second.y());
        const Unit high = std::max(edge.first.y(), edge.second.y());
        size_t lb = key_counts.below(low);
        if (lb != 0) --lb;
        const size_t ub = key_counts.not_above(high);
        return std::make_pair(lb, ub);
    };
    // The members of every band in one array, band after band, in the order of the sorted
    // segments; and the same again in the order of their greater end points.
    PageVector<std::pair<uint32_t, uint32_t>> ranges(n);
    std::vector<size_t> band_starts(keys.size() + 1, 0);
    for (size_t position = 0; position < n; ++position) {
        const auto [lb, ub] = band_range(sorted.edge(position));
        ranges[position] = {static_cast<uint32_t>(lb), static_cast<uint32_t>(ub)};
        for (size_t band = lb; band < ub; ++band) ++band_starts[band + 1];
    }
    for (size_t band = 0; band < keys.size(); ++band) band_starts[band + 1] += band_starts[band];
    // (The second order is kept for inputs the radix sort takes: larger ones, whose memory
    // counts more, sort each band's end points.)
    const bool ends_ordered = n <= kRadixSortLimit;
    PageVector<uint32_t> members(band_starts.back()), by_end(ends_ordered ? band_starts.back() : 0);
    {
        std::vector<size_t> fill(band_starts.begin(), band_starts.end() - 1);
        for (size_t position = 0; position < n; ++position)
            for (size_t band = ranges[position].first; band < ranges[position].second; ++band)
                members[fill[band]++] = static_cast<uint32_t>(position);
        if (ends_ordered) {
            // (Equal end points may come in any order: they are equal points of the band.)
            std::vector<uint32_t> end_order;
            order_points(
                n, [&](size_t position) { return point_key(sorted.edge(position).second); }, end_order);
            std::copy(band_starts.begin(), band_starts.end() - 1, fill.begin());
            for (uint32_t position : end_order)
                for (size_t band = ranges[position].first; band < ranges[position].second; ++band)
                    by_end[fill[band]++] = position;
        }
    }
    PageVector<std::pair<uint32_t, uint32_t>>().swap(ranges);
    found.size(n, true);
    BandPoints points;
    PageVector<uint32_t> fresh;
    // The least y of the bands from each cut on: points below it are looked for no more.
    std::vector<Unit> passed(cuts);
    for (size_t i = passed.size(); i-- > 1;) passed[i - 1] = std::min(passed[i - 1], passed[i]);
    auto scan = [&](Unit key, Unit min_y, Unit passed_y) {
        const size_t band = std::lower_bound(keys.begin(), keys.end(), key) - keys.begin();
        const size_t begin = band_starts[band];
        // Points found on an edge above the band's top are looked at in the bands above, which
        // the edge reaches too.
        const Unit max_y = band + 1 < keys.size() ? keys[band + 1] : std::numeric_limits<Unit>::max();
        scan_band(edges, sorted, members.data() + begin, ends_ordered ? by_end.data() + begin : nullptr,
                  band_starts[band + 1] - begin, min_y, max_y, passed_y, found, points, fresh);
    };
    scan(bands.first_key, std::numeric_limits<Unit>::min(), std::numeric_limits<Unit>::min());
    for (size_t i = 0; i < cuts.size(); ++i) scan(cuts[i], cuts[i], passed[i]);
}

// The points of the edges found band by band in y: the crossings of the edges of each band and
// the points of the band in the grid cells its edges pass through. Edges that come in the pass's
// order (as split_edges sorts large inputs) are read in place; others are sorted apart.
void find_points_by_bands(const std::vector<OperandEdge>& edges, EdgePoints& found) {
    const Bands bands = bands_in_y(edges);
    if (in_pass_order(edges)) return scan_bands(edges, SortedEdges{edges.data()}, bands, found);
    PageVector<Segment> sorted;
    sorted.reserve(edges.size());
    for (size_t id = 0; id < edges.size(); ++id) {
        HalfEdge edge = edges[id].first;
        if (edge.second < edge.first) std::swap(edge.first, edge.second);
        sorted.emplace_back(edge, static_cast<uint32_t>(id));
    }
    sort_by_points(
        sorted, [](const Segment& segment) { return point_key(segment.first.first); },
        [](const Segment& a, const Segment& b) {
            return a.first.second < b.first.second || (a.first.second == b.first.second && a.second < b.second);
        });
    scan_bands(edges, CopiedSegments{sorted.data()}, bands, found);
}

// A grid of square cells, a power of two units wide, over a box: about as many cells as asked for.
class CellGrid {
public:
    CellGrid(const Point& least, const Point& most, size_t cells) : least_(least) {
        const uint64_t spread_x = static_cast<uint64_t>(most.x()) - static_cast<uint64_t>(least.x());
        const uint64_t spread_y = static_cast<uint64_t>(most.y()) - static_cast<uint64_t>(least.y());
        cells = std::max<size_t>(cells, 1);
        while (shift_ < 63 && ((spread_x >> shift_) >= cells || (spread_y >> shift_) >= cells ||
                               ((spread_x >> shift_) + 1) * ((spread_y >> shift_) + 1) > cells))
            ++shift_;
        columns_ = static_cast<size_t>(spread_x >> shift_) + 1;
        rows_ = static_cast<size_t>(spread_y >> shift_) + 1;
        spread_ = std::max(spread_x, spread_y);
    }
    size_t column(Unit x) const {
        return static_cast<size_t>((static_cast<uint64_t>(x) - static_cast<uint64_t>(least_.x())) >> shift_);
    }
    size_t row(Unit y) const {
        return static_cast<size_t>((static_cast<uint64_t>(y) - static_cast<uint64_t>(least_.y())) >> shift_);
    }
    size_t columns() const { return columns_; }
    size_t cells() const { return columns_ * rows_; }
    // Offsets from the grid's least corner, the cells of offsets, and the offset of a column's
    // least x (of the column past the last one too).
    uint64_t offset_x(Unit x) const { return static_cast<uint64_t>(x) - static_cast<uint64_t>(least_.x()); }
    uint64_t offset_y(Unit y) const { return static_cast<uint64_t>(y) - static_cast<uint64_t>(least_.y()); }
    size_t of_offset(uint64_t offset) const { return static_cast<size_t>(offset >> shift_); }
    uint64_t column_offset(size_t column) const { return static_cast<uint64_t>(column) << shift_; }
    // The greater of the grid's spans in x and in y.
    uint64_t spread() const { return spread_; }
    size_t cell_of(const Point& point) const { return row(point.y()) * columns_ + column(point.x()); }

private:
    Point least_;
    int shift_ = 0;
    size_t columns_ = 1, rows_ = 1;
    uint64_t spread_ = 0;
};

// An edge's box, and the cells of the grid it reaches.
struct EdgeBox {
    Unit min_x, min_y, max_x, max_y;
};
struct CellRange {
    size_t first_column, last_column, first_row, last_row;
};

// Most cells an edge box may reach on average, and most pairs of edges that share a cell, per
// edge, for the grid to serve an input: edges much longer than the cells, or crowded together,
// are searched band by band instead. (The pairs of a cell are those of its edges taken two at a
// time; the grid stops at the first edge past each one's box in x, so it visits fewer. Rings and
// arcs among long tilted edges share cells 25 pairs to an edge and take a third less time over
// the grid; fine gratings, whose edges all span the cell, take as long either way at 35 to 90
// pairs an edge and less time band by band beyond.)
constexpr uint64_t kCellsPerEdge = 8;
constexpr uint64_t kPairsPerEdge = 64;
// Edge boxes that reach this many cells on average are long and slanted: each edge goes into the
// cells along its line only (line_cells) rather than every cell of its box, every edge's test of the
// cells its line misses is taken before the search (EdgeMisses), and the crossings' tests against
// the edges of their cells are made without branches: nearly all of them then come to that test.
constexpr uint64_t kManyCellsPerEdge = 4;
// Most cells along the edges' lines on average, on the finer grid those take (with up to
// kCellsPerEdge cells to an edge, a side two to three times shorter than with about one cell to
// an edge), for the grid to serve an input: as many as the boxes may reach, for lines two to
// three times as long in cells.
constexpr uint64_t kLineCellsPerEdge = 2 * kCellsPerEdge;

// An edge of a grid cell: its box and id, with whether the cell lies in the first column and in
// the first row the box reaches.
struct CellMember {
    EdgeBox box;
    uint32_t id;
    uint8_t first_in;
};
// An edge of the sweep over pairs: its box and index, with whether it rises from its lesser end
// point (whose x is the box's least), from which the edge is read back.
struct SweptEdge {
    EdgeBox box;
    uint32_t id;
    bool rising;
    HalfEdge edge() const {
        return HalfEdge(Point(box.min_x, rising ? box.min_y : box.max_y),
                        Point(box.max_x, rising ? box.max_y : box.min_y));
    }
};
// An edge of a grid cell with its box, and its test of the cells its line misses.
struct CellLine {
    EdgeBox box;
    uint32_t id;
    CellMisses misses;
};
// A crossing the grid found, with its two edges.
struct GridCrossing {
    Point point;
    uint32_t first, second;
};

// The lists of the search over a grid, kept by the thread from one run to the next: the runs of
// a grouped operation are many and small, and each took them from the heap afresh.
struct GridLists {
    PageVector<uint32_t> starts, members;
    std::vector<uint32_t> order;
    std::vector<CellMember> cell_members;
    std::vector<CellLine> cell_lines;
    PageVector<GridCrossing> crossings;
    // The crossings by their cells: each one's cell above its position.
    std::vector<uint64_t> crossings_by_cell;
    // The sweep over pairs: the edges by their least x, and the greatest x of the boxes up to each
    // place.
    std::vector<SweptEdge> by_x;
    std::vector<Unit> reach;
    // Each edge's test of the cells its line misses, taken where a point first needs it
    // (`missing` tells which are taken); the room for them grows from run to run.
    std::vector<CellMisses> misses;
    std::vector<uint8_t> missing;
    // The search along the edges' lines: each edge's cells and its place in each cell's run
    // (edge after edge), where each edge starts in them, and the last edge paired with each.
    PageVector<uint32_t> edge_cells, places, edge_starts, paired;

    void clear() {
        clear_kept(starts);
        clear_kept(members);
        clear_kept(order);
        clear_kept(cell_members);
        clear_kept(cell_lines);
        clear_kept(crossings);
        clear_kept(crossings_by_cell);
        clear_kept(by_x);
        clear_kept(reach);
        // (The tests of the cells lines miss keep their entries, which each run takes afresh or
        // marks missing, unless they are many: a resize would build every entry anew.)
        if (misses.capacity() > kKeptListEntries) std::vector<CellMisses>().swap(misses);
        clear_kept(missing);
        clear_kept(edge_cells);
        clear_kept(places);
        clear_kept(edge_starts);
        clear_kept(paired);
    }
};

// The edges from their lesser end points: the input's own where all run so (as rings give them),
// else a copy. An edge's box is read from the edge where it is needed rather than kept: the grid
// serves inputs of any size, in little more memory than the bands take.
class LesserFirst {
public:
    explicit LesserFirst(const std::vector<OperandEdge>& edges) : edges_(edges) {
        const size_t n = edges.size();
        for (size_t id = 0; id < n && turned_.empty(); ++id)
            if (edges[id].first.second < edges[id].first.first) {
                turned_.resize(n);
                for (size_t i = 0; i < n; ++i) {
                    const HalfEdge& edge = edges[i].first;
                    turned_[i] = edge.second < edge.first ? HalfEdge(edge.second, edge.first) : edge;
                }
            }
    }
    const HalfEdge& operator()(size_t id) const { return turned_.empty() ? edges_[id].first : turned_[id]; }
    size_t size() const { return edges_.size(); }
    EdgeBox box(size_t id) const {
        const HalfEdge& edge = (*this)(id);
        return EdgeBox{edge.first.x(), std::min(edge.first.y(), edge.second.y()), edge.second.x(),
                       std::max(edge.first.y(), edge.second.y())};
    }

private:
    const std::vector<OperandEdge>& edges_;
    PageVector<HalfEdge> turned_;
};

bool in_box(const EdgeBox& box, const Point& point) {
    return point.x() >= box.min_x && point.x() <= box.max_x && point.y() >= box.min_y && point.y() <= box.max_y;
}

// Each edge's test of the grid cells its line passes clear of (misses_cell), kept for the edge:
// long slanted edges, whose boxes hold the end points and crossings of many others, take it for
// each of them. With kAll it is taken for every edge first (where their boxes hold many points),
// else where a point first needs it. Runs beyond the radix sort's reach, whose memory counts
// more, take it afresh for every point.
template <bool kAll>
class EdgeMisses {
public:
    EdgeMisses(const LesserFirst& segment, size_t n, GridLists& lists)
        : segment_(segment), misses_(lists.misses), missing_(lists.missing), kept_(n <= kRadixSortLimit) {
        if (!kept_) return;
        if (misses_.size() < n) misses_.resize(n);
        if constexpr (kAll) {
            for (size_t id = 0; id < n; ++id) misses_[id] = CellMisses(segment(id));
        } else {
            missing_.assign(n, 1);
        }
    }
    // Whether the line of edge `id` (the edge `he`) passes clear of the point's cell.
    bool operator()(uint32_t id, const HalfEdge&, const Point& point) const { return (*this)(id, point); }
    bool operator()(uint32_t id, const Point& point) const {
        if (!kept_) return misses_cell(point, segment_(id));
        if constexpr (!kAll) {
            if (missing_[id]) {
                misses_[id] = CellMisses(segment_(id));
                missing_[id] = 0;
            }
        }
        return misses_[id](point);
    }
    // The test of edge `id`, where every test is taken.
    CellMisses of(uint32_t id) const {
        static_assert(kAll);
        return kept_ ? misses_[id] : CellMisses(segment_(id));
    }

private:
    const LesserFirst& segment_;
    std::vector<CellMisses>& misses_;
    std::vector<uint8_t>& missing_;
    bool kept_;
};

// For add_in_cell where the edge's line is known not to pass clear of the point's cell.
struct LineNotClear {
    bool operator()(uint32_t, const HalfEdge&, const Point&) const { return false; }
};
// For add_in_cell where the edge's test of the cells its line misses is taken afresh for each
// point: the sweep over pairs tests few points against each edge, and so keeps none. Where the
// run's edges lie within a box narrower than 2^30 each way (`near_run`), the cross products are
// exact for every edge, and the least and the greatest amounts of the corners are those of
// each axis added.
struct LineMissesAfresh {
    bool near_run;
    bool operator()(uint32_t, const HalfEdge& he, const Point& point) const {
        if (!near_run) return misses_cell(point, he);
        const Unit dx = he.second.x() - he.first.x(), dy = he.second.y() - he.first.y();
        const Unit cross = (point.x() - he.first.x()) * dy - (point.y() - he.first.y()) * dx;
        const Unit least = std::min(dy, Unit(0)) + std::min(-dx, Unit(0));
        const Unit greatest = std::max(dy, Unit(0)) + std::max(-dx, Unit(0));
        return cross + least > 0 || cross + greatest < 0;
    }
};

// The point (in the edge's box) goes to the edge where it lies in a grid cell the edge passes
// through, unless it is one of the edge's end points.
template <class Misses>
[[gnu::always_inline]] inline void add_in_cell(const std::vector<OperandEdge>& edges, EdgePoints& found, uint32_t id,
                                               const HalfEdge& he, const EdgeBox& box, const Misses& misses,
                                               const Point& point) {
    if (point == he.first || point == he.second) return;
    if (box.min_x == box.max_x || box.min_y == box.max_y || (!misses(id, he, point) && intersects_grid(point, he)))
        found.add(edges, id, point);
}

// How two edges lie against each other's lines, where that settles whether intersects() finds
// them meeting: one wholly on one side of the other's line (apart), or each passing from one side
// of the other's line to the other (crossing inside both). The sides are taken in 64 bits where
// every end point lies within 2^30 units of the first one along each axis (the products exact),
// as all do where the run's edges lie within a box narrower than 2^30 each way (`near_run`);
// undecided otherwise, and where an end point lies on the other edge's line. (The differences are
// taken modulo 2^64: the engine's coordinates lie within 2^62, so that a wide one never passes
// for a near one.)
enum class PairSides { kApart, kCrossing, kUndecided };

inline PairSides pair_sides(const HalfEdge& he1, const HalfEdge& he2, bool near_run) {
    constexpr uint64_t kNear = uint64_t(1) << 30;
    const auto offset = [](Unit a, Unit b) {
        return static_cast<Unit>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
    };
    const auto near = [](Unit v) { return static_cast<uint64_t>(v) + kNear < 2 * kNear; };
    const Unit ox = he1.first.x(), oy = he1.first.y();
    const Unit ax = offset(he1.second.x(), ox), ay = offset(he1.second.y(), oy);
    const Unit bx = offset(he2.first.x(), ox), by = offset(he2.first.y(), oy);
    const Unit cx = offset(he2.second.x(), ox), cy = offset(he2.second.y(), oy);
    if (!near_run && !(near(ax) & near(ay) & near(bx) & near(by) & near(cx) & near(cy))) return PairSides::kUndecided;
    const auto parted = [](Unit one, Unit other) { return (one < 0 && other > 0) || (one > 0 && other < 0); };
    const auto together = [](Unit one, Unit other) { return (one < 0 && other < 0) || (one > 0 && other > 0); };
    // The second edge's end points against the first edge's line, then the first one's against
    // the second one's.
    const Unit b_side = ax * by - ay * bx, c_side = ax * cy - ay * cx;
    if (together(b_side, c_side)) return PairSides::kApart;
    const Unit dx = cx - bx, dy = cy - by;
    const Unit o_side = dy * bx - dx * by, a_side = dx * (ay - by) - dy * (ax - bx);
    if (together(o_side, a_side)) return PairSides::kApart;
    return parted(b_side, c_side) && parted(o_side, a_side) ? PairSides::kCrossing : PairSides::kUndecided;
}

// Whether a box from the least to the greatest corner is narrower than 2^30 each way (pair_sides).
inline bool near_box(const Point& least, const Point& most) {
    constexpr uint64_t kNear = uint64_t(1) << 30;
    return static_cast<uint64_t>(most.x()) - static_cast<uint64_t>(least.x()) < kNear &&
           static_cast<uint64_t>(most.y()) - static_cast<uint64_t>(least.y()) < kNear;
}

// Two edges whose boxes meet, the first of lesser first point (or the same): their crossing,
// tested as the search by bands tests it (that search sorts the edges so), kept with the two
// edges, and each one's end points that lie in a grid cell the other passes through. (An end point
// in an edge's box lies in the box of its own edge too, so the pairs meet every such point.)
// (Most points lie outside the box: that test is made in place, the rest apart. The first edge
// begins at or left of the second, which leaves one side of some of the box tests settled.)
template <class Misses>
[[gnu::always_inline]] inline void search_ordered_pair(const std::vector<OperandEdge>& edges, uint32_t first,
                                                       const HalfEdge& he1, const EdgeBox& box1, uint32_t second,
                                                       const HalfEdge& he2, const EdgeBox& box2, bool near_run,
                                                       const Misses& misses, Scan::compute_intersection_pack& pack,
                                                       PageVector<GridCrossing>& crossings, EdgePoints& found) {
    const auto in_y = [](const EdgeBox& box, const Point& point) {
        return point.y() >= box.min_y && point.y() <= box.max_y;
    };
    if (he2.first.x() <= box1.max_x && in_y(box1, he2.first))
        add_in_cell(edges, found, first, he1, box1, misses, he2.first);
    if (he2.second.x() <= box1.max_x && in_y(box1, he2.second))
        add_in_cell(edges, found, first, he1, box1, misses, he2.second);
    if (he1.first.x() == box2.min_x && in_y(box2, he1.first))
        add_in_cell(edges, found, second, he2, box2, misses, he1.first);
    if (in_box(box2, he1.second)) add_in_cell(edges, found, second, he2, box2, misses, he1.second);
    if (he2.first.x() >= he1.second.x() || he1.first == he2.first || he1.second == he2.second) return;
    // (Most pairs lie apart: the side tests settle them without intersects(), and the crossing of
    // edges known to cross is found without it too.)
    const PairSides sides = pair_sides(he1, he2, near_run);
    if (sides == PairSides::kApart) return;
    Point crossing;
    if (sides == PairSides::kCrossing ? crossing_point(pack, crossing, he1, he2)
                                      : compute_intersection(pack, crossing, he1, he2)) {
        crossings.push_back(GridCrossing{crossing, first, second});
        found.add(edges, second, crossing);
        found.add(edges, first, crossing);
    }
}

// search_ordered_pair for two edges in either order, read from their indices.
template <class Misses>
[[gnu::always_inline]] inline void search_pair(const std::vector<OperandEdge>& edges, const LesserFirst& segment,
                                               uint32_t a, const EdgeBox& box_a, uint32_t b, const EdgeBox& box_b,
                                               bool near_run, const Misses& misses,
                                               Scan::compute_intersection_pack& pack,
                                               PageVector<GridCrossing>& crossings, EdgePoints& found) {
    const bool a_first = !(segment(b).first < segment(a).first);
    const uint32_t first = a_first ? a : b, second = a_first ? b : a;
    search_ordered_pair(edges, first, segment(first), a_first ? box_a : box_b, second, segment(second),
                        a_first ? box_b : box_a, near_run, misses, pack, crossings, found);
}

// Runs of up to this many edges take the pairs of them whose boxes meet, found by a sweep in x,
// instead of a grid: the grid's arrays take longer to build than the pairs to test (a run of two
// crossing triangles spent a tenth of its time building its grid; waveguide outlines of 40 to 130
// edges take 3 to 6 percent fewer instructions over the pairs, ten overlapping convex polygons of
// 180 edges in all a sixth more). Those of up to kEveryPairEdges take the sweep whatever their
// pairs.
constexpr size_t kPairSearchEdges = 128;
constexpr size_t kEveryPairEdges = 32;
// Most pairs of edges whose boxes meet per edge for the sweep to serve a run (unless asked for):
// long edges whose boxes hold many others, as thin bars through one point, take the grid, which
// tests only the pairs along their lines. (Rows of overlapping rings of 80 to 128 edges meet a
// little over two others an edge, and take a quarter fewer instructions over the pairs than over
// the grid; crowded points of 80 edges, nearly four, take as long either way.)
constexpr uint64_t kSweptPairsPerEdge = 4;

// The points the grid finds, over every pair of edges whose boxes meet: the edges by the least x
// of their boxes, each paired with those after it that begin within its box in x.
bool find_points_by_pairs(const std::vector<OperandEdge>& edges, EdgePoints& found, bool always) {
    const size_t n = edges.size();
    const LesserFirst segment(edges);
    ThreadWorkspace<GridLists> lists;
    // The edges with their boxes side by side, by least x (those of equal least x in any order):
    // the sweep reads them in order.
    std::vector<SweptEdge>& by_x = lists->by_x;
    by_x.resize(n);
    Point least = segment(0).first, most = least;
    for (size_t id = 0; id < n; ++id) {
        const HalfEdge& edge = segment(id);
        const EdgeBox box = segment.box(id);
        by_x[id] = SweptEdge{box, static_cast<uint32_t>(id), edge.first.y() < edge.second.y()};
        least = Point(std::min(least.x(), box.min_x), std::min(least.y(), box.min_y));
        most = Point(std::max(most.x(), box.max_x), std::max(most.y(), box.max_y));
    }
    std::sort(by_x.begin(), by_x.end(),
              [](const SweptEdge& a, const SweptEdge& b) { return a.box.min_x < b.box.min_x; });
    const bool near_run = near_box(least, most);
    // A run with more pairs of edges whose boxes meet than the most per edge is declined (unless
    // asked for) once they are counted past it, and the points found so far are dropped.
    const uint64_t most_pairs = always ? std::numeric_limits<uint64_t>::max() : kSweptPairsPerEdge * n;
    uint64_t meeting = 0;
    PageVector<GridCrossing>& crossings = lists->crossings;
    const LineMissesAfresh misses{near_run};
    Scan::compute_intersection_pack pack;
    const SweptEdge* const begin = by_x.data();
    const SweptEdge* const end = begin + n;
    for (const SweptEdge* a = begin; a != end; ++a) {
        const EdgeBox& box_a = a->box;
        for (const SweptEdge* b = a + 1; b != end && b->box.min_x <= box_a.max_x; ++b) {
            const EdgeBox& box_b = b->box;
            if ((box_a.max_y < box_b.min_y) | (box_b.max_y < box_a.min_y)) continue;
            if (++meeting > most_pairs) {
                found.entries.clear();
                found.size(n, false);
                crossings.clear();
                return false;
            }
            // (The edges begin in order of x: the second begins before the first only at one x.)
            const HalfEdge edge_a = a->edge(), edge_b = b->edge();
            if (edge_b.first < edge_a.first)
                search_ordered_pair(edges, b->id, edge_b, box_b, a->id, edge_a, box_a, near_run, misses, pack,
                                    crossings, found);
            else
                search_ordered_pair(edges, a->id, edge_a, box_a, b->id, edge_b, box_b, near_run, misses, pack,
                                    crossings, found);
        }
    }
    if (crossings.empty()) return true;
    // Every crossing on each other edge whose box holds it (and which passes through its cell).
    // The boxes that hold a crossing lie from the first place whose greatest x so far reaches it
    // (the boxes before end left of it) to the last that begins at or left of it.
    std::vector<Unit>& reach = lists->reach;
    reach.resize(n);
    Unit farthest = std::numeric_limits<Unit>::min();
    for (size_t i = 0; i < n; ++i) reach[i] = farthest = std::max(farthest, by_x[i].box.max_x);
    for (const GridCrossing& crossing : crossings) {
        const Point& point = crossing.point;
        const size_t first = std::lower_bound(reach.begin(), reach.end(), point.x()) - reach.begin();
        for (const SweptEdge* member = begin + first; member != end && member->box.min_x <= point.x(); ++member)
            if (member->id != crossing.first && member->id != crossing.second && in_box(member->box, point))
                add_in_cell(edges, found, member->id, member->edge(), member->box, misses, point);
    }
    return true;
}

// The search over a grid's cells (find_points_by_grid) once its cells are filled: the edges of
// cell c are members[starts[c]] to members[starts[c + 1] - 1], by the least x of their boxes.
// Without kAll the cells hold the edges whose boxes reach them; with kAll those along their lines
// (fill_line_cells), and every edge's test of the cells its line misses is taken first
// (EdgeMisses).
template <bool kAll>
void search_cells(const std::vector<OperandEdge>& edges, const LesserFirst& segment, const CellGrid& grid,
                  GridLists& lists, EdgePoints& found) {
    const EdgeMisses<kAll> misses(segment, segment.size(), lists);
    // (The grid's box holds every edge.)
    const bool near_run = grid.spread() < (uint64_t(1) << 30);
    const PageVector<uint32_t>& starts = lists.starts;
    const PageVector<uint32_t>& members = lists.members;
    const size_t cells = grid.cells(), columns = grid.columns();
    auto box_of = [&](size_t id) { return segment.box(id); };
    PageVector<GridCrossing>& crossings = lists.crossings;
    Scan::compute_intersection_pack pack;
    std::vector<CellMember>& cell_members = lists.cell_members;
    if constexpr (kAll) {
        // The pairs edge after edge: each edge with the edges after it in the runs of its cells,
        // each of those once.
        const size_t n = segment.size();
        const PageVector<uint32_t>& edge_starts = lists.edge_starts;
        const PageVector<uint32_t>& edge_cells = lists.edge_cells;
        const PageVector<uint32_t>& places = lists.places;
        PageVector<uint32_t>& paired = lists.paired;
        paired.assign(n, EdgePoints::kNone);
        for (uint32_t a = 0; a < n; ++a) {
            const EdgeBox box_a = box_of(a);
            for (uint32_t k = edge_starts[a]; k < edge_starts[a + 1]; ++k) {
                const uint32_t end = starts[edge_cells[k] + 1];
                for (uint32_t place = places[k] + 1; place < end; ++place) {
                    // (The edge's box is read once the pair is known to be new: an edge meets
                    // another in several cells along their lines as a rule.)
                    const uint32_t b = members[place];
                    if (segment(b).first.x() > box_a.max_x) break;
                    if (paired[b] == a) continue;
                    paired[b] = a;
                    const EdgeBox box_b = box_of(b);
                    if ((box_a.max_y < box_b.min_y) | (box_b.max_y < box_a.min_y)) continue;
                    search_pair(edges, segment, a, box_a, b, box_b, near_run, misses, pack, crossings, found);
                }
            }
        }
    } else {
        // Each pair of edges whose boxes meet, taken in the one cell that holds the least corner
        // of the common part of their boxes (the cell in the first column of one of the two and
        // in the first row of one of them).
        // The boxes of a cell's edges are gathered beside their ids once per cell (into a list
        // kept from cell to cell), with whether the cell lies in the first column and in the
        // first row each reaches: the scan over the cell's pairs reads them in order.
        constexpr uint8_t kFirstColumn = 1, kFirstRow = 2;
        for (size_t cell = 0; cell < cells; ++cell) {
            const size_t count = starts[cell + 1] - starts[cell];
            if (count < 2) continue;
            const size_t row = cell / columns, column = cell - row * columns;
            // (The list only grows, from cell to cell: each resize clears the entries it adds.)
            if (cell_members.size() < count) cell_members.resize(count);
            for (size_t k = 0; k < count; ++k) {
                const uint32_t id = members[starts[cell] + k];
                const EdgeBox box = box_of(id);
                cell_members[k] =
                    CellMember{box, id,
                               static_cast<uint8_t>((grid.column(box.min_x) == column ? kFirstColumn : 0) |
                                                    (grid.row(box.min_y) == row ? kFirstRow : 0))};
            }
            // The edges that begin in this column come last (by the least x of their boxes): an
            // edge that begins left of it is paired only with those, since the pairs of two that
            // both do were taken in a column to the left.
            const CellMember* end = cell_members.data() + count;
            const CellMember* from_column = cell_members.data();
            while (from_column != end && !(from_column->first_in & kFirstColumn)) ++from_column;
            for (const CellMember* a = cell_members.data(); a != end; ++a) {
                const EdgeBox& box_a = a->box;
                for (const CellMember* b = std::max(a + 1, from_column); b < end; ++b) {
                    const EdgeBox& box_b = b->box;
                    if (box_b.min_x > box_a.max_x) break;
                    if ((box_a.max_y < box_b.min_y) | (box_b.max_y < box_a.min_y) |
                        ((a->first_in | b->first_in) != (kFirstColumn | kFirstRow)))
                        continue;
                    search_pair(edges, segment, a->id, box_a, b->id, box_b, near_run, misses, pack, crossings, found);
                }
            }
        }
    }

    // Every crossing in a grid cell an edge whose box holds it passes through (the two edges of
    // the crossing have it already), cell by cell: the crossings are sorted by their cells, and
    // each cell's edges gathered with their boxes once for all of its crossings. The cell's edges
    // come by the least x of their boxes, so none past the first that begins right of a crossing
    // holds it. Where every edge's test of the cells its line misses is taken, the box and the
    // line are tested together without branches (long slanted edges hold many crossings in their
    // boxes and pass near few of them), and only the few edges left take the full test.
    std::vector<uint64_t>& by_cell = lists.crossings_by_cell;
    by_cell.resize(crossings.size());
    for (size_t k = 0; k < crossings.size(); ++k) by_cell[k] = (uint64_t(grid.cell_of(crossings[k].point)) << 32) | k;
    std::sort(by_cell.begin(), by_cell.end());
    for (size_t first = 0; first < by_cell.size();) {
        const size_t cell = static_cast<size_t>(by_cell[first] >> 32);
        size_t last = first + 1;
        while (last < by_cell.size() && (by_cell[last] >> 32) == cell) ++last;
        const size_t count = starts[cell + 1] - starts[cell];
        // The cell's edges gathered once (`gather`, into a list that only grows from cell to
        // cell), and each crossing tested against those that begin at or left of it (`test`).
        const auto test_crossings = [&](auto& gathered, auto gather, auto test) {
            if (gathered.size() < count) gathered.resize(count);
            for (size_t k = 0; k < count; ++k) gathered[k] = gather(members[starts[cell] + k]);
            const auto* end = gathered.data() + count;
            for (; first < last; ++first) {
                const GridCrossing& crossing = crossings[static_cast<uint32_t>(by_cell[first])];
                for (const auto* entry = gathered.data(); entry != end && entry->box.min_x <= crossing.point.x();
                     ++entry)
                    test(*entry, crossing, crossing.point);
            }
        };
        if constexpr (!kAll) {
            test_crossings(
                cell_members,
                [&](uint32_t id) {
                    return CellMember{box_of(id), id, 0};
                },
                [&](const CellMember& member, const GridCrossing& crossing, const Point& point) {
                    if (member.id != crossing.first && member.id != crossing.second && in_box(member.box, point))
                        add_in_cell(edges, found, member.id, segment(member.id), member.box, misses, point);
                });
        } else {
            // (Each edge's test of the cells its line misses is gathered beside its box: the
            // crossings' tests read them side by side.)
            test_crossings(
                lists.cell_lines,
                [&](uint32_t id) {
                    return CellLine{box_of(id), id, misses.of(id)};
                },
                [&](const CellLine& line, const GridCrossing& crossing, const Point& point) {
                    const EdgeBox& box = line.box;
                    const bool held = (point.x() <= box.max_x) & (point.y() >= box.min_y) & (point.y() <= box.max_y) &
                                      (line.id != crossing.first) & (line.id != crossing.second);
                    if (held & !line.misses.misses_in_box(point)) [[unlikely]]
                        add_in_cell(edges, found, line.id, segment(line.id), box, LineNotClear{}, point);
                });
        }
    }
}

// The cells of the grid along an edge's line: every cell holding a point in the edge's box whose
// unit cell the edge passes through (and a few more). Column by column, the rows between the
// heights of the line over the column's span in x and one unit past it (a point in the column's
// last unit has its unit cell reach into the next column), from a unit below (a unit cell reaches
// a unit above its point), within the rows of the edge's box. The heights are taken in double
// from the offsets of the points from the grid's corner, exact below 2^50, off by less than a
// unit: a few units either way cover that. An edge within one column or one row (an
// axis-parallel one among them), or on a grid that spans 2^50 units or more, takes its box's
// cells.
template <class Visit>
void line_cells(const CellGrid& grid, const HalfEdge& he, const EdgeBox& box, Visit visit) {
    const size_t first_column = grid.column(box.min_x), last_column = grid.column(box.max_x);
    const size_t first_row = grid.row(box.min_y), last_row = grid.row(box.max_y);
    const size_t columns = grid.columns();
    constexpr uint64_t kExactSpread = uint64_t(1) << 50;
    if (first_column == last_column || first_row == last_row || grid.spread() >= kExactSpread) {
        for (size_t row = first_row; row <= last_row; ++row)
            for (size_t column = first_column; column <= last_column; ++column) visit(row * columns + column);
        return;
    }
    // (The edge runs from its lesser end point, and spans more than one column: rightward.)
    const double x0 = static_cast<double>(grid.offset_x(he.first.x()));
    const double y0 = static_cast<double>(grid.offset_y(he.first.y()));
    const double slope = (static_cast<double>(grid.offset_y(he.second.y())) - y0) /
                         (static_cast<double>(grid.offset_x(he.second.x())) - x0);
    const double bottom = static_cast<double>(grid.offset_y(box.min_y));
    const double top = static_cast<double>(grid.offset_y(box.max_y));
    constexpr double kSpare = 4;
    for (size_t column = first_column; column <= last_column; ++column) {
        const double from = column == first_column ? x0 : static_cast<double>(grid.column_offset(column));
        const double to = column == last_column ? static_cast<double>(grid.offset_x(box.max_x))
                                                : static_cast<double>(grid.column_offset(column + 1));
        const double at_from = y0 + (from - x0) * slope, at_to = y0 + (to - x0) * slope;
        const double low = std::min(at_from, at_to) - 1 - kSpare, high = std::max(at_from, at_to) + kSpare;
        const size_t row_low =
            low <= bottom ? first_row : grid.of_offset(static_cast<uint64_t>(static_cast<int64_t>(low)));
        const size_t row_high =
            high >= top ? last_row : grid.of_offset(static_cast<uint64_t>(static_cast<int64_t>(high)));
        for (size_t row = row_low; row <= row_high; ++row) visit(row * columns + column);
    }
}

// Fills the grid's cells with the edges along their lines (line_cells), where edge boxes reach
// many cells: each edge's cells, edge after edge, are kept with its place in each cell's run, for
// search_cells<true>. The cells along an edge's line hold every point the edge takes, so that two
// edges that meet share a cell, as does an edge with an end point of another that it takes, and a
// crossing with every edge that takes it: the pairs and the crossings tested are those of the
// cells of the edges' boxes, less some that find nothing. `by_x_down(enter)` enters the edges from
// the greatest least x of their boxes down, each cell's run filled from its end, so that every run
// comes by the least x. False (and the cells left unfilled) where the entries would pass `most`
// (or 2^32).
template <class ByXDown>
bool fill_line_cells(const LesserFirst& segment, const CellGrid& grid, GridLists& lists, ByXDown by_x_down,
                     uint64_t most) {
    const size_t n = segment.size(), cells = grid.cells();
    PageVector<uint32_t>& starts = lists.starts;
    PageVector<uint32_t>& members = lists.members;
    PageVector<uint32_t>& edge_starts = lists.edge_starts;
    PageVector<uint32_t>& edge_cells = lists.edge_cells;
    PageVector<uint32_t>& places = lists.places;
    starts.assign(cells + 1, 0);
    edge_starts.resize(n + 1);
    edge_cells.clear();
    most = std::min<uint64_t>(most, EdgePoints::kNone - 1);
    for (size_t id = 0; id < n; ++id) {
        if (edge_cells.size() > most) return false;
        edge_starts[id] = static_cast<uint32_t>(edge_cells.size());
        line_cells(grid, segment(id), segment.box(id), [&](size_t cell) {
            edge_cells.push_back(static_cast<uint32_t>(cell));
            ++starts[cell];
        });
    }
    if (edge_cells.size() > most) return false;
    edge_starts[n] = static_cast<uint32_t>(edge_cells.size());
    for (size_t cell = 1; cell < cells; ++cell) starts[cell] += starts[cell - 1];
    starts[cells] = starts[cells - 1];
    members.resize(starts[cells]);
    places.resize(edge_cells.size());
    by_x_down([&](uint32_t id) {
        for (uint32_t k = edge_starts[id]; k < edge_starts[id + 1]; ++k) {
            const uint32_t place = --starts[edge_cells[k]];
            members[place] = id;
            places[k] = place;
        }
    });
    return true;
}

// Calls enter(id) for every edge from the greatest least x of its box down (those of equal least x
// in any order). Edges that come by x already (as large inputs do, sorted for the search) are
// taken as they come, without the order's arrays.
template <class Enter>
void enter_by_x_down(const LesserFirst& segment, std::vector<uint32_t>& order, Enter enter) {
    const size_t n = segment.size();
    bool by_x = true;
    for (size_t id = 1; id < n && by_x; ++id) by_x = segment(id - 1).first.x() <= segment(id).first.x();
    if (by_x) {
        for (size_t id = n; id-- > 0;) enter(static_cast<uint32_t>(id));
        return;
    }
    order_points(
        n, [&](size_t id) { return std::make_pair(segment(id).first.x(), Unit(0)); }, order);
    for (size_t k = n; k-- > 0;) enter(order[k]);
}

// The points of the edges found over a grid of cells, the same points the search by bands finds:
// the crossing of every pair of edges it tests (edges whose boxes meet, the one of lesser first
// point reaching past the first point of the other in x, and sharing neither end), then every end
// point and crossing that lies in the grid cell of a point an edge passes through. Declines (and
// finds nothing) when the edges spread too unevenly over the cells, unless `always`.
bool find_points_by_grid(const std::vector<OperandEdge>& edges, EdgePoints& found, bool always) {
    const size_t n = edges.size();
    const LesserFirst segment(edges);
    auto box_of = [&](size_t id) { return segment.box(id); };
    Point least = segment(0).first, most = least;
    for (size_t id = 0; id < n; ++id) {
        const EdgeBox box = box_of(id);
        least = Point(std::min(least.x(), box.min_x), std::min(least.y(), box.min_y));
        most = Point(std::max(most.x(), box.max_x), std::max(most.y(), box.max_y));
    }
    const CellGrid grid(least, most, n);
    const size_t columns = grid.columns();
    auto range_of = [&](size_t id) {
        const EdgeBox box = box_of(id);
        return CellRange{grid.column(box.min_x), grid.column(box.max_x), grid.row(box.min_y), grid.row(box.max_y)};
    };
    // The edges of each cell go into one array, cell after cell: starts[cell] counts them first,
    // then marks the end of the cell's run, and once they are in, its start.
    const size_t cells = grid.cells();
    ThreadWorkspace<GridLists> lists;
    PageVector<uint32_t>& starts = lists->starts;
    starts.assign(cells + 1, 0);
    // (Each edge's cells are counted once they are known to stay within the bounds. Boxes that
    // reach more cells than the most on average are long and slanted: the cells along their lines
    // decide, below, and the count stops there.)
    uint64_t reached = 0;
    for (size_t id = 0; id < n; ++id) {
        const CellRange range = range_of(id);
        reached += uint64_t(range.last_column - range.first_column + 1) * (range.last_row - range.first_row + 1);
        if (reached > kCellsPerEdge * n) break;
        if (reached >= std::numeric_limits<uint32_t>::max()) {
            if (!always) return false;
            throw std::length_error("Too many edges for one boolean run.");
        }
        for (size_t row = range.first_row; row <= range.last_row; ++row)
            for (size_t column = range.first_column; column <= range.last_column; ++column)
                ++starts[row * columns + column];
    }
    // Whether more pairs of edges share a cell than the most, from the cells' counts (or their
    // runs' ends).
    const auto crowded = [&](const PageVector<uint32_t>& counts, size_t count_cells, bool ends) {
        uint64_t pairs = 0;
        for (size_t cell = 0; cell < count_cells; ++cell) {
            const uint64_t members = ends ? counts[cell + 1] - counts[cell] : counts[cell];
            pairs += members * (members - 1) / 2;
        }
        return pairs > kPairsPerEdge * n;
    };
    // The grid has about as many cells as edges, and so about two end points to a cell: boxes
    // that reach several cells on average hold the end points of several edges each, and their
    // edges pass through few of the cells they reach. Their cells take the edges along their
    // lines, on a grid of about as many cells as the boxes reach (within the most cells an edge
    // may reach on average), or on this one where the entries of that would not stay within 2^32;
    // the input is declined where the lines pass through too many cells or crowd them.
    if (reached >= kManyCellsPerEdge * n) {
        const auto by_x_down = [&](auto enter) { enter_by_x_down(segment, lists->order, enter); };
        const CellGrid fine(least, most, std::min<uint64_t>(reached, kCellsPerEdge * n));
        const uint64_t most_entries = always ? std::numeric_limits<uint64_t>::max() : kLineCellsPerEdge * n;
        const bool on_fine = fill_line_cells(segment, fine, *lists, by_x_down, most_entries);
        if (!on_fine) {
            if (!always) return false;
            if (!fill_line_cells(segment, grid, *lists, by_x_down, most_entries))
                throw std::length_error("Too many edges for one boolean run.");
        }
        const CellGrid& used = on_fine ? fine : grid;
        if (!always && crowded(lists->starts, used.cells(), true)) return false;
        search_cells<true>(edges, segment, used, *lists, found);
        return true;
    }
    if (!always && crowded(starts, cells, false)) return false;
    for (size_t cell = 1; cell < cells; ++cell) starts[cell] += starts[cell - 1];
    starts[cells] = starts[cells - 1];
    // Each cell's edges by the least x of their boxes (those of equal least x in any order): the
    // scan of an edge's pairs in the cell stops at the first edge that begins right of its box.
    // They go in from the greatest x down, each cell's run filled from its end.
    PageVector<uint32_t>& members = lists->members;
    members.resize(starts.back());
    {
        auto enter = [&](uint32_t id) {
            const CellRange range = range_of(id);
            for (size_t row = range.first_row; row <= range.last_row; ++row)
                for (size_t column = range.first_column; column <= range.last_column; ++column)
                    members[--starts[row * columns + column]] = id;
        };
        enter_by_x_down(segment, lists->order, enter);
    }
    search_cells<false>(edges, segment, grid, *lists, found);
    return true;
}

// Exact integers for the crossings of edges with wide coordinates (products of three
// coordinates reach 2^190).
using ExactInt = boost::multiprecision::cpp_int;

// The quotient rounded toward minus infinity.
ExactInt floor_divide(const ExactInt& numerator, const ExactInt& denominator) {
    ExactInt quotient = numerator / denominator;
    if ((numerator % denominator != 0) && ((numerator < 0) != (denominator < 0))) --quotient;
    return quotient;
}

bool in_closed_box(const HalfEdge& edge, const Point& point) {
    return point.x() >= std::min(edge.first.x(), edge.second.x()) &&
           point.x() <= std::max(edge.first.x(), edge.second.x()) &&
           point.y() >= std::min(edge.first.y(), edge.second.y()) &&
           point.y() <= std::max(edge.first.y(), edge.second.y());
}

// The y of the edge's line at x, rounded down (the edge not vertical).
Unit line_y_at(Unit x, const HalfEdge& edge) {
    if (edge.first.y() == edge.second.y()) return edge.first.y();
    const ExactInt dx = ExactInt(edge.second.x()) - edge.first.x(), dy = ExactInt(edge.second.y()) - edge.first.y();
    const ExactInt y = ExactInt(edge.first.y()) + floor_divide((ExactInt(x) - edge.first.x()) * dy, dx);
    // (Within the edge's span in x the value lies between its end points' y.)
    return static_cast<Unit>(y);
}

}  // namespace

bool exact_crossing(Point& crossing, const HalfEdge& he1, const HalfEdge& he2) {
    const bool vertical1 = he1.first.x() == he1.second.x(), vertical2 = he2.first.x() == he2.second.x();
    Point result;
    if (vertical1 || vertical2) {
        if (vertical1 && vertical2) return false;
        const HalfEdge& upright = vertical1 ? he1 : he2;
        const HalfEdge& other = vertical1 ? he2 : he1;
        const Unit x = upright.first.x();
        if (x < std::min(other.first.x(), other.second.x()) || x > std::max(other.first.x(), other.second.x()))
            return false;
        result = Point(x, line_y_at(x, other));
    } else {
        const ExactInt dx1 = ExactInt(he1.second.x()) - he1.first.x(), dy1 = ExactInt(he1.second.y()) - he1.first.y();
        const ExactInt dx2 = ExactInt(he2.second.x()) - he2.first.x(), dy2 = ExactInt(he2.second.y()) - he2.first.y();
        const ExactInt denominator = dx1 * dy2 - dy1 * dx2;
        if (denominator == 0) return false;
        // The crossing is the first end point of he1 plus t times its direction, t the quotient of
        // this by the denominator.
        const ExactInt numerator =
            (ExactInt(he2.first.x()) - he1.first.x()) * dy2 - (ExactInt(he2.first.y()) - he1.first.y()) * dx2;
        const ExactInt x = floor_divide(ExactInt(he1.first.x()) * denominator + dx1 * numerator, denominator);
        const ExactInt y = floor_divide(ExactInt(he1.first.y()) * denominator + dy1 * numerator, denominator);
        // (Outside the span of Unit the point lies outside both boxes.)
        const ExactInt limit = ExactInt(std::numeric_limits<Unit>::max());
        if (x > limit || y > limit || x < -limit || y < -limit) return false;
        Unit y_unit = static_cast<Unit>(y);
        if (he1.first.y() == he1.second.y()) y_unit = he1.first.y();
        if (he2.first.y() == he2.second.y()) y_unit = he2.first.y();
        result = Point(static_cast<Unit>(x), y_unit);
    }
    if (!in_closed_box(he1, result) || !in_closed_box(he2, result)) return false;
    crossing = result;
    return true;
}

bool in_pass_order(const std::vector<OperandEdge>& edges) {
    for (size_t id = 0; id < edges.size(); ++id) {
        if (edges[id].first.second < edges[id].first.first) return false;
        if (id != 0 && less_in_pass_order(edges[id], edges[id - 1])) return false;
    }
    return true;
}

SplitPoints split_points(const std::vector<OperandEdge>& edges, SplitSearch search, bool offsets_when_none) {
    const size_t n = edges.size();
    if (n > std::numeric_limits<uint32_t>::max()) throw std::length_error("Too many edges for one boolean run.");
    SplitPoints result;
    if (n == 0) {
        result.offsets.assign(1, 0);
        return result;
    }
    ThreadWorkspace<EdgePoints> kept_points;
    EdgePoints& found = *kept_points;
    // The sweep over pairs serves small runs whose edges meet few others, the grid inputs of
    // any size whose edges spread evenly enough over its cells, the bands the others (a search
    // declined finds nothing).
    if (search != SplitSearch::kBands) found.size(n, false);
    bool searched = search == SplitSearch::kPairs  ? find_points_by_pairs(edges, found, true)
                    : search == SplitSearch::kGrid ? find_points_by_grid(edges, found, true)
                                                   : false;
    if (search == SplitSearch::kChosen)
        searched = (n <= kPairSearchEdges && find_points_by_pairs(edges, found, n <= kEveryPairEdges)) ||
                   find_points_by_grid(edges, found, false);
    if (!searched) find_points_by_bands(edges, found);
    // (The offsets are made once the search, at its peak of memory, is done; the greatest y of
    // each edge's points served the search only: a large run's gives its memory back.)
    clear_kept(found.top);
    if (!offsets_when_none && found.size() == 0) return result;
    PageVector<uint32_t>& offsets = result.offsets;
    offsets.assign(n + 1, 0);
    PageVector<Point>& flat = result.points;
    flat.reserve(found.size());
    for (size_t id = 0; id < n; ++id) {
        offsets[id] = static_cast<uint32_t>(flat.size());
        if (found.empty(static_cast<uint32_t>(id))) continue;
        const size_t begin = flat.size();
        found.for_each(static_cast<uint32_t>(id), [&](const Point& point) { flat.push_back(point); });
        // (An edge has a few points as a rule: those are sorted by insertion, in place.)
        if (flat.size() - begin <= kInsertionCount)
            insertion_sort_by_key(flat.data() + begin, flat.size() - begin, [](const Point& point) { return point; });
        else std::sort(flat.begin() + begin, flat.end());
        flat.erase(std::unique(flat.begin() + begin, flat.end()), flat.end());
    }
    offsets[n] = static_cast<uint32_t>(flat.size());
    return result;
}

}  // namespace rindle::boolean_engine
