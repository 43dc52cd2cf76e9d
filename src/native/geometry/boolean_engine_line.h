#pragma once
// The line of the general boolean engine's count scanline: its edges in order, as handles in
// small sorted blocks. A handle names an edge for as long as it is in the line (edges that leave
// give their handles back, the last given back taken first); the blocks keep where each handle
// stands, so that stepping to the edge above or below, and a search, read a few arrays in place
// of the nodes of a search tree. An edge going in or leaving moves only the handles after it in
// its block (a block splits when full, and a block left nearly empty joins a neighbour), and
// the list of blocks changes only when a block splits, joins or empties: the cost of an edge
// stays that of a search tree's on lines of thousands of edges.
// Insertion and search follow std::set's: the same edge goes in at the same place, an edge
// equal to one of the line's stays out, and a hint is taken under the same tests.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace rindle::boolean_engine {

template <class T>
class BlockLine {
public:
    using Handle = uint32_t;
    // The place past the last edge (and the handle of no edge).
    static constexpr Handle kEnd = std::numeric_limits<Handle>::max();

    size_t size() const { return size_; }
    T& operator[](Handle handle) { return values_[handle]; }
    const T& operator[](Handle handle) const { return values_[handle]; }

    Handle begin() const { return order_.empty() ? kEnd : blocks_[order_.front()].items[0]; }
    Handle end() const { return kEnd; }
    [[gnu::always_inline]] Handle next(Handle handle) const {
        const Where where = where_[handle];
        const Block& block = blocks_[where.block];
        if (where.index + 1 < block.count) return block.items[where.index + 1];
        const size_t rank = block.rank + size_t(1);
        return rank < order_.size() ? blocks_[order_[rank]].items[0] : kEnd;
    }
    // The edge before the handle's (before the end: the last); never asked of the first.
    [[gnu::always_inline]] Handle prev(Handle handle) const {
        if (handle == kEnd) return last_of(blocks_[order_.back()]);
        const Where where = where_[handle];
        const Block& block = blocks_[where.block];
        if (where.index > 0) return block.items[where.index - 1];
        return last_of(blocks_[order_[block.rank - 1]]);
    }

    // Whether the first handle's edge stands before the second's in the line (both in it).
    bool precedes(Handle a, Handle b) const {
        const Where where_a = where_[a], where_b = where_[b];
        if (where_a.block == where_b.block) return where_a.index < where_b.index;
        return blocks_[where_a.block].rank < blocks_[where_b.block].rank;
    }

    // The first edge not less than the key (the end when there is none).
    template <class Key, class Less>
    Handle lower_bound(const Key& key, const Less& less) const {
        return partition_point([&](Handle handle) { return less(values_[handle], key); });
    }
    // The first edge the key is less than.
    template <class Key, class Less>
    Handle upper_bound(const Key& key, const Less& less) const {
        return partition_point([&](Handle handle) { return !less(key, values_[handle]); });
    }

    // Puts the value into the line where std::set's insert puts it, unless an equal edge is
    // there: the value's handle and true, else that edge's handle and false.
    template <class Less>
    std::pair<Handle, bool> insert_unique(const T& value, const Less& less) {
        const Handle place = upper_bound(value, less);
        if (place != begin()) {
            const Handle before = prev(place);
            if (!less(values_[before], value)) return {before, false};
        }
        return {insert(place, value), true};
    }
    // The same with a hint, as std::set's insert with a hint: the value goes in next to the
    // hint where the hint's neighbours allow, else as without one.
    template <class Less>
    std::pair<Handle, bool> insert_unique(Handle hint, const T& value, const Less& less) {
        if (hint == kEnd) {
            if (size_ > 0 && less(values_[prev(kEnd)], value)) return {insert(kEnd, value), true};
            return insert_unique(value, less);
        }
        if (less(value, values_[hint])) {
            if (hint == begin() || less(values_[prev(hint)], value)) return {insert(hint, value), true};
            return insert_unique(value, less);
        }
        if (less(values_[hint], value)) {
            const Handle after = next(hint);
            if (after == kEnd || less(value, values_[after])) return {insert(after, value), true};
            return insert_unique(value, less);
        }
        return {hint, false};
    }

