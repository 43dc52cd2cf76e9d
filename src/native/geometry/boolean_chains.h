#pragma once
// The open chains of polygon formation: the library's active tails (the two ends of a chain of
// points, the holes waiting for the polygon that will hold them) with the same joins, the same
// points in the same order and the same holes, their points, chains, tails and hole entries
// taken from pools that a formation keeps from run to run instead of one heap block each. A
// polygon closed gives its nodes back at once; a run starting anew (after one cut short) frees
// every node in one step.
#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "geometry/boolean_engine.h"

namespace rindle::boolean_engine {

// Nodes of one type (with a `next` link, which the free list uses) handed out from blocks kept
// for the next run.
template <class T>
class ChainPool {
public:
    T* take() {
        if (free_) return std::exchange(free_, free_->next);
        if (next_ != limit_) return next_++;
        return take_from_next_block();
    }
    void give(T* node) {
        node->next = free_;
        free_ = node;
    }
    // Gives back the linked nodes from first to last.
    void give(T* first, T* last) {
        last->next = free_;
        free_ = first;
    }
    // Every node free again, handed out anew from the first block (where there is one).
    void reset() {
        free_ = nullptr;
        block_ = 0;
        next_ = limit_ = nullptr;
        if (blocks_.empty()) return;
        block_ = 1;
        next_ = blocks_[0].get();
        limit_ = next_ + kBlock;
    }
    // Every node free, and the blocks beyond the first few given back.
    void release(size_t kept) {
        if (blocks_.size() > kept) blocks_.resize(kept);
        reset();
    }

private:
    static constexpr size_t kBlock = 256;

    // The first node of the next block (the block used up, or none yet taken).
    [[gnu::noinline]] T* take_from_next_block() {
        if (block_ == blocks_.size()) blocks_.push_back(std::make_unique<T[]>(kBlock));
        T* const nodes = blocks_[block_++].get();
        next_ = nodes + 1;
        limit_ = nodes + kBlock;
        return nodes;
    }

    std::vector<std::unique_ptr<T[]>> blocks_;
    // The blocks in use; the nodes of the last of them not taken yet run from next_ to limit_.
    size_t block_ = 0;
    T* next_ = nullptr;
    T* limit_ = nullptr;
    T* free_ = nullptr;
};

class OpenChains {
public:
    struct Tail;
    struct ChainPoint {
        Point point;
        ChainPoint* next;
    };
    // The points of a chain in order, shared by its two ends.
    struct Chain {
        ChainPoint* first;
        ChainPoint* last;
        Chain* next;
        bool single() const { return first == last; }
    };
    struct HoleLink {
        Tail* hole;
        HoleLink* next;
    };
    // An end of a chain: at the chain's head (its points are added in front) or at its back.
    struct Tail {
        Chain* chain;
        Tail* other;
        HoleLink* holes;
        HoleLink* last_hole;
        Tail* next;
        bool head;
    };

    // The points of a chain, front to back.
    class PointIterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Point;
        using difference_type = std::ptrdiff_t;
        using pointer = const Point*;
        using reference = const Point&;
        PointIterator() = default;
        explicit PointIterator(const ChainPoint* node) : node_(node) {}
        reference operator*() const { return node_->point; }
        pointer operator->() const { return &node_->point; }
        PointIterator& operator++() {
            node_ = node_->next;
            return *this;
        }
        PointIterator operator++(int) {
            PointIterator before = *this;
            node_ = node_->next;
            return before;
        }
        bool operator==(const PointIterator& other) const { return node_ == other.node_; }
        bool operator!=(const PointIterator& other) const { return node_ != other.node_; }

    private:
        const ChainPoint* node_ = nullptr;
    };
    // A closed hole as its polygon delivers it.
    struct HoleView {
        const Tail* tail;
        PointIterator begin() const { return PointIterator(tail->chain->first); }
        PointIterator end() const { return PointIterator(); }
    };
    class HoleIterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = HoleView;
        using difference_type = std::ptrdiff_t;
        using pointer = const HoleView*;
        using reference = const HoleView&;
        HoleIterator() = default;
        explicit HoleIterator(const HoleLink* link) : link_(link) {}
        reference operator*() const {
            view_.tail = link_->hole;
            return view_;
        }
        HoleIterator& operator++() {
            link_ = link_->next;
            return *this;
        }
        bool operator==(const HoleIterator& other) const { return link_ == other.link_; }
        bool operator!=(const HoleIterator& other) const { return link_ != other.link_; }

