#include "geometry/boolean_engine.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "core/thread_workspace.h"
#include "geometry/boolean_engine_line.h"
#include "geometry/boolean_working_memory.h"
#include "geometry/boolean_predicates.h"
#include "geometry/boolean_sorting.h"

namespace rindle::boolean_engine {

namespace bp = boost::polygon;

namespace {

// The winding counts of the two operands on one side of an edge. The library's scanline keeps
// them as a sorted list of (operand, count) pairs without zero counts, allocated afresh at every
// change; two counts in place give the same sums.
struct Counts {
    int count[2] = {0, 0};

    bool empty() const { return count[0] == 0 && count[1] == 0; }
    void add(const Counts& other) {
        count[0] += other.count[0];
        count[1] += other.count[1];
    }
    void add(int operand, int value) { count[operand] += value; }
    // The operands that cover the side (those of positive count) as bits: 1 the first, 2 the
    // second.
    int cover() const { return int(count[0] > 0) | int(count[1] > 0) << 1; }
};

// Whether the result takes an edge with the operands of the given covers on its left and right
// side: 1 with the edge's own count, -1 with the count negated, 0 not. Sides covered alike give
// no edge.
constexpr int output_side(int operation, int left, int right) {
    if (left == right) return 0;
    const int left_cover = (left & 1) + (left >> 1), right_cover = (right & 1) + (right >> 1);
    switch (operation) {
        case kEngineOr: return left_cover != 0 && right_cover == 0 ? 1 : right_cover != 0 && left_cover == 0 ? -1 : 0;
        case kEngineAnd: return left_cover == 2 && right_cover != 2 ? 1 : right_cover == 2 && left_cover != 2 ? -1 : 0;
        case kEngineXor: return left_cover == 1 && right_cover != 1 ? 1 : right_cover == 1 && left_cover != 1 ? -1 : 0;
        default:
            // The first operand less the second: a side covered by the first alone.
            return left == 1 ? 1 : right == 1 ? -1 : 0;
    }
}

// The answers of output_side for each operation (the last row for the difference, which every
// code but those of the other three takes), by left and right cover.
struct OutputSides {
    int8_t side[4][16];
    constexpr OutputSides() : side{} {
        for (int operation = 0; operation < 4; ++operation)
            for (int left = 0; left < 4; ++left)
                for (int right = 0; right < 4; ++right)
                    side[operation][left * 4 + right] = static_cast<int8_t>(output_side(operation, left, right));
    }
};
constexpr OutputSides kOutputSides;

// The result of the operation from the operands covering each side of an edge.
struct OutputEdges {
    const int8_t* sides;

    explicit OutputEdges(int operation)
        : sides(kOutputSides
                    .side[operation == kEngineOr || operation == kEngineAnd || operation == kEngineXor ? operation
                                                                                                       : kEngineNot]) {}

    // output_side of the operation for the two sides' counts.
    int side(const Counts& left, const Counts& right) const { return sides[left.cover() * 4 + right.cover()]; }

    // Writes the edge out on the given side (output_side's answer, not 0).
    void operator()(std::vector<VertexHalfEdge>& result, const HalfEdge& edge, int side) const {
        int count = side;
        if (edge.second < edge.first) count = -count;
        if (Scan::is_vertical(edge)) count = -count;
        emit(result, edge, count);
    }

    // The edge as a clean set holds it (from its lesser end point), then as the two half edges
    // polygon formation takes.
    static void emit(std::vector<VertexHalfEdge>& result, const HalfEdge& edge, int count) {
        Point from = edge.first, to = edge.second;
        if (to < from) {
            std::swap(from, to);
            count = -count;
        }
        result.emplace_back(from, to, count);
        result.emplace_back(to, from, -count);
    }
};

// The library's property-merge scanline (scanline<Unit, int, vector<int>> of its arbitrary-angle
// engine) step for step, on the counts of two operands: the same edges in the same order, the
// same counts on each side of every edge, and so the same result edges, without a list
// allocated per count. The edges come sorted, split where they cross. One scanline serves run
// after run on a thread (its lists kept), so that the many small runs of a grouped operation do
// not allocate them afresh.
class CountScanline {
public:
    CountScanline() : less_{LessHalfEdge(&x_, &just_before_)} {}

    // The edges of the line are found without searching it where the library searches for the
    // edges ending at a point: each edge keeps its place in the line with its end point, and the
    // edges ending at a point lie side by side there (no other edge passes through a point of
    // the split edges), where the edges starting at the point take their place.
    // The pieces are read once, front to back: large inputs give back the pages of those read.
    void scan(std::vector<VertexHalfEdge>& result, const OutputEdges& output, std::vector<OperandEdge>& pieces) {
        auto begin = pieces.begin(), end = pieces.end();
        if (begin == end) return;
        pieces_ = &*begin;
        const size_t count = end - begin;
        // Inputs the radix sort takes have their pieces ordered by end point once, and leave
        // the line in that order (the pieces that went into it); larger ones keep a heap of the
        // line's end points, ordered by one integer each when the extent of those points allows.
        presorted_ = count <= kRadixSortLimit;
        written_in_order_ = presorted_ && result.empty();
        written_any_ = false;
        if (presorted_) {
            order_points(
                count, [this](size_t piece) { return point_key(pieces_[piece].first.second); }, end_order_);
            placed_.assign(count, kNoEdge);
            if (written_in_order_) written_as_.assign(count, kNotWritten);
            next_end_ = 0;
        } else {
            spread_ = spread_of(count, [this](size_t piece) { return point_key(pieces_[piece].first.second); });
            keyed_ = spread_.has_keys();
        }
        // (Small inputs keep their pieces by place.)
        PagesBehind read(pieces.data(), pieces.data() + (presorted_ ? 0 : count));
        while (begin != end) {
            read.reached(&*begin);
            const Unit x = begin->first.first.x();
            if (presorted_) {
                // (A piece whose end lies at or before x and that is not in the line never goes
                // in: it started before x, or it is vertical.)
                for (; next_end_ < count; ++next_end_) {
                    const uint32_t piece = end_order_[next_end_];
                    if (pieces_[piece].first.second.x() >= x) break;
                    if (placed_[piece] != kNoEdge) edges_.erase(placed_[piece]);
                }
                x_ = x;
                for (; next_end_ < count; ++next_end_) {
                    const uint32_t piece = end_order_[next_end_];
                    const Point& point = pieces_[piece].first.second;
                    if (point.x() != x) break;
                    if (placed_[piece] != kNoEdge) ending_here_.push_back(Ending{point, 0, placed_[piece]});
                }
            } else {
                while (!ends_.empty() && ends_.front().point.x() < x) erase(pop_end());
                x_ = x;
                while (!ends_.empty() && ends_.front().point.x() == x) ending_here_.push_back(pop_end());
            }
            if (!pass_through(result, output, begin, end) && !cross_through(result, output, begin, end) &&
                !pass_through_each(result, output, begin, end) && !open_at(result, output, begin, end) &&
                !cross_through_each(result, output, begin, end)) {
                begin = handle_input_events(result, output, begin, end);
                erase_ending_here();
                insert_new_edges();
            }
        }
        edges_.clear();
        ends_.clear();
    }

