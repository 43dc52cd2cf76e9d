#pragma once
// The shapes of compact mode waiting for their prototype lookups. In a table of many prototypes a
// lookup reads a slot, then the prototype the slot names, then that prototype's ring and outline,
// each far from the last and each waiting for the one before; a shape waits here while the next
// few come, and each of its reads is asked for while they do, so that it finds them at hand.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/vector.h"
#include "layout/import_shapes.h"
#include "layout/lazy_entries.h"

namespace rindle::layout {

struct PendingShape {
    uint64_t cell = 0;
    ShapePrototype shape;
    Vector2i origin{};
    bool surveyed = false;
    OutlineSurvey survey;
    // Whether the shape equals the one queued right before it, in the same cell: its prototype is
    // that one's, and it is not hashed.
    bool follows = false;
    uint64_t hash = 0;
    // The prototype the first slot of the hash named when asked ahead (~0 for none).
    uint64_t candidate = ~uint64_t(0);
    // The storage of a ring that this entry's shape gave back, for a later shape.
    std::vector<Vector2i> spare;
};

// First in, first out, at most kDepth shapes; an entry's storage is reused by the shape queued
// after it was taken out.
class PendingShapes {
public:
    static constexpr size_t kDepth = 8;

    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == kDepth; }
    // The k-th entry from the oldest.
    PendingShape& at(size_t k) { return entries_[(first_ + k) % kDepth]; }
    const PendingShape& at(size_t k) const { return *entries_.find((first_ + k) % kDepth); }
    PendingShape& oldest() { return at(0); }
    const PendingShape& newest() const { return at(count_ - 1); }
    // The entry after the newest (the queue is not full), which becomes the newest.
    PendingShape& push() {
        ++count_;
        return at(count_ - 1);
    }
    void pop() {
        first_ = (first_ + 1) % kDepth;
        --count_;
    }

private:
    // Made when the first shape waits (a load that compacts nothing never makes them).
    LazyEntries<PendingShape, kDepth> entries_;
    size_t first_ = 0;
    size_t count_ = 0;
};

}  // namespace rindle::layout
