#pragma once
// Polygon formation for the general boolean engine: the library's arbitrary-angle formation
// (polygons with their holes attached, not fractured) step for step, its events and points
// processed with working lists kept from one point to the next instead of six lists allocated
// at every point, and a line of handles in small sorted blocks; an edge going on from a point
// where a single edge ended takes that edge's handle; the open chains' points come from pools. The
// same polygons, in the same order, with the same rings. One formation serves run after run (its
// lists and nodes kept). The open chains of a run cut short (by the caller, or by memory running
// out) are freed when the next run starts, when the formation is cleared, and when the exception
// leaves the run.
#include <algorithm>
#include <cstddef>
#include <new>
#include <tuple>
#include <utility>
#include <vector>

#include "core/thread_workspace.h"
#include "geometry/boolean_chains.h"
#include "geometry/boolean_engine.h"
#include "geometry/boolean_engine_line.h"
#include "geometry/boolean_working_memory.h"
#include "geometry/boolean_predicates.h"

namespace rindle::boolean_engine {

class PolygonFormation : private Formation {
public:
    PolygonFormation() : Formation(false), less_{LessHalfEdge(&x_, &justBefore_)} {}

    // Forms the polygons of the sorted half edges, appended to output as the library's
    // formation appends them.
    template <class Output, class Iterator>
    void scan(Output& output, Iterator begin, Iterator end) {
        run(output, begin, end, [](Iterator) {});
    }

    // The same, over half edges the run takes and reads once, front to back: the pages of those
    // read go back to the system as the run goes on (the polygons formed grow meanwhile), and the
    // array is freed at the end.
    template <class Output>
    void scan(Output& output, std::vector<VertexHalfEdge>&& half_edges) {
        std::vector<VertexHalfEdge> edges(std::move(half_edges));
        PagesBehind read(edges.data(), edges.data() + edges.size());
        run(output, edges.cbegin(), edges.cend(), [&](auto reader) { read.reached(&*reader); });
    }

    // The same over half edges the caller keeps for its next run: a small array is read in place
    // and left as it is; a large one is taken as above.
    template <class Output>
    void scan_kept(Output& output, std::vector<VertexHalfEdge>& half_edges) {
        if (half_edges.size() > kKeptListEntries) return scan(output, std::move(half_edges));
        scan(output, half_edges.cbegin(), half_edges.cend());
    }

    ~PolygonFormation() { release_open_chains(); }

    // Readies the formation for the next run, giving back the memory of a large one.
    // (The lists holding tails are emptied, and the pools' release frees every node: nothing of
    // the run is left open.)
    void clear() {
        if (line_.capacity() > kKeptEdges) line_.release();
        else line_.clear();
        clear_kept(places_);
        clear_kept(ends_);
        clear_kept(elements_);
        clear_kept(from_left_);
        clear_kept(from_input_);
        clear_kept(counts_);
        clear_kept(incoming_);
        clear_kept(tails_);
        vertical_tail_ = nullptr;
        chains_.release();
        above_.release();
        released_ = true;
    }

private:
    template <class Output, class Iterator, class Reached>
    void run(Output& output, Iterator begin, Iterator end, Reached reached) {
        // A run over a complete result leaves the line empty; one stopped short does not. (After
        // a clear, nothing is open.)
        if (!released_) release_open_chains();
        released_ = false;
        try {
            while (begin != end) {
                reached(begin);
                x_ = begin->pt.x();
                if (!lone_point(output, begin, end)) begin = process_event(output, begin, end);
            }
        } catch (...) {
            release_open_chains();
            throw;
        }
    }

    // Forgets the open chains the formation holds (their nodes all free again) and empties the
    // line.
    void release_open_chains() noexcept {
        chains_.reset();
        line_.clear();
        ends_.clear();
        for (Element& element : elements_) element.second = nullptr;
        for (auto& side : from_left_) side.second = nullptr;
        tails_.clear();
        vertical_tail_ = nullptr;
        released_ = true;
    }

    // The memory a formation's line keeps between runs: a line of a few thousand edges.
    static constexpr size_t kKeptEdges = 4096;