    // Readies the scanline for the next run (also after a run cut short), giving back the
    // memory of a large one.
    void clear() {
        if (edges_.capacity() > kKeptListEntries) edges_.release();
        else edges_.clear();
        clear_kept(insertion_);
        clear_kept(inserting_);
        clear_kept(insertion_pieces_);
        clear_kept(inserting_pieces_);
        clear_kept(end_order_);
        clear_kept(placed_);
        clear_kept(written_as_);
        clear_kept(merged_);
        written_in_order_ = false;
        clear_kept(ends_);
        clear_kept(ending_here_);
        clear_kept(places_);
        clear_kept(passing_);
        clear_kept(crossings_);
        clear_kept(cuts_);
        following_.release();
        pieces_ = nullptr;
        next_end_ = 0;
        next_ending_ = 0;
    }

    // Orders the half edges the last run wrote out (for each edge, the half from its lesser end
    // point, then the half back from the greater one) by point, as a stable sort by point orders
    // them, without a sort: the halves from the lesser end points come in order already (the
    // pieces' order), and the edges come in the order of their pieces, so that the halves back
    // from one point come in the order the run has its pieces by end point; at a point, every
    // half back from it was written out before those from it (its edge started at a lesser
    // point). False, with the half edges left as they are, where the run did not keep to that.
    bool order_written(std::vector<VertexHalfEdge>& result) {
        if (!written_in_order_) return false;
        const size_t edges = result.size() / 2;
        for (size_t k = 1; k < edges; ++k)
            if (point_less(result[2 * k].pt, result[2 * (k - 1)].pt)) return false;
        merged_.resize(result.size());
        size_t from = 0, out = 0;
        const VertexHalfEdge* previous = nullptr;
        for (const uint32_t piece : end_order_) {
            const uint32_t k = written_as_[piece];
            if (k == kNotWritten) continue;
            const VertexHalfEdge& back = result[2 * size_t(k) + 1];
            if (previous && point_less(back.pt, previous->pt)) return false;
            previous = &back;
            while (from < edges && point_less(result[2 * from].pt, back.pt)) merged_[out++] = result[2 * from++];
            merged_[out++] = back;
        }
        while (from < edges) merged_[out++] = result[2 * from++];
        result.swap(merged_);
        return true;
    }

    // The points an edge is cut at, kept for the split before the run.
    std::vector<Point>& cuts() { return cuts_; }

private:
    using Element = std::pair<HalfEdge, Counts>;
    // An edge of the line with the counts below it. Both may be rewritten in place: an edge
    // that takes over the handle of one ending at its start point, where the order allows.
    struct Entry {
        mutable HalfEdge edge;
        mutable Counts counts;
        Entry(const Element& element) : edge(element.first), counts(element.second) {}
    };
    struct LessEntry {
        using is_transparent = void;
        LessHalfEdge less;
        bool operator()(const Entry& a, const Entry& b) const { return less(a.edge, b.edge); }
        bool operator()(const Entry& a, const HalfEdge& b) const { return less(a.edge, b); }
        bool operator()(const HalfEdge& a, const Entry& b) const { return less(a, b.edge); }
    };
    using Line = BlockLine<Entry>;
    using Handle = Line::Handle;
    static constexpr Handle kNoEdge = Line::kEnd;
    // An edge of the line at its end point.
    struct Ending {
        Point point;
        uint64_t key;
        Handle edge;
    };

    // Writes the edge of the piece (the first of those in its place) out when the operands
    // covering its two sides differ.
    [[gnu::always_inline]] void write_out(std::vector<VertexHalfEdge>& result, const OutputEdges& output,
                                          const HalfEdge& edge, const Counts& left, const Counts& right,
                                          uint32_t piece) {
        const int side = output.side(left, right);
        if (side == 0) return;
        const size_t before = result.size();
        output(result, edge, side);
        if (!written_in_order_) return;
        if (written_any_ && piece <= last_written_) {
            written_in_order_ = false;
            return;
        }
        written_as_[piece] = static_cast<uint32_t>(before / 2);
        last_written_ = piece;
        written_any_ = true;
    }

    // The half edge pointing straight up from a point (down at the top of the range), by which
    // the line is searched at that point.
    static HalfEdge upward(const Point& point) {
        Point above(point);
        if (above.y() != std::numeric_limits<Unit>::max()) above.set(bp::VERTICAL, above.y() + 1);
        else above.set(bp::VERTICAL, above.y() - 1);
        return HalfEdge(point, above);
    }