    // The same where the edge at `lower`, in the line, is known to be less than the value: where
    // it stands right before the hint, the hint's test of that edge is taken as passed. With
    // `lower` kEnd (no such edge known), as insert_unique with the hint.
    template <class Less>
    std::pair<Handle, bool> insert_unique_after(Handle lower, Handle hint, const T& value, const Less& less) {
        if (lower != kEnd && next(lower) == hint && (hint == kEnd || less(value, values_[hint])))
            return {insert(hint, value), true};
        return insert_unique(hint, value, less);
    }

    // Puts the value in before the handle's edge (before the end: last); its handle.
    Handle insert(Handle before, const T& value) {
        const Handle handle = take_handle(value);
        if (order_.empty()) {
            const uint32_t block = take_block();
            blocks_[block].rank = 0;
            order_.push_back(block);
        }
        uint32_t block, index;
        if (before == kEnd) {
            block = order_.back();
            index = blocks_[block].count;
        } else {
            block = where_[before].block;
            index = where_[before].index;
        }
        const uint32_t count = blocks_[block].count;
        if (count >= fill_limit()) {
            // The upper half moves to a new block after this one.
            const uint32_t upper = take_block();
            const uint32_t rank = blocks_[block].rank + 1;
            const uint32_t half = count / 2;
            order_.insert(order_.begin() + rank, upper);
            blocks_changed();
            renumber(rank);
            move_items(block, half, count, upper, 0);
            blocks_[upper].count = count - half;
            blocks_[block].count = half;
            if (index > half) {
                block = upper;
                index -= half;
            }
        }
        Block& target = blocks_[block];
        for (uint32_t i = target.count; i > index; --i) {
            target.items[i] = target.items[i - 1];
            where_[target.items[i]].index = i;
        }
        target.items[index] = handle;
        where_[handle] = Where{block, index};
        ++target.count;
        ++size_;
        return handle;
    }

    // The two edges (both in the line) trade places, and so handles: each handle names the
    // other's place from now on.
    void swap_places(Handle a, Handle b) {
        const Where where_a = where_[a], where_b = where_[b];
        blocks_[where_a.block].items[where_a.index] = b;
        blocks_[where_b.block].items[where_b.index] = a;
        where_[a] = where_b;
        where_[b] = where_a;
    }

    // Takes the handle's edge out of the line; the handle of the edge after it.
    Handle erase(Handle handle) {
        const Handle after = next(handle);
        const Where where = where_[handle];
        Block& block = blocks_[where.block];
        for (uint32_t i = where.index; i + 1 < block.count; ++i) {
            block.items[i] = block.items[i + 1];
            where_[block.items[i]].index = i;
        }
        --block.count;
        --size_;
        free_handles_.push_back(handle);
        if (block.count == 0) {
            remove_block(where.block);
        } else if (const uint32_t limit = fill_limit(); block.count < limit / 4) {
            // A block nearly empty joins a neighbour that has room for it.
            const size_t rank = block.rank;
            if (rank + 1 < order_.size() && block.count + blocks_[order_[rank + 1]].count <= limit)
                join(order_[rank], order_[rank + 1]);
            else if (rank > 0 && block.count + blocks_[order_[rank - 1]].count <= limit)
                join(order_[rank - 1], order_[rank]);
        }
        return after;
    }

    // The most edges the line's memory has held.
    size_t capacity() const { return values_.capacity(); }
    // Empties the line and gives back its memory.
    void release() {
        clear();
        std::vector<T>().swap(values_);
        std::vector<Where>().swap(where_);
        std::vector<Handle>().swap(free_handles_);
        std::vector<Block>().swap(blocks_);
        std::vector<uint32_t>().swap(free_blocks_);
        std::vector<uint32_t>().swap(order_);
    }