    using Tail = OpenChains::Tail;
    using Element = std::pair<vertex_half_edge, Tail*>;
    using SideCount = std::pair<Point, int>;
    // An edge of the line and its tail. A handle may take another edge in the same place in the
    // line's order.
    struct LineEdge {
        mutable vertex_half_edge edge;
        mutable Tail* tail;
        const LineEdge& operator=(const LineEdge& other) const {
            edge = other.edge;
            tail = other.tail;
            return *this;
        }
    };
    struct LessLineEdge {
        LessHalfEdge less;
        [[gnu::always_inline]] bool operator()(const LineEdge& a, const LineEdge& b) const {
            return less(a.edge, b.edge);
        }
    };
    using Line = BlockLine<LineEdge>;
    using Handle = typename Line::Handle;
    static constexpr Handle kNoEdge = Line::kEnd;
    // Of every point with edges leaving it: its first in elements_, the edge above it, and the
    // handle of the single edge that ended there when a single edge leaves it.
    struct Place {
        size_t first;
        Handle above, kept;
        uint32_t anchor;
        bool taken = false;
    };

    template <class Output, class Iterator>
    Iterator process_event(Output& output, Iterator begin, Iterator end) {
        justBefore_ = true;
        vertical_tail_ = nullptr;
        SideCount vertical_count(Point(0, 0), 0);
        Iterator current = begin;
        elements_.clear();
        places_.clear();
        above_.reset(kNoEdge);
        // The first edge above the point before (the line's edges at x lie in the order of their
        // points, so a later point's edges start there or further up).
        Handle above_before = kNoEdge;
        bool searched = false;
        while (current != end && current->pt.x() == x_) {
            const Unit y = current->pt.y();
            const LineEdge key{VertexHalfEdge(Point(x_, y), Point(x_, y + 1), 0), nullptr};
            // The edges of the line through the point, from the left: those ending there, which
            // lie side by side from the lowest of them (the line's lower bound of the key), found
            // by their end points; else the line is searched for the edge above the point.
            size_t ending = 0;
            Handle line = lowest_ending_at(Point(x_, y), ending);
            if (line == kNoEdge) line = searched ? lower_bound_from(above_before, key) : line_.lower_bound(key, less_);
            searched = true;
            from_left_.clear();
            Handle through = line;
            line = edges_through(through, y);
            if (from_left_.size() != ending && ending != 0) {
                // (Edges ending at the point apart from one another: the line's order broke
                // down, and the search decides as it always did.)
                from_left_.clear();
                through = line_.lower_bound(key, less_);
                line = edges_through(through, y);
            }
            // They leave the line now (the order of the others is the same without them), but
            // for a single one, kept in case one edge leaves the point to take its handle.
            const Handle kept = through != line && line_.next(through) == line ? through : kNoEdge;
            if (kept == kNoEdge) remove(through, line);
            else line_[kept].tail = nullptr;  // (its tail goes on from the point, or ends there)
            above_before = line;
            const Point point(x_, y);
            sort_arriving(from_left_);
            // The input's edges from the point, those to its right kept.
            from_input_.clear();
            do {
                from_input_.emplace_back(current->other_pt, current->count);
                ++current;
            } while (current != end && current->pt.y() == y && current->pt.x() == x_);
            sort_leaving(from_input_, point);
            from_input_.erase(std::remove_if(from_input_.begin(), from_input_.end(),
                                             [&point](const SideCount& side) { return !(point < side.first); }),
                              from_input_.end());
            if (vertical_tail_) {
                from_left_.emplace_back(
                    std::make_pair(std::make_pair(vertical_count.first, point), -vertical_count.second),
                    vertical_tail_);
                vertical_tail_ = nullptr;
            }
            if (!from_input_.empty() && from_input_.back().first.x() == x_) from_input_.back().second *= -1;
            const size_t formed = elements_.size();
            vertical_count = process_point(output, point);
            // The edges leaving the point go in below the edge above it; a single one may take
            // the handle of the single edge that ended there.
            const size_t leaving = elements_.size() - formed;
            if (kept != kNoEdge && leaving != 1) remove(kept, line);
            if (leaving) places_.push_back(Place{formed, line, leaving == 1 ? kept : kNoEdge, above_.place(line)});
            // A hole closed at the point goes to the polygon of the edge above it.
            if (vertical_tail_ && !vertical_count.second &&
                (current == end || current->pt.x() != x_ ||
                 boolean_engine::on_above_or_below(current->pt,
                                                   half_edge(line_[line].edge.pt, line_[line].edge.other_pt)) != -1)) {
                chains_.add_hole(line_[line].tail, vertical_tail_);
                vertical_tail_ = nullptr;
            }
        }
        justBefore_ = false;
        // A single edge leaving a point takes the handle of the single edge that ended there where
        // it lies between the edges next to that handle's, as a set would place it. Otherwise the
        // edges leaving a point lie side by side below the edge above the point: the first goes
        // in there, each after it next to the one before (hints the set checks, searching where
        // one does not hold).
        for (Place& place : places_) {
            if (place.kept == kNoEdge) continue;
            const LineEdge edge{elements_[place.first].first, elements_[place.first].second};
            if (fits(place.kept, edge)) {
                line_[place.kept] = edge;
                add_end(place.kept);
                elements_[place.first].second = nullptr;
                place.taken = true;
            } else {
                remove(place.kept, line_.next(place.kept));
            }
        }
        for (Place& place : places_) place.above = above_.edge(place.anchor);
        for (size_t k = 0; k < places_.size(); ++k) {
            if (places_[k].taken) continue;
            const size_t last = k + 1 < places_.size() ? places_[k + 1].first : elements_.size();
            insert_leaving(places_[k].above, places_[k].first, last);
        }
        return current;
    }