    template <class Iterator>
    Iterator handle_input_events(std::vector<VertexHalfEdge>& result, const OutputEdges& output, Iterator begin,
                                 Iterator end) {
        Counts vertical_above, vertical_below;
        HalfEdge vertical_edge_above, vertical_edge_below;
        uint32_t vertical_piece_above = 0, vertical_piece_below = 0;
        inserting_.clear();
        inserting_pieces_.clear();
        auto current = edges_.begin();
        just_before_ = true;
        Unit y = std::numeric_limits<Unit>::min();
        bool first_iteration = true;
        while (true) {
            if (begin == end || (!first_iteration && (begin->first.first.y() != y || begin->first.first.x() != x_))) {
                // The counts coming in from below the point (x_, y).
                const Point point(x_, y);
                Counts below;
                current = counts_below_and_past(point, current, below);
                if (!vertical_below.empty()) {
                    vertical_below.add(below);
                    write_out(result, output, vertical_edge_below, below, vertical_below, vertical_piece_below);
                } else {
                    vertical_below.add(below);
                }
                for (size_t i = 0; i < inserting_.size(); ++i) {
                    const Counts& under = i == 0 ? vertical_below : inserting_[i - 1].second;
                    inserting_[i].second.add(under);
                    write_out(result, output, inserting_[i].first, inserting_[i].second, under, inserting_pieces_[i]);
                    insertion_.push_back(inserting_[i]);
                    insertion_pieces_.push_back(inserting_pieces_[i]);
                }
                if (begin == end || begin->first.first.x() != x_) {
                    if (vertical_above.empty()) return begin;
                    y = vertical_edge_above.second.y();
                    vertical_below = vertical_above;
                    vertical_above = Counts();
                    vertical_edge_below = vertical_edge_above;
                    vertical_piece_below = vertical_piece_above;
                    inserting_.clear();
                    inserting_pieces_.clear();
                    continue;
                }
                vertical_below = vertical_above;
                vertical_above = Counts();
                vertical_edge_below = vertical_edge_above;
                vertical_piece_below = vertical_piece_above;
                inserting_.clear();
                inserting_pieces_.clear();
            }
            if (begin != end) {
                const HalfEdge& edge = begin->first;
                y = edge.first.y();
                first_iteration = false;
                if (!vertical_below.empty() && vertical_edge_below.second.y() < y) {
                    y = vertical_edge_below.second.y();
                    continue;
                }
                if (Scan::is_vertical(edge)) {
                    vertical_above.add(begin->second.first, begin->second.second);
                    vertical_edge_above = edge;
                    vertical_piece_above = static_cast<uint32_t>(&*begin - pieces_);
                } else {
                    if (inserting_.empty() || inserting_.back().first != edge) {
                        inserting_.emplace_back(edge, Counts());
                        inserting_pieces_.push_back(static_cast<uint32_t>(&*begin - pieces_));
                    }
                    inserting_.back().second.add(begin->second.first, begin->second.second);
                }
                ++begin;
            }
        }
    }

    // The counts coming in from below the point, as counts_below reads them, and the edge to
    // search from for the next point up at this x: the one above the point, past the edges the
    // point lies on.
    [[gnu::always_inline]] Handle counts_below_and_past(const Point& point, Handle current, Counts& below) {
        int side = 2;
        current = counts_below(point, current, below, side);
        return past_point(point, current, side);
    }

    // The same for a point where the edge at `ended` ends, the first edge ending there, which
    // line_at finds for the point: the point lies on that edge, so that a search from an edge the
    // point does not lie on starts from it without the search (and without a side test of it).
    [[gnu::always_inline]] Handle counts_below_ending(const Point& point, Handle current, Handle ended, Counts& below) {
        if (current == kNoEdge || edges_[ended].edge.second != point)
            return counts_below_and_past(point, current, below);
        if (current != ended && on_above_or_below(point, edges_[current].edge) != 0) current = ended;
        int side = 2;
        current = counts_below_from(point, current, 0, below, side);
        return past_point(point, current, side);
    }

    // The edge above the point from the one counts_below returned, given the side of the point
    // it found that one on: past the edges the point lies on.
    [[gnu::always_inline]] Handle past_point(const Point& point, Handle current, int side) {
        if (side == 0) current = edges_.next(current);
        if (side == 0 || side == 2)
            while (current != kNoEdge && on_above_or_below(point, edges_[current].edge) == 0)
                current = edges_.next(current);
        return current;
    }

    // The counts coming in from below the point, read from the first edge below it, found from
    // the edge at `current` (searched for where the point does not lie on it); the edge above
    // that one, and in `current_side` the side of the point that edge lies on where already
    // found (the edges above the point's are then passed over while the point lies on them).
    Handle counts_below(const Point& point, Handle current, Counts& below, int& current_side) {
        if (current == kNoEdge) return current;
        // The side of the point the edge at `current` lies on, found once per edge.
        int side = on_above_or_below(point, edges_[current].edge);
        if (side != 0) {
            current = line_at(point);
            if (current != kNoEdge) side = on_above_or_below(point, edges_[current].edge);
        }
        if (current == kNoEdge) return current;
        return counts_below_from(point, current, side, below, current_side);
    }

    // The same from an edge of the line that lies on the given side of the point.
    [[gnu::always_inline]] Handle counts_below_from(const Point& point, Handle current, int side, Counts& below,
                                                    int& current_side) {
        int above_side = 2;
        const Handle first = edges_.begin();
        while (side != 1 && current != first) {
            above_side = side;
            current = edges_.prev(current);
            side = on_above_or_below(point, edges_[current].edge);
        }
        if (side == 1) {
            below = edges_[current].counts;
            current_side = above_side;
            return edges_.next(current);
        }
        current_side = side;
        return current;
    }

    // An x where a single edge of the line ends, at the point where a single piece starts that
    // is not vertical (most points of curved outlines): the piece takes the counts from below
    // the point and the ended edge's handle where it fits there. These are the steps
    // handle_input_events, erase_ending_here and insert_new_edges take at such an x, without
    // their working lists. False, with nothing changed, at any other x.
    template <class Iterator>
    bool pass_through(std::vector<VertexHalfEdge>& result, const OutputEdges& output, Iterator& begin, Iterator end) {
        if (ending_here_.size() != 1) return false;
        const Iterator after = std::next(begin);
        const HalfEdge& edge = begin->first;
        if ((after != end && after->first.first.x() == x_) || Scan::is_vertical(edge) ||
            edge.first != ending_here_.front().point)
            return false;
        const Handle ended = ending_here_.front().edge;
        just_before_ = true;
        Counts below, above;
        // (The point is the end of the edge that ended there, on it: the search would find that
        // edge wherever the point does not lie on the first edge of the line.)
        int side = 2;
        const Handle first = edges_.begin();
        if (first != ended && on_above_or_below(edge.first, edges_[first].edge) == 0)
            counts_below(edge.first, first, below, side);
        else counts_below_from(edge.first, ended, 0, below, side);
        above.add(begin->second.first, begin->second.second);
        above.add(below);
        const uint32_t piece = static_cast<uint32_t>(&*begin - pieces_);
        write_out(result, output, edge, above, below, piece);
        ending_here_.clear();
        next_ending_ = 0;
        just_before_ = false;
        take_place(ended, edges_.next(ended), edge, above, piece);
        begin = after;
        return true;
    }