    private:
        const HoleLink* link_ = nullptr;
        mutable HoleView view_{nullptr};
    };

    // Every chain of the run forgotten, its nodes free.
    void reset() {
        points_.reset();
        chains_.reset();
        tails_.reset();
        holes_.reset();
    }
    // The same, giving back the memory of a large run.
    void release() {
        points_.release(kKeptBlocks);
        chains_.release(kKeptBlocks);
        tails_.release(kKeptBlocks);
        holes_.release(kKeptBlocks);
    }

    // A chain of one point with its two ends: the first at the head when solid, the second
    // holding the given hole.
    std::pair<Tail*, Tail*> pair(const Point& point, bool solid, Tail* hole) {
        Chain* chain = chains_.take();
        ChainPoint* node = points_.take();
        *node = ChainPoint{point, nullptr};
        *chain = Chain{node, node, nullptr};
        Tail* first = tails_.take();
        Tail* second = tails_.take();
        *first = Tail{chain, second, nullptr, nullptr, nullptr, solid};
        *second = Tail{chain, first, nullptr, nullptr, nullptr, !solid};
        if (hole) add_hole(second, hole);
        return {first, second};
    }

    // Adds the point at the tail's end of its chain, unless that end already holds it (a chain
    // of one point takes it anyway).
    void push(Tail* tail, const Point& point) {
        Chain* chain = tail->chain;
        if (tail->head) {
            if (!chain->first || chain->single() || chain->first->point != point) {
                ChainPoint* node = points_.take();
                *node = ChainPoint{point, chain->first};
                chain->first = node;
                if (!chain->last) chain->last = node;
            }
            return;
        }
        if (!chain->last || chain->single() || chain->last->point != point) {
            ChainPoint* node = points_.take();
            *node = ChainPoint{point, nullptr};
            if (chain->last) chain->last->next = node;
            else chain->first = node;
            chain->last = node;
        }
    }

    // The hole goes to the tail, with the holes its two ends held.
    void add_hole(Tail* tail, Tail* hole) {
        HoleLink* link = holes_.take();
        *link = HoleLink{hole, nullptr};
        append_holes(tail, link, link);
        take_holes(tail, hole);
        take_holes(tail, hole->other);
    }

    // Joins the chains ending at the two tails at the point. A chain closing on itself makes a
    // polygon (solid: appended to output with its holes, and its nodes given back) or a hole
    // (returned, as one of its tails).
    template <class Output>
    Tail* join_chains(const Point& point, Tail* a, Tail* b, bool solid, Output& output) {
        if (a->other == b) {
            push(a, point);
            push(b, point);
            if (!solid) return a;
            take_holes(a, a->other);
            output.push_back(typename Output::value_type());
            output.back().set(PointIterator(a->chain->first), PointIterator());
            output.back().set_holes(HoleIterator(a->holes), HoleIterator());
            destroy(a->other);
            destroy(a);
            return nullptr;
        }
        push(a, point);
        join(a, b);
        destroy(a);
        destroy(b);
        return nullptr;
    }

    Tail* other(const Tail* tail) const { return tail->other; }

private:
    static constexpr size_t kKeptBlocks = 4;

    void append_holes(Tail* tail, HoleLink* first, HoleLink* last) {
        if (tail->last_hole) tail->last_hole->next = first;
        else tail->holes = first;
        tail->last_hole = last;
    }
    // The holes of `from` move to the end of those of `to`.
    void take_holes(Tail* to, Tail* from) {
        if (!from->holes) return;
        append_holes(to, from->holes, from->last_hole);
        from->holes = from->last_hole = nullptr;
    }

    // The chain of tail b goes on from the end of the chain of tail a (or the other way round
    // when a is a head), a point they share kept once; the far ends of the two chains become the
    // ends of the joined one, holding the holes of all four. Tails that cannot be joined (the
    // two ends of one chain, two heads or two backs) are left as they are.
    void join(Tail* a, Tail* b) {
        if (b == a->other || b->head == a->head || !a->chain) return;
        if (!a->other->head) {
            take_holes(a->other, b);
            take_holes(a->other, a);
        } else {
            take_holes(b->other, a);
            take_holes(b->other, b);
        }
        Chain* front = a->chain;
        Chain* back = b->chain;
        if (a->head) std::swap(front, back);
        ChainPoint* rest = back->first;
        if (front->last->point == rest->point) {
            ChainPoint* repeated = rest;
            rest = rest->next;
            points_.give(repeated);
        }
        if (rest) {
            front->last->next = rest;
            front->last = back->last;
        }
        chains_.give(back);
        a->other->chain = front;
        b->other->chain = front;
        a->other->other = b->other;
        b->other->other = a->other;
        a->chain = nullptr;
        b->chain = nullptr;
        b->other = nullptr;
        a->other = nullptr;
    }

    void free_chain(Chain* chain) {
        if (chain->first) points_.give(chain->first, chain->last);
        chains_.give(chain);
    }

    // Gives back the tail, the chain it shares with its other end (which stays, without a
    // chain), and its holes with both their ends and chains.
    void destroy(Tail* tail) {
        if (tail->other) {
            if (tail->chain) free_chain(tail->chain);
            tail->chain = nullptr;
            tail->other->other = nullptr;
            tail->other->chain = nullptr;
            tail->other = nullptr;
        }
        for (HoleLink* link = tail->holes; link;) {
            HoleLink* next = link->next;
            if (Tail* hole = link->hole) {
                if (hole->other) destroy(hole->other);
                destroy(hole);
            }
            holes_.give(link);
            link = next;
        }
        tail->holes = tail->last_hole = nullptr;
        tails_.give(tail);
    }

    ChainPool<ChainPoint> points_;
    ChainPool<Chain> chains_;
    ChainPool<Tail> tails_;
    ChainPool<HoleLink> holes_;
};

}  // namespace rindle::boolean_engine