    // The edges leaving a point (elements_ from first to last) go in below the edge above it, the
    // first next to that edge and each after it next to the one before (hints the set checks,
    // searching where one does not hold); their tails move to the line.
    void insert_leaving(Handle previous, size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            bool went_in = false;
            std::tie(previous, went_in) =
                line_.insert_unique(previous, LineEdge{elements_[i].first, elements_[i].second}, less_);
            if (went_in) add_end(previous);
            elements_[i].second = nullptr;
        }
    }

    // An event of one point where a single edge of the line ends and a single edge leaves to the
    // right, with the same count of 1 or -1 (most points of curved outlines): the
    // chain of the edge that ended goes on through the point along the edge leaving, which takes
    // the ended edge's handle where it fits there. These are the steps process_event takes at
    // such a point, without its working lists. False where the event is of another kind, with
    // nothing changed but the ends before the point dropped (as process_event drops them first).
    // The same for the other points alone on their x with two edges, each of a count of 1 or -1:
    // where both edges end there (two_arriving) or both leave to the right (two_leaving); for a
    // point alone on its x where two edges end and two leave (crossing_point); and for the points
    // of an x with several, each where one edge ends and one leaves (points_going_on).
    template <class Output, class Iterator>
    bool lone_point(Output& output, Iterator& current, Iterator end) {
        const Iterator first = current, second = std::next(current);
        if (second == end || second->pt != first->pt) return false;
        const Iterator after = std::next(second);
        if (after != end && after->pt.x() == x_)
            return after->pt == first->pt ? crossing_point(output, current, end) : points_going_on(current, end);
        const Point point = first->pt;
        // (An edge leaving upward would end at another point on this x.)
        const bool first_right = point < first->other_pt, second_right = point < second->other_pt;
        if (first_right == second_right) {
            if (!unit_count(first->count) || !unit_count(second->count)) return false;
            if (!first_right && (first->other_pt == point || second->other_pt == point)) return false;
            drop_ends_before(point);
            const bool done = first_right ? two_leaving(point, first, second) : two_arriving(output, point);
            if (done) current = after;
            return done;
        }
        const Iterator right = first_right ? first : second;
        const Iterator left = first_right ? second : first;
        if (!(left->other_pt < point)) return false;
        if (!goes_on(point, right->other_pt, right->count, true)) return false;
        current = after;
        return true;
    }