    // Whether the pieces at this x are `count`, from the first one on.
    template <class Iterator>
    bool all_at_x(Iterator begin, Iterator end, size_t count) const {
        if (static_cast<size_t>(end - begin) < count) return false;
        const Iterator after = begin + count;
        return after == end || after->first.first.x() != x_;
    }

    // An x where several edges of the line end, each at a point of its own where a single piece
    // starts that is not vertical (the top and bottom points of symmetric outlines share an x):
    // the counts below every point are read from the line as it stands, lowest point first, and
    // then each piece takes the handle of the edge that ended at its point where it fits there,
    // lowest first. These are the steps handle_input_events, erase_ending_here and
    // insert_new_edges take at such an x, without their working lists. False, with nothing
    // changed, at any other x.
    template <class Iterator>
    [[gnu::noinline]] bool pass_through_each(std::vector<VertexHalfEdge>& result, const OutputEdges& output,
                                             Iterator& begin, Iterator end) {
        const size_t count = ending_here_.size();
        if (count < 2 || !all_at_x(begin, end, count)) return false;
        const Iterator after = begin + count;
        for (size_t i = 0; i < count; ++i) {
            const Point& point = ending_here_[i].point;
            if (begin[i].first.first != point || Scan::is_vertical(begin[i].first) ||
                (i > 0 && ending_here_[i - 1].point == point))
                return false;
        }
        // The counts below each point, as the search from the edge above the point before finds
        // them, and the edge that follows the ended one there.
        just_before_ = true;
        passing_.clear();
        Handle current = edges_.begin();
        for (size_t i = 0; i < count; ++i) {
            const HalfEdge& edge = begin[i].first;
            const Point& point = edge.first;
            Counts below;
            current = counts_below_ending(point, current, ending_here_[i].edge, below);
            Counts above;
            above.add(begin[i].second.first, begin[i].second.second);
            above.add(below);
            const uint32_t piece = static_cast<uint32_t>(&begin[i] - pieces_);
            write_out(result, output, edge, above, below, piece);
            passing_.push_back(Passing{above, edges_.next(ending_here_[i].edge)});
        }
        just_before_ = false;
        for (size_t i = 0; i < count; ++i) {
            const Handle ended = ending_here_[i].edge;
            take_place(ended, edges_.next(ended), passing_[i].following, begin[i].first, passing_[i].above,
                       static_cast<uint32_t>(&begin[i] - pieces_));
        }
        ending_here_.clear();
        next_ending_ = 0;
        begin = after;
        return true;
    }

    // The piece's edge, with the counts above it, takes the place of the edge at the handle where
    // it fits there (`following`: the edge after the handle's), else that edge leaves and the
    // piece's goes in from `following`; where it went in, its end is tracked.
    Handle take_place(Handle place, Handle following, const HalfEdge& edge, const Counts& above, uint32_t piece) {
        return take_place(place, following, following, edge, above, piece);
    }
    // The same where the edge after the handle's (`after`) may differ from the one the piece goes
    // in from.
    // The piece's handle in the line (none where an equal edge kept it out).
    Handle take_place(Handle place, Handle after, Handle following, const HalfEdge& edge, const Counts& above,
                      uint32_t piece) {
        Handle inserted = place;
        bool went_in = true;
        if (fits(place, edge, after)) {
            edges_[place].edge = edge;
            edges_[place].counts = above;
        } else {
            edges_.erase(place);
            std::tie(inserted, went_in) = edges_.insert_unique(following, Entry(Element(edge, above)), less_);
        }
        if (!went_in) return kNoEdge;
        track_end(inserted, piece, edge.second);
        return inserted;
    }

    // An x where two edges of the line end at one point and two other pieces, neither vertical,
    // start there (where two edges cross): the pieces take the counts from below the point in
    // turn, the edge that ended second gives its handle to the lower piece where it fits there,
    // and the upper one goes in after it. These are the steps handle_input_events,
    // erase_ending_here and insert_new_edges take at such an x, without their working lists.
    // False, with nothing changed, at any other x.
    template <class Iterator>
    bool cross_through(std::vector<VertexHalfEdge>& result, const OutputEdges& output, Iterator& begin, Iterator end) {
        if (ending_here_.size() != 2) return false;
        const Iterator second = std::next(begin);
        if (second == end) return false;
        const Iterator after = std::next(second);
        const Point point = ending_here_[0].point;
        const HalfEdge& lower = begin->first;
        const HalfEdge& upper = second->first;
        if ((after != end && after->first.first.x() == x_) || ending_here_[1].point != point || lower.first != point ||
            upper.first != point || lower == upper || Scan::is_vertical(lower) || Scan::is_vertical(upper))
            return false;
        // (The search from the first edge of the line meets the first edge ending at the point,
        // on which the point lies, unless the point lies on the first edge.)
        just_before_ = true;
        Counts below;
        int side = 2;
        const Handle first = edges_.begin();
        if (on_above_or_below(point, edges_[first].edge) == 0) counts_below_from(point, first, 0, below, side);
        else counts_below_from(point, ending_here_[0].edge, 0, below, side);
        Counts lower_above = below;
        lower_above.add(begin->second.first, begin->second.second);
        Counts upper_above = lower_above;
        upper_above.add(second->second.first, second->second.second);
        const uint32_t lower_piece = static_cast<uint32_t>(&*begin - pieces_);
        const uint32_t upper_piece = static_cast<uint32_t>(&*second - pieces_);
        write_out(result, output, lower, lower_above, below, lower_piece);
        write_out(result, output, upper, upper_above, lower_above, upper_piece);
        const Handle kept = ending_here_[1].edge, leaving = ending_here_[0].edge;
        ending_here_.clear();
        next_ending_ = 0;
        just_before_ = false;
        if (!cross_in_place(leaving, kept, *begin, lower_above, *second, upper_above)) {
            edges_.erase(leaving);
            const Handle hint = edges_.next(kept);
            cross_in(kept, hint, hint, *begin, lower_above, *second, upper_above);
        }
        begin = after;
        return true;
    }