    // Empties the line (its memory kept for the next run).
    void clear() {
        values_.clear();
        where_.clear();
        free_handles_.clear();
        blocks_.clear();
        free_blocks_.clear();
        order_.clear();
        blocks_changed();
        size_ = 0;
    }

private:
    // The most handles a block holds (with its count and rank, 256 bytes: a block is found by a
    // shift).
    static constexpr uint32_t kBlock = 62;
    // A line of few blocks fills them up to kSmallBlock edges only: an edge going in or leaving
    // moves fewer handles (and rewrites fewer places), while the list of blocks, renumbered when
    // a block splits or joins, stays short. Past kFewBlocks blocks they fill up to kBlock, so
    // that a line of many thousands of edges keeps few blocks. (Blocks filled while the line was
    // long split as they take edges in once it is short again.)
    static constexpr uint32_t kSmallBlock = 16;
    static constexpr size_t kFewBlocks = 128;
    uint32_t fill_limit() const { return fill_limit_; }
    // Sets the fill limit after the list of blocks changed in size.
    void blocks_changed() { fill_limit_ = order_.size() < kFewBlocks ? kSmallBlock : kBlock; }
    struct Block {
        // (The handles are left unset: only the first `count` are read.)
        Block() {}
        Handle items[kBlock];
        uint32_t count = 0;
        // The block's place in order_.
        uint32_t rank = 0;
    };
    static_assert(sizeof(Block) == 256);
    struct Where {
        uint32_t block, index;
    };

    static Handle last_of(const Block& block) { return block.items[block.count - 1]; }

    // The first edge for which `before` is false; `before` holds for a first part of the line.
    template <class Before>
    Handle partition_point(const Before& before) const {
        size_t low = 0, high = order_.size();
        while (low < high) {
            const size_t middle = low + (high - low) / 2;
            if (before(last_of(blocks_[order_[middle]]))) low = middle + 1;
            else high = middle;
        }
        if (low == order_.size()) return kEnd;
        const Block& block = blocks_[order_[low]];
        uint32_t first = 0, last = block.count - 1;
        while (first < last) {
            const uint32_t middle = first + (last - first) / 2;
            if (before(block.items[middle])) first = middle + 1;
            else last = middle;
        }
        return block.items[first];
    }

    Handle take_handle(const T& value) {
        if (!free_handles_.empty()) {
            const Handle handle = free_handles_.back();
            free_handles_.pop_back();
            values_[handle] = value;
            return handle;
        }
        if (values_.size() >= kEnd) throw std::length_error("Too many edges for one boolean run.");
        values_.push_back(value);
        where_.push_back(Where{0, 0});
        return static_cast<Handle>(values_.size() - 1);
    }
    uint32_t take_block() {
        if (!free_blocks_.empty()) {
            const uint32_t block = free_blocks_.back();
            free_blocks_.pop_back();
            blocks_[block].count = 0;
            return block;
        }
        blocks_.emplace_back();
        return static_cast<uint32_t>(blocks_.size() - 1);
    }
    // The blocks from the rank on take their places in order_.
    void renumber(size_t rank) {
        for (; rank < order_.size(); ++rank) blocks_[order_[rank]].rank = static_cast<uint32_t>(rank);
    }
    void move_items(uint32_t from, uint32_t first, uint32_t last, uint32_t to, uint32_t at) {
        for (uint32_t i = first; i < last; ++i, ++at) {
            const Handle handle = blocks_[from].items[i];
            blocks_[to].items[at] = handle;
            where_[handle] = Where{to, at};
        }
    }
    void remove_block(uint32_t block) {
        const size_t rank = blocks_[block].rank;
        order_.erase(order_.begin() + rank);
        blocks_changed();
        renumber(rank);
        free_blocks_.push_back(block);
    }
    // The right block's handles go to the end of the left one, its neighbour.
    void join(uint32_t left, uint32_t right) {
        move_items(right, 0, blocks_[right].count, left, blocks_[left].count);
        blocks_[left].count += blocks_[right].count;
        blocks_[right].count = 0;
        remove_block(right);
    }

    std::vector<T> values_;
    std::vector<Where> where_;
    std::vector<Handle> free_handles_;
    std::vector<Block> blocks_;
    std::vector<uint32_t> free_blocks_;
    std::vector<uint32_t> order_;
    size_t size_ = 0;
    uint32_t fill_limit_ = kSmallBlock;
};

}  // namespace rindle::boolean_engine