    // The chain of the one edge of the line ending at the point goes on along the edge leaving it
    // to the given point with the count, of 1 or -1, the ended edge's: the leaving edge takes the
    // ended edge's handle where it fits there; else, for a point alone on its x, it goes in by a
    // search. False where the event is of another kind (or, on an x of several points, where the
    // leaving edge does not fit), with nothing changed but the ends before the point dropped.
    [[gnu::always_inline]] bool goes_on(const Point& point, const Point& to, int count, bool alone) {
        if (!unit_count(count)) return false;
        // The one edge ending at the point: on top of the ends once those before it are dropped,
        // with no other end at the point below it.
        drop_ends_before(point);
        if (ends_.empty() || ends_.front().point != point) return false;
        for (size_t child = 1; child <= 2 && child < ends_.size(); ++child)
            if (!(point < ends_[child].point)) return false;
        const Handle ended = ends_.front().edge;
        const LineEdge& edge = line_[ended];
        if (edge.edge.count != count || !touches(edge, point)) return false;
        const Handle above = line_.next(ended);
        if (above != kNoEdge && touches(line_[above], point)) return false;
        Tail* tail = edge.tail;
        const LineEdge leaving{vertex_half_edge(point, to, count), tail};
        const bool in_place = fits(ended, leaving, above);
        if (!in_place && !alone) return false;
        vertical_tail_ = nullptr;
        chains_.push(tail, point);
        if (in_place) {
            line_[ended] = leaving;
            replace_first_end(ended);
        } else {
            std::pop_heap(ends_.begin(), ends_.end(), LaterEnd());
            ends_.pop_back();
            line_.erase(ended);
            const auto [handle, went_in] = line_.insert_unique(above, leaving, less_);
            if (went_in) add_end(handle);
        }
        return true;
    }

    // The points of an x with several, from the first, each with two edges: one arriving from the
    // left and one leaving to the right, neither vertical. Each point's chain goes on where its
    // leaving edge fits in the ended edge's place, as process_event takes such points one by one
    // (the edges of one point are apart from those of the others on the line). False at the
    // first point of another kind, with current there: those before it taken, and the rest of
    // the x left to process_event.
    template <class Iterator>
    bool points_going_on(Iterator& current, Iterator end) {
        while (current != end && current->pt.x() == x_) {
            const Iterator second = std::next(current);
            if (second == end || second->pt != current->pt) return false;
            const Iterator after = std::next(second);
            if (after != end && after->pt == current->pt) return false;
            const Iterator right = current->other_pt.x() > x_ ? current : second;
            const Iterator left = right == current ? second : current;
            if (!(right->other_pt.x() > x_ && left->other_pt.x() < x_)) return false;
            if (!goes_on(current->pt, right->other_pt, right->count, false)) return false;
            current = after;
        }
        return true;
    }

    // A point alone on its x where two edges of the line end, side by side, and two edges leave
    // to the right (where two outlines cross): the tails arriving and the edges leaving meet as
    // process_event has process_point meet them, and the edges leaving go in below the edge
    // above the point. False (nothing changed but the ends before the point dropped) where
    // other edges end or pass there, or another point shares the x.
    template <class Output, class Iterator>
    bool crossing_point(Output& output, Iterator& current, Iterator end) {
        const Point point = current->pt;
        Iterator leaving[2];
        size_t edges = 0, right = 0;
        Iterator after = current;
        for (; after != end && after->pt == point; ++after, ++edges) {
            if (edges == 4 || after->other_pt.x() == x_) return false;
            if (x_ < after->other_pt.x()) {
                if (right == 2) return false;
                leaving[right++] = after;
            }
        }
        if (edges != 4 || right != 2 || (after != end && after->pt.x() == x_)) return false;
        drop_ends_before(point);
        Handle low = kNoEdge, high = kNoEdge, above = kNoEdge;
        if (!take_two_ending(point, low, high, above)) return false;
        vertical_tail_ = nullptr;
        // The edges to the right by slope, as sort_leaving orders them among all four (a stable
        // sort: the two to the right keep their order among the others).
        from_input_.clear();
        for (const Iterator edge : leaving) from_input_.emplace_back(edge->other_pt, edge->count);
        sort_leaving(from_input_, point);
        elements_.clear();
        process_point(output, point);
        // A hole closed at the point goes to the polygon of the edge above it.
        if (vertical_tail_) chains_.add_hole(line_[above].tail, std::exchange(vertical_tail_, nullptr));
        // Two edges leaving take the handles of the two that ended where the inserts' hints
        // would put them in that place: the upper (first formed) between the edges below and
        // above the point, the lower between the edge below and the upper.
        if (elements_.size() == 2) {
            const LineEdge upper{elements_[0].first, elements_[0].second};
            const LineEdge lower{elements_[1].first, elements_[1].second};
            const Handle below = low == line_.begin() ? kNoEdge : line_.prev(low);
            if ((above == kNoEdge || less_(upper, line_[above])) && less_(lower, upper) &&
                (below == kNoEdge || (less_(line_[below], upper) && less_(line_[below], lower)))) {
                line_[high] = upper;
                line_[low] = lower;
                add_end(high);
                add_end(low);
                elements_[0].second = elements_[1].second = nullptr;
                current = after;
                return true;
            }
        }
        line_.erase(line_.erase(low));
        insert_leaving(above, 0, elements_.size());
        current = after;
        return true;
    }