    // The pieces crossing at a point take the places of the two edges ending there, where those
    // stand side by side and the pieces fit between their neighbours: the lower piece greater
    // than the edge below the two, and both pieces less than the edge above them. The edge at
    // `leaving` going out and the pieces going in by cross_in come to the same: the line then
    // holds, between the same neighbours, the lower piece under the handle `kept` and the upper
    // one under `leaving` (which cross_in takes back as the last handle given back), from the
    // same tests of the order. False, with nothing changed, where they do not fit so.
    bool cross_in_place(Handle leaving, Handle kept, const OperandEdge& lower, const Counts& lower_above,
                        const OperandEdge& upper, const Counts& upper_above) {
        // The two edges side by side, and the lower of them.
        const bool leaving_lower = edges_.next(leaving) == kept;
        if (!leaving_lower && edges_.next(kept) != leaving) return false;
        const Handle bottom = leaving_lower ? leaving : kept, top = leaving_lower ? kept : leaving;
        const LessHalfEdge& less = less_.less;
        if (bottom != edges_.begin() && !less(edges_[edges_.prev(bottom)].edge, lower.first)) return false;
        const Handle after = edges_.next(top);
        if (after != kNoEdge && !less(lower.first, edges_[after].edge)) return false;
        if (after != kNoEdge && !less(upper.first, edges_[after].edge)) return false;
        if (leaving_lower) edges_.swap_places(leaving, kept);
        edges_[kept].edge = lower.first;
        edges_[kept].counts = lower_above;
        edges_[leaving].edge = upper.first;
        edges_[leaving].counts = upper_above;
        track_end(kept, static_cast<uint32_t>(&lower - pieces_), lower.first.second);
        track_end(leaving, static_cast<uint32_t>(&upper - pieces_), upper.first.second);
        return true;
    }

    // The lower of two pieces crossing at a point takes the place of the edge at `kept` where it
    // fits there (`after`: the edge after that one), else goes in from `following`; the upper one
    // goes in from `following` too, after the lower one where that stands right before it (the
    // pieces from a point come in the line's order there: the lower one is less than the upper).
    void cross_in(Handle kept, Handle after, Handle following, const OperandEdge& lower, const Counts& lower_above,
                  const OperandEdge& upper, const Counts& upper_above) {
        const Handle placed =
            take_place(kept, after, following, lower.first, lower_above, static_cast<uint32_t>(&lower - pieces_));
        const Entry entry(Element(upper.first, upper_above));
        const auto [inserted, went_in] = edges_.insert_unique_after(placed, following, entry, less_);
        if (went_in) track_end(inserted, static_cast<uint32_t>(&upper - pieces_), upper.first.second);
    }

    // An x where no edge of the line ends and pieces start at one point only, none vertical and
    // no two the same (the first point of an outline): the pieces take the counts from below the
    // point in turn and go in one after the other, the first searched for, the others after it.
    // These are the steps handle_input_events and insert_new_edges take at such an x, without
    // their working lists. False, with nothing changed, at any other x.
    template <class Iterator>
    bool open_at(std::vector<VertexHalfEdge>& result, const OutputEdges& output, Iterator& begin, Iterator end) {
        if (!ending_here_.empty()) return false;
        const Point point = begin->first.first;
        Iterator after = begin;
        for (; after != end && after->first.first.x() == x_; ++after)
            if (after->first.first != point || Scan::is_vertical(after->first) ||
                (after != begin && std::prev(after)->first == after->first))
                return false;
        just_before_ = true;
        Counts under;
        int side = 2;
        // (The search ends at the first edge above the point: the first piece goes in before it.)
        const Handle above_point = counts_below(point, edges_.begin(), under, side);
        just_before_ = false;
        Handle hint = kNoEdge, previous = kNoEdge;
        bool searched = false;
        for (; begin != after; ++begin) {
            const HalfEdge& edge = begin->first;
            Counts above = under;
            above.add(begin->second.first, begin->second.second);
            const uint32_t piece = static_cast<uint32_t>(&*begin - pieces_);
            write_out(result, output, edge, above, under, piece);
            under = above;
            const Entry entry(Element(edge, above));
            Handle inserted;
            bool went_in;
            if (!searched) {
                std::tie(inserted, went_in) = edges_.insert_unique(above_point, entry, less_);
                // The next pieces follow this one.
                hint = edges_.next(inserted);
                searched = true;
            } else {
                std::tie(inserted, went_in) = edges_.insert_unique_after(previous, hint, entry, less_);
            }
            previous = went_in ? inserted : kNoEdge;
            if (went_in) track_end(inserted, piece, edge.second);
        }
        begin = after;
        return true;
    }

    // Crossings sharing an x (two at once where outlines in a row overlap): at each point two
    // edges of the line end and two other pieces, neither vertical, start. The counts below every
    // point come from the line as it stands, lowest point first; then, lowest first, the first
    // edge ending at each point leaves and its pieces go in as at a lone crossing. So do
    // handle_input_events, erase_ending_here and insert_new_edges (for as many points as the
    // latter looks through), less their lists; false, nothing changed, at any other x.
    template <class Iterator>
    [[gnu::noinline]] bool cross_through_each(std::vector<VertexHalfEdge>& result, const OutputEdges& output,
                                              Iterator& begin, Iterator end) {
        const size_t count = ending_here_.size();
        if (count < 4 || count % 2 != 0 || count > 2 * kLookedThroughPlaces || !all_at_x(begin, end, count))
            return false;
        const Iterator after = begin + count;
        for (size_t i = 0; i < count; i += 2) {
            const Point& point = ending_here_[i].point;
            const HalfEdge &lower = begin[i].first, &upper = begin[i + 1].first;
            if (ending_here_[i + 1].point != point || (i > 0 && ending_here_[i - 1].point == point) ||
                lower.first != point || upper.first != point || lower == upper || Scan::is_vertical(lower) ||
                Scan::is_vertical(upper))
                return false;
        }
        just_before_ = true;
        crossings_.clear();
        Handle current = edges_.begin();
        for (size_t i = 0; i < count; i += 2) {
            Counts below;
            current = counts_below_ending(ending_here_[i].point, current, ending_here_[i].edge, below);
            Crossing crossing{below, below, kNoEdge};
            crossing.lower_above.add(begin[i].second.first, begin[i].second.second);
            crossing.upper_above = crossing.lower_above;
            crossing.upper_above.add(begin[i + 1].second.first, begin[i + 1].second.second);
            write_out(result, output, begin[i].first, crossing.lower_above, below,
                      static_cast<uint32_t>(&begin[i] - pieces_));
            write_out(result, output, begin[i + 1].first, crossing.upper_above, crossing.lower_above,
                      static_cast<uint32_t>(&begin[i + 1] - pieces_));
            crossings_.push_back(crossing);
        }
        // The first edge ending at each point leaves; the edge after the second one is where the
        // pieces go in from (a point below whose edge after left moves on to the second one).
        for (size_t i = 0; i < count; i += 2) {
            const Handle leaving = ending_here_[i].edge, kept = ending_here_[i + 1].edge;
            for (size_t j = 0; j < i / 2; ++j)
                if (crossings_[j].following == leaving) crossings_[j].following = kept;
            edges_.erase(leaving);
            crossings_[i / 2].following = edges_.next(kept);
        }
        just_before_ = false;
        for (size_t i = 0; i < count; i += 2) {
            const Handle kept = ending_here_[i + 1].edge;
            cross_in(kept, edges_.next(kept), crossings_[i / 2].following, begin[i], crossings_[i / 2].lower_above,
                     begin[i + 1], crossings_[i / 2].upper_above);
        }
        ending_here_.clear();
        next_ending_ = 0;
        begin = after;
        return true;
    }