    static bool unit_count(int count) { return count == 1 || count == -1; }

    // Drops the ends before the point from the heap.
    [[gnu::always_inline]] void drop_ends_before(const Point& point) {
        while (!ends_.empty() && ends_.front().point < point) {
            std::pop_heap(ends_.begin(), ends_.end(), LaterEnd());
            ends_.pop_back();
        }
    }

    // The end on top of the heap and the one below it that is at the same point, the only two
    // there: the place of that one, else 0.
    size_t second_end_at_top() const {
        const size_t size = ends_.size();
        if (size < 2) return 0;
        const Point& point = ends_.front().point;
        size_t found = 0;
        for (size_t child = 1; child <= 2 && child < size; ++child) {
            if (point < ends_[child].point) continue;
            if (found) return 0;
            found = child;
        }
        if (!found) return 0;
        for (size_t child = 2 * found + 1; child <= 2 * found + 2 && child < size; ++child)
            if (!(point < ends_[child].point)) return 0;
        return found;
    }

    // A point where two edges of the line end, side by side, and none leaves: their tails meet
    // there as process_point joins them (into a polygon, or a hole that goes to the polygon of
    // the edge above), and the two edges leave the line. False (nothing changed) where two other
    // edges end there, or another edge of the line passes through it.
    template <class Output>
    bool two_arriving(Output& output, const Point& point) {
        Handle low = kNoEdge, high = kNoEdge, above = kNoEdge;
        if (!take_two_ending(point, low, high, above)) return false;
        line_.erase(line_.erase(low));
        vertical_tail_ = nullptr;
        Tail* const one = std::exchange(from_left_[0].second, nullptr);
        Tail* const two = std::exchange(from_left_[1].second, nullptr);
        if (from_left_[0].first.second == -1 && from_left_[1].first.second == 1) {
            chains_.join_chains(point, one, two, true, output);
            return true;
        }
        if (Tail* hole = chains_.join_chains(point, one, two, false, output)) chains_.add_hole(line_[above].tail, hole);
        return true;
    }

    // The two edges of the line ending at the point, side by side, the only ends there, with the
    // edge above them (given in above) not through the point: their handles given in low and high
    // and their tails in from_left_ by the direction their edges arrive in, as sort_arriving
    // orders them; the two gone from the ends. False (nothing changed) where other edges end or
    // pass there.
    bool take_two_ending(const Point& point, Handle& low, Handle& high, Handle& above) {
        if (ends_.empty() || ends_.front().point != point) return false;
        const size_t other = second_end_at_top();
        if (!other) return false;
        low = ends_.front().edge;
        high = ends_[other].edge;
        if (line_.precedes(high, low)) std::swap(low, high);
        if (line_.next(low) != high) return false;
        above = line_.next(high);
        if (above != kNoEdge && touches(line_[above], point)) return false;
        // (The heap gives up both, the second on top once the first is gone.)
        for (int end = 0; end < 2; ++end) {
            std::pop_heap(ends_.begin(), ends_.end(), LaterEnd());
            ends_.pop_back();
        }
        from_left_.clear();
        for (const Handle handle : {low, high}) {
            const LineEdge& edge = line_[handle];
            from_left_.emplace_back(std::make_pair(std::make_pair(edge.edge.pt, edge.edge.other_pt), edge.edge.count),
                                    edge.tail);
        }
        sort_arriving(from_left_);
        return true;
    }