    // The edge that went in at the handle, from the given piece, leaves the line at its end
    // point: small inputs find it by the piece, larger ones keep it in the heap of ends.
    // (The first in line where the caller takes it, the heap out of line.)
    [[gnu::always_inline]] void track_end(Handle inserted, uint32_t piece, const Point& end) {
        if (presorted_) placed_[piece] = inserted;
        else push_end(inserted, end);
    }
    [[gnu::noinline]] void push_end(Handle inserted, const Point& end) {
        ends_.push_back(Ending{end, keyed_ ? spread_.key(point_key(end)) : 0, inserted});
        if (keyed_) std::push_heap(ends_.begin(), ends_.end(), LaterKey());
        else std::push_heap(ends_.begin(), ends_.end(), LaterPoint());
    }

    // The library's search of the line for a point (from the point upward, just before its x):
    // the first edge ending at the point, any of them as the caller steps down from it over the
    // others, or the first edge above the point when none ends there.
    Handle line_at(const Point& point) {
        while (next_ending_ < ending_here_.size() && ending_here_[next_ending_].point < point) ++next_ending_;
        if (next_ending_ < ending_here_.size() && ending_here_[next_ending_].point == point)
            return ending_here_[next_ending_].edge;
        return edges_.lower_bound(upward(point), less_);
    }

    // The next edge to leave the line, by the order of the library's ordered set of end points.
    Ending pop_end() {
        const Ending ending = ends_.front();
        if (keyed_) std::pop_heap(ends_.begin(), ends_.end(), LaterKey());
        else std::pop_heap(ends_.begin(), ends_.end(), LaterPoint());
        ends_.pop_back();
        return ending;
    }

    void erase(const Ending& ending) { edges_.erase(ending.edge); }

    // Takes the edges ending at this x out of the line and keeps, for each of their end points,
    // the edge that follows them there (edges starting at the point go in before it). Where
    // edges start at the point too, one of the ending edges stays as the handle the first of them
    // may take over.
    void erase_ending_here() {
        places_.clear();
        if (ending_here_.empty()) return;
        // A few places are looked through for every edge that leaves; past them, the places
        // follow their edges through following_ (a column of points on one x keeps thousands).
        bool followed = false;
        size_t starting = 0;
        for (size_t first = 0; first < ending_here_.size();) {
            const Point point = ending_here_[first].point;
            size_t last = first + 1;
            while (last < ending_here_.size() && ending_here_[last].point == point) ++last;
            while (starting < insertion_.size() && insertion_[starting].first.first < point) ++starting;
            const bool starts = starting < insertion_.size() && insertion_[starting].first.first == point;
            const size_t erased_last = starts ? last - 1 : last;
            const Handle kept = starts ? ending_here_[last - 1].edge : kNoEdge;
            if (!followed && places_.size() == kLookedThroughPlaces) {
                followed = true;
                following_.reset(kNoEdge);
                for (Place& place : places_) place.anchor = following_.place(place.following);
            }
            // A place kept for a point below may be the first of these edges: it moves on to the
            // edge that stays, else to the edge that follows them.
            if (!followed)
                for (Place& place : places_)
                    for (size_t i = first; i < erased_last; ++i) place.moves |= place.following == ending_here_[i].edge;
            Handle following = kNoEdge;
            for (size_t i = first; i < erased_last; ++i) {
                if (followed) following_.leaving(ending_here_[i].edge);
                following = edges_.erase(ending_here_[i].edge);
            }
            if (starts) following = edges_.next(kept);
            const Handle next_up = starts ? kept : following;
            if (followed) {
                following_.moved_to(next_up);
            } else {
                for (Place& place : places_)
                    if (std::exchange(place.moves, false)) place.following = next_up;
            }
            places_.push_back(Place{point, following, kept, false, followed ? following_.place(following) : 0});
            first = last;
        }
        if (followed)
            for (Place& place : places_) place.following = following_.edge(place.anchor);
        ending_here_.clear();
        next_ending_ = 0;
    }

    void insert_new_edges() {
        just_before_ = false;
        size_t place = 0;
        Handle hint = kNoEdge;
        bool have_hint = false;
        // The edge the last element went in as, while the elements come from one point (they come
        // in the line's order there, each less than the next).
        Handle previous = kNoEdge;
        for (size_t i = 0; i < insertion_.size(); ++i) {
            const Element& element = insertion_[i];
            const Point& start = element.first.first;
            Handle inserted = kNoEdge;
            if (i == 0 || insertion_[i - 1].first.first != start) {
                previous = kNoEdge;
                while (place < places_.size() && places_[place].point < start) ++place;
                have_hint = place < places_.size() && places_[place].point == start;
                if (have_hint) {
                    hint = places_[place].following;
                    // The edge that stayed from the point takes the first edge starting there
                    // when that keeps its place among its neighbours, else it leaves.
                    const Handle kept = std::exchange(places_[place].kept, kNoEdge);
                    if (kept != kNoEdge) {
                        if (fits(kept, element.first)) {
                            edges_[kept].edge = element.first;
                            edges_[kept].counts = element.second;
                            inserted = kept;
                        } else {
                            edges_.erase(kept);
                        }
                    }
                }
            }
            if (inserted == kNoEdge) {
                bool went_in;
                if (have_hint) {
                    std::tie(inserted, went_in) = edges_.insert_unique_after(previous, hint, Entry(element), less_);
                } else {
                    std::tie(inserted, went_in) = edges_.insert_unique(Entry(element), less_);
                    // The next edges from the same point follow this one.
                    hint = edges_.next(inserted);
                    have_hint = true;
                }
                if (!went_in) {
                    previous = kNoEdge;
                    continue;
                }
            }
            previous = inserted;
            track_end(inserted, insertion_pieces_[i], element.first.second);
        }
        for (const Place& left : places_)
            if (left.kept != kNoEdge) edges_.erase(left.kept);
        insertion_.clear();
        insertion_pieces_.clear();
        places_.clear();
    }