    // A point where two edges leave to the right and none of the line ends or passes: the two
    // start a chain of the point (a polygon's where the lower has a count of 1 and the upper of
    // -1, else a hole's) and go in below the edge above the point, as process_point and
    // process_event start and place them. False (nothing changed) where an edge of the line
    // ends at the point or passes through it.
    template <class Iterator>
    bool two_leaving(const Point& point, Iterator first, Iterator second) {
        if (!ends_.empty() && ends_.front().point == point) return false;
        justBefore_ = true;
        const LineEdge key{VertexHalfEdge(point, Point(point.x(), point.y() + 1), 0), nullptr};
        const Handle above = line_.lower_bound(key, less_);
        justBefore_ = false;
        if (above != kNoEdge && touches(line_[above], point)) return false;
        vertical_tail_ = nullptr;
        // The edges by slope, as sort_leaving orders them.
        if (boolean_engine::less_slope(point.x(), point.y(), second->other_pt, first->other_pt))
            std::swap(first, second);
        const bool solid = first->count == 1 && second->count == -1;
        const std::pair<Tail*, Tail*> pair = chains_.pair(point, solid, nullptr);
        // (The upper edge goes in first, next to the edge above the point.)
        const auto [upper, upper_in] = line_.insert_unique(
            above, LineEdge{vertex_half_edge(point, second->other_pt, second->count), pair.first}, less_);
        if (upper_in) add_end(upper);
        const auto [lower, lower_in] = line_.insert_unique(
            upper, LineEdge{vertex_half_edge(point, first->other_pt, first->count), pair.second}, less_);
        if (lower_in) add_end(lower);
        return true;
    }

    // Whether the edge of the line starts or ends at the point.
    static bool touches(const LineEdge& edge, const Point& point) {
        return edge.edge.pt == point || edge.edge.other_pt == point;
    }

    // Appends the edges of the line through the point (x_, y) from the given one up to
    // from_left_ with their tails: the edge after them.
    Handle edges_through(Handle line, Unit y) {
        while (line != kNoEdge) {
            const LineEdge& edge = line_[line];
            if (!((edge.edge.pt.x() == x_ && edge.edge.pt.y() == y) ||
                  (edge.edge.other_pt.x() == x_ && edge.edge.other_pt.y() == y)))
                break;
            from_left_.emplace_back(std::make_pair(std::make_pair(edge.edge.pt, edge.edge.other_pt), edge.edge.count),
                                    edge.tail);
            line = line_.next(line);
        }
        return line;
    }

    // The edge that went in at the handle leaves the line at its end point.
    void add_end(Handle edge) {
        ends_.push_back(LineEnd{line_[edge].edge.other_pt, edge});
        std::push_heap(ends_.begin(), ends_.end(), LaterEnd());
    }

    // The edge that went in at the handle takes the place of the first end (which has been
    // reached) in the heap, sifted down to where its end point goes. (Ends at one point may
    // stand in the heap in any order: those of the point are all taken together.)
    void replace_first_end(Handle edge) {
        const LineEnd end{line_[edge].edge.other_pt, edge};
        const size_t size = ends_.size();
        size_t place = 0;
        for (size_t child = 1; child < size; child = 2 * place + 1) {
            if (child + 1 < size && ends_[child + 1].point < ends_[child].point) ++child;
            if (!(ends_[child].point < end.point)) break;
            ends_[place] = ends_[child];
            place = child;
        }
        ends_[place] = end;
    }

    // The lowest edge of the line ending at the point, and their number (none: kNoEdge). The
    // points come in order, and every edge of the line ends at a point of the half edges (where
    // its other half starts): the ends before the point are gone from the line.
    Handle lowest_ending_at(const Point& point, size_t& count) {
        Handle lowest = kNoEdge;
        count = 0;
        while (!ends_.empty() && !(point < ends_.front().point)) {
            const LineEnd end = ends_.front();
            std::pop_heap(ends_.begin(), ends_.end(), LaterEnd());
            ends_.pop_back();
            if (end.point != point) continue;
            ++count;
            if (lowest == kNoEdge || line_.precedes(end.edge, lowest)) lowest = end.edge;
        }
        return lowest;
    }

    // The edges leaving a point by slope, as the library's sort_vertex_arbitrary_count sorts
    // them (the same sort with the same answers; two edges, as most points have, by one test).
    static void sort_leaving(vertex_arbitrary_count& leaving, const Point& point) {
        auto less = [&point](const SideCount& a, const SideCount& b) {
            return boolean_engine::less_slope(point.x(), point.y(), a.first, b.first);
        };
        sort_two_by_one_test(leaving, less);
    }

    // The edges arriving at a point by slope, as the library sorts them (two, as most points
    // have, by one test).
    template <class Arriving>
    static void sort_arriving(Arriving& arriving) {
        auto less = [](const auto& a, const auto& b) {
            const half_edge& one = a.first.first;
            const half_edge& two = b.first.first;
            return less_direction(one.first.x() - one.second.x(), one.first.y() - one.second.y(),
                                  two.first.x() - two.second.x(), two.first.y() - two.second.y());
        };
        sort_two_by_one_test(arriving, less);
    }

    // Sorts the items as the library's sort does, two of them by one test.
    template <class Items, class Less>
    static void sort_two_by_one_test(Items& items, Less less) {
        if (items.size() == 2) {
            if (less(items[1], items[0])) std::swap(items[0], items[1]);
            return;
        }
        boost::polygon::polygon_sort(items.begin(), items.end(), less);
    }

    // Takes the edges from first to last off the line; a place kept for a point before at one of
    // them moves to the edge after them.
    void remove(Handle first, Handle last) {
        for (; first != last; first = line_.erase(first)) above_.leaving(first);
        above_.moved_to(last);
    }

    // The edge lies between the neighbours of the handle's edge on the line: a sorted insert
    // would put it in that edge's place.
    bool fits(Handle place, const LineEdge& edge) const { return fits(place, edge, line_.next(place)); }
    // The same, given the edge after the handle's.
    bool fits(Handle place, const LineEdge& edge, Handle next) const {
        if (place != line_.begin() && !less_(line_[line_.prev(place)], edge)) return false;
        return next == kNoEdge || less_(edge, line_[next]);
    }

    // The line's lower bound of the key, looked for first in the few edges from the given one
    // when the edge before it is less than the key (the order holds, so the first edge there not
    // less than the key is the lower bound), else searched for.
    Handle lower_bound_from(Handle it, const LineEdge& key) const {
        constexpr int kSteps = 4;
        if (it == line_.begin() || less_(line_[line_.prev(it)], key))
            for (int step = 0; step < kSteps; ++step, it = line_.next(it))
                if (it == kNoEdge || !less_(line_[it], key)) return it;
        return line_.lower_bound(key, less_);
    }