    // The edge goes at the handle's place between its neighbours, by the line's order.
    bool fits(Handle place, const HalfEdge& edge) const { return fits(place, edge, edges_.next(place)); }
    // The same, given the edge after the handle's.
    bool fits(Handle place, const HalfEdge& edge, Handle after) const {
        const LessHalfEdge& less = less_.less;
        if (place != edges_.begin() && !less(edges_[edges_.prev(place)].edge, edge)) return false;
        return after == kNoEdge || less(edge, edges_[after].edge);
    }

    // The heap order that puts the least point on top, by the points' keys and by the points.
    struct LaterKey {
        bool operator()(const Ending& a, const Ending& b) const { return b.key < a.key; }
    };
    struct LaterPoint {
        bool operator()(const Ending& a, const Ending& b) const { return Scan::less_point()(b.point, a.point); }
    };

    Unit x_ = std::numeric_limits<Unit>::max();
    int just_before_ = 0;
    LessEntry less_;
    Line edges_;
    std::vector<Element> insertion_;
    std::vector<Element> inserting_;
    // The first piece of each of those elements.
    std::vector<uint32_t> insertion_pieces_, inserting_pieces_;
    const OperandEdge* pieces_ = nullptr;
    // Small inputs: the pieces by end point, the next of them to leave, and the place in the
    // line of each piece that went in (the line's end for the others).
    bool presorted_ = false;
    std::vector<uint32_t> end_order_;
    std::vector<Handle> placed_;
    size_t next_end_ = 0;
    // Of each of those pieces, the edge of the result it was written out as (kNotWritten for
    // none), while the pieces written out come in their order, each once.
    static constexpr uint32_t kNotWritten = std::numeric_limits<uint32_t>::max();
    std::vector<uint32_t> written_as_;
    bool written_in_order_ = false, written_any_ = false;
    uint32_t last_written_ = 0;
    // The result's half edges as order_written puts them.
    std::vector<VertexHalfEdge> merged_;
    // The edges of the line by end point, as a heap.
    std::vector<Ending> ends_;
    PointSpread spread_;
    bool keyed_ = false;
    // Those ending at the current x, in the order of their end points, and the next one a
    // search may meet.
    std::vector<Ending> ending_here_;
    size_t next_ending_ = 0;
    // The end points at the current x with the edge that followed their edges in the line.
    struct Place {
        Point point;
        Handle following;
        // The edge that ended at the point and stays for an edge starting there (else none).
        Handle kept;
        bool moves;
        // The place's handle in following_, once the places follow their edges there.
        uint32_t anchor;
    };
    static constexpr size_t kLookedThroughPlaces = 16;
    std::vector<Place> places_;
    // Of each point pass_through_each takes, the counts above its piece and the edge that
    // followed its ended edge.
    struct Passing {
        Counts above;
        Handle following;
    };
    std::vector<Passing> passing_;
    // Of each point cross_through_each takes, the counts above its two pieces and the edge they
    // go in from.
    struct Crossing {
        Counts lower_above, upper_above;
        Handle following;
    };
    std::vector<Crossing> crossings_;
    // The edges the places follow while the edges of their points leave.
    EdgePlaces<Handle> following_;
    std::vector<Point> cuts_;
};

}  // namespace

void append_ring_edges(std::vector<OperandEdge>& edges, const Vector2i* ring, size_t n, bool counter_clockwise,
                       bool is_hole, int operand) {
    if (n < 2) return;
    int winding = counter_clockwise ? 1 : -1;
    if (is_hole) winding = -winding;
    for (size_t i = 0; i < n; ++i) {
        const Vector2i& a = ring[i];
        const Vector2i& b = ring[i + 1 < n ? i + 1 : 0];
        Point p0(a[0], a[1]), p1(b[0], b[1]);
        if (p0 == p1) continue;
        int count = (p0.x() == p1.x() ? -1 : 1) * winding;
        if (p1 < p0) {
            std::swap(p0, p1);
            count = -count;
        }
        edges.emplace_back(HalfEdge(p0, p1), std::make_pair(operand, count));
    }
}

namespace {

// split_edges, telling whether no edge had a point to be split at, with a list for the points of
// an edge.
std::vector<OperandEdge> split_edges(std::vector<OperandEdge>&& edges, bool& unsplit, std::vector<Point>& cuts) {
    unsplit = true;
    if (edges.empty()) return {};
    const size_t n = edges.size();
    const SplitPoints points = split_points(edges, SplitSearch::kChosen, false);
    unsplit = points.points.empty();
    // Edges none of which is split, each running from its lesser end point (as rings give them),
    // are their own pieces.
    if (unsplit && std::all_of(edges.begin(), edges.end(),
                               [](const OperandEdge& edge) { return edge.first.first < edge.first.second; }))
        return std::move(edges);
    // (Without points, the offsets are left empty: every edge's run of points is empty.)
    PageVector<uint32_t> no_points;
    if (points.offsets.empty()) no_points.assign(n + 1, 0);
    const PageVector<uint32_t>& offsets = points.offsets.empty() ? no_points : points.offsets;
    const PageVector<Point>& flat = points.points;

    // Every edge cut at its points; each piece keeps the edge's operand and count, the count
    // negated where the piece runs the other way or turns vertical. The pieces take the edges'
    // place, written from the back (an edge has at least one piece, so its pieces never cover
    // an edge before it), in edge order.
    const size_t pieces = flat.size() + n;
    std::vector<OperandEdge> output(std::move(edges));
    output.reserve(pieces);
    output.resize(pieces);
    Scan::less_point less;
    size_t write = pieces;
    for (size_t id = n; id-- > 0;) {
        const OperandEdge edge = output[id];
        const HalfEdge& he = edge.first;
        // An edge without points of its own, running from its lesser end, is its one piece.
        if (offsets[id] == offsets[id + 1] && he.first < he.second) {
            output[--write] = edge;
            continue;
        }
        // The edge's points (sorted and distinct) with its end points, in the order of points: on
        // an edge that falls to the right, points of one x go down.
        const Point low = std::min(he.first, he.second), high = std::max(he.first, he.second);
        const Point* at = flat.data() + offsets[id];
        const Point* const last = flat.data() + offsets[id + 1];
        cuts.clear();
        bool shared_x = false;
        const auto add = [&](const Point& point) {
            if (!cuts.empty()) {
                if (cuts.back() == point) return;
                shared_x |= cuts.back().x() == point.x();
            }
            cuts.push_back(point);
        };
        for (; at != last && *at < low; ++at) add(*at);
        add(low);
        for (; at != last && *at < high; ++at) add(*at);
        add(high);
        for (; at != last; ++at) add(*at);
        const Point right(he.first.x() + 1, he.first.y());
        if (shared_x && !Scan::is_vertical(he) &&
            boolean_engine::less_slope(he.first.x(), he.first.y(), he.second, right))
            for (auto run = cuts.begin(); run != cuts.end();) {
                const auto next = std::find_if(run, cuts.end(), [&](const Point& p) { return p.x() != run->x(); });
                std::reverse(run, next);
                run = next;
            }
        const bool edge_forward = less(he.first, he.second);
        const bool edge_vertical = Scan::is_vertical(he);
        write -= cuts.size() - 1;
        if (!shared_x) {
            // No two points of one x (the edge is not vertical): the points rise, every piece runs
            // from its lesser end point and none is vertical, so that each keeps the edge's count,
            // negated where the edge runs the other way.
            std::pair<int, int> property = edge.second;
            if (!edge_forward) property.second = -property.second;
            for (size_t i = 1; i < cuts.size(); ++i)
                output[write + i - 1] = OperandEdge(HalfEdge(cuts[i - 1], cuts[i]), property);
            continue;
        }
        for (size_t i = 1; i < cuts.size(); ++i) {
            HalfEdge piece(cuts[i - 1], cuts[i]);
            std::pair<int, int> property = edge.second;
            if (less(piece.first, piece.second) != edge_forward) property.second = -property.second;
            if (!edge_vertical && Scan::is_vertical(piece)) property.second = -property.second;
            if (less(piece.second, piece.first)) std::swap(piece.first, piece.second);
            output[write + i - 1] = OperandEdge(piece, property);
        }
    }
    return output;
}

}  // namespace

std::vector<OperandEdge> split_edges(std::vector<OperandEdge>&& edges) {
    bool unsplit = true;
    std::vector<Point> cuts;
    return split_edges(std::move(edges), unsplit, cuts);
}

std::vector<VertexHalfEdge> boolean_half_edges(std::vector<OperandEdge>&& edges, int operation, bool* unsplit) {
    std::vector<OperandEdge> taken(std::move(edges));
    std::vector<VertexHalfEdge> result;
    boolean_half_edges(taken, operation, result, unsplit);
    return result;
}

void boolean_half_edges(std::vector<OperandEdge>& edges, int operation, std::vector<VertexHalfEdge>& result,
                        bool* unsplit) {
    result.clear();
    // The search by bands, which large inputs take, reads edges in its order in place instead of
    // a sorted copy of them (the pieces, in the order of their edges, are sorted below anyway).
    if (edges.size() > kRadixSortLimit && std::all_of(edges.begin(), edges.end(), [](const OperandEdge& edge) {
            return edge.first.first < edge.first.second;
        }))
        sort_by_points(
            edges, [](const OperandEdge& edge) { return point_key(edge.first.first); },
            [](const OperandEdge& a, const OperandEdge& b) { return a.first.second < b.first.second; });
    bool none_split = true;
    ThreadWorkspace<CountScanline> scanline;
    std::vector<OperandEdge> pieces = split_edges(std::move(edges), none_split, scanline->cuts());
    if (unsplit) *unsplit = none_split;
    if (pieces.empty()) return;
    // The pieces by their lesser end points, those of one point in their order along the line
    // there (pieces in the same place are merged by the scanline, in any order).
    sort_by_points(
        pieces, [](const OperandEdge& piece) { return point_key(piece.first.first); },
        [](const OperandEdge& a, const OperandEdge& b) {
            const Unit x = a.first.first.x();
            const int just_before = 0;
            return LessHalfEdge(&x, &just_before)(a.first, b.first);
        });
    // Room for the most half edges the pieces can give, two each, instead of growth by copies:
    // pages never written are never taken from the system.
    result.reserve(2 * pieces.size());
    scanline->scan(result, OutputEdges(operation), pieces);
    // The pieces' array goes back to the caller for the next run, unless it is large.
    pieces.clear();
    if (pieces.capacity() <= kKeptListEntries) edges.swap(pieces);
    std::vector<OperandEdge>().swap(pieces);
    // The half edges by point. Polygon formation reads at each point only the half edges leaving
    // it rightward (or upward), and sorts those by slope itself: where the slope test is exact
    // (differences of coordinates below 2^31, whose products it takes in 64 bits), no two of
    // them share a slope, so that they come out of that sort in one order whatever order they
    // come in, and the half edges of a point are left in the order the sort by point gives them.
    // Where it is not, the half edges go where the library's std::sort puts them (by point and
    // slope).
    auto point_of = [](const VertexHalfEdge& half_edge) { return point_key(half_edge.pt); };
    auto less_slope = [](const VertexHalfEdge& a, const VertexHalfEdge& b) {
        return boolean_engine::less_slope(a.pt.x(), a.pt.y(), a.other_pt, b.other_pt);
    };
    if (result.empty()) return;
    // (Every point is the start of a half edge from the lesser end point, or its other end.)
    const size_t edges_out = result.size() / 2;
    const PointSpread spread = spread_of(2 * edges_out, [&](size_t i) {
        const VertexHalfEdge& forward = result[2 * (i / 2)];
        return point_key(i % 2 == 0 ? forward.pt : forward.other_pt);
    });
    if (spread.bits_x > 31 || spread.bits_y > 31) return sort_as_by_std_sort(result, point_of, less_slope);
    // (The scanline hands the half edges of small runs over in that order.)
    if (result.size() <= kRadixSortLimit && scanline->order_written(result)) return;
    // (Points within 2^31 of one another in each axis take one key each, so that the comparison
    // sort is never needed here.)
    if (!order_by_points(result, point_of)) sort_as_by_std_sort(result, point_of, less_slope);
}

}  // namespace rindle::boolean_engine