    // The library's step at one point: the tails arriving from the left (from_left_) and the
    // edges leaving to the right (from_input_) are joined, continued or started. The tail leaving
    // upward is left in vertical_tail_, and its count returned. (A run cut short by an exception
    // leaves its tails in the pools of chains_, all freed when the next run starts.)
    template <class Output>
    SideCount process_point(Output& output, const Point& point) {
        counts_.clear();
        tails_.clear();
        incoming_.clear();
        for (const auto& side : from_left_) {
            counts_.push_back(side.first.second);
            tails_.push_back(side.second);
        }
        for (auto& side : from_left_) side.second = nullptr;
        for (const SideCount& side : from_input_) incoming_.push_back(side.first < point ? 0 : side.second);
        const size_t room = elements_.size() + from_input_.size();
        if (elements_.capacity() < room) elements_.reserve(std::max(room, 2 * elements_.capacity()));
        std::vector<int>& counts = counts_;
        std::vector<int>& incoming = incoming_;
        std::vector<Tail*>& tails = tails_;
        Tail*& tail_out = vertical_tail_;
        SideCount count_out(Point(0, 0), 0);
        const int i_size = static_cast<int>(incoming.size()), c_size = static_cast<int>(counts.size());
        bool vertical_tail_from_below = c_size && is_vertical(from_left_.back().first.first);
        // The edge to the right ends on a vertical edge above the point: its tail leaves by it.
        auto leaves_upward = [&](int j) { return j == i_size - 1 && from_input_[j].first.x() == point.x(); };
        auto add = [&](int j, int count, Tail* tail) {
            elements_.emplace_back(vertex_half_edge(point, from_input_[j].first, count), tail);
        };

        // Closing solid corners from the left.
        for (int i = 0; i < c_size - 1; ++i) {
            if (counts[i] != -1) continue;
            for (int j = i + 1; j < c_size; ++j) {
                if (!counts[j]) continue;
                if (counts[j] == 1) {
                    chains_.join_chains(point, tails[i], tails[j], true, output);
                    counts[i] = counts[j] = 0;
                    tails[i] = tails[j] = nullptr;
                }
                break;
            }
        }
        // Opening solid corners to the right.
        for (int i = 0; i < i_size - 1; ++i) {
            if (incoming[i] != 1) continue;
            for (int j = i + 1; j < i_size; ++j) {
                if (!incoming[j]) continue;
                if (incoming[j] == -1) {
                    const std::pair<Tail*, Tail*> pair = chains_.pair(point, true, nullptr);
                    if (leaves_upward(j)) {
                        tail_out = pair.first;
                        count_out = SideCount(point, 1);
                    } else {
                        add(j, -1, pair.first);
                    }
                    add(i, 1, pair.second);
                    incoming[i] = incoming[j] = 0;
                }
                break;
            }
        }
        // The outermost tail from the left (the lowest for a count of 1, then the highest for
        // -1) continues along the outermost edge to the right on the other side, when their
        // counts agree.
        for (const int sign : {1, -1}) {
            int i = sign > 0 ? 0 : c_size - 1;
            while (i >= 0 && i < c_size && !counts[i]) i += sign;
            if (i < 0 || i >= c_size || counts[i] != sign) continue;
            int j = sign > 0 ? i_size - 1 : 0;
            while (j >= 0 && j < i_size && !incoming[j]) j -= sign;
            if (j < 0 || j >= i_size || incoming[j] != sign) continue;
            chains_.push(tails[i], point);
            if (leaves_upward(j)) {
                tail_out = tails[i];
                count_out = SideCount(point, -sign);
            } else {
                add(j, incoming[j], tails[i]);
            }
            tails[i] = nullptr;
            counts[i] = incoming[j] = 0;
        }
        // Two tails from the left that remain meet.
        for (int i = 0; i < c_size - 1; ++i) {
            if (!counts[i]) continue;
            for (int j = i + 1; j < c_size; ++j) {
                if (!counts[j]) continue;
                tail_out = chains_.join_chains(point, tails[i], tails[j], false, output);
                if (tail_out) count_out.first = point;
                tails[i] = tails[j] = nullptr;
                counts[i] = counts[j] = 0;
                break;
            }
            break;
        }
        // Two edges to the right that remain start a pair of tails (a hole's, taking the
        // vertical tail from below).
        for (int i = 0; i < i_size - 1; ++i) {
            if (!incoming[i]) continue;
            for (int j = i + 1; j < i_size; ++j) {
                if (!incoming[j]) continue;
                // (The hole stays in tails_ until the pair holding it is made.)
                Tail* hole = nullptr;
                if (vertical_tail_from_below) {
                    hole = tails[c_size - 1];
                    vertical_tail_from_below = false;
                }
                const std::pair<Tail*, Tail*> pair = chains_.pair(point, false, hole);
                if (hole) tails[c_size - 1] = nullptr;
                if (leaves_upward(j)) {
                    tail_out = pair.first;
                    count_out = SideCount(point, -1);
                } else {
                    add(j, incoming[j], pair.first);
                }
                add(i, incoming[i], pair.second);
                incoming[i] = incoming[j] = 0;
                break;
            }
            break;
        }
        if (vertical_tail_from_below && tails.back()) {
            chains_.push(tails.back(), point);
            tail_out = std::exchange(tails.back(), nullptr);
            count_out = SideCount(point, counts.back());
        }
        return count_out;
    }

    LessLineEdge less_;
    Line line_;
    // The edges of the line by their end points (a heap, the least point on top): there they
    // leave it, side by side, without a search of the line.
    struct LineEnd {
        Point point;
        Handle edge;
    };
    struct LaterEnd {
        bool operator()(const LineEnd& a, const LineEnd& b) const { return b.point < a.point; }
    };
    std::vector<LineEnd> ends_;
    // Working lists of the current event and point.
    std::vector<Place> places_;
    // The edges above the places' points while edges leave.
    EdgePlaces<Handle> above_;
    std::vector<Element> elements_;
    // The edges arriving at the point from the left, with their counts and tails.
    std::vector<std::pair<std::pair<half_edge, int>, Tail*>> from_left_;
    vertex_arbitrary_count from_input_;
    std::vector<int> counts_, incoming_;
    std::vector<Tail*> tails_;
    // The tail going up from the current point to the next.
    Tail* vertical_tail_ = nullptr;
    // The open chains and their nodes.
    OpenChains chains_;
    // No chain is open and the line is empty (the formation is new, cleared, or released).
    bool released_ = true;
};

}  // namespace rindle::boolean_engine
