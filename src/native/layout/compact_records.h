#pragma once
// The fixed-size records of compaction's temporary files (native byte order, no header) and the
// orders they are sorted in.
#include <cstdint>
#include <vector>

namespace rindle::layout {

struct OriginRecord {
    int64_t x;
    int64_t y;
};

struct RowRun {
    int64_t along_start;
    int64_t across;
    int64_t step;
    uint64_t count;
};

// One recorded instance of the origin spill file: prototype index and origin.
struct SpillRecord {
    uint64_t prototype;
    int64_t x;
    int64_t y;
};
static_assert(sizeof(SpillRecord) == 24 && sizeof(OriginRecord) == 16);

// By canonical prototype index (through the alias table when it is filled), then y, then x.
struct SpillRecordLess {
    const std::vector<uint64_t>* aliases = nullptr;
    uint64_t canonical(uint64_t index) const { return aliases && index < aliases->size() ? (*aliases)[index] : index; }
    bool operator()(const SpillRecord& a, const SpillRecord& b) const {
        const uint64_t pa = canonical(a.prototype), pb = canonical(b.prototype);
        if (pa != pb) return pa < pb;
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    }
};

struct OriginLess {
    int axis = 0;
    bool operator()(const OriginRecord& a, const OriginRecord& b) const {
        if (axis == 0) return a.y != b.y ? a.y < b.y : a.x < b.x;
        return a.x != b.x ? a.x < b.x : a.y < b.y;
    }
};

struct RowRunLess {
    bool operator()(const RowRun& a, const RowRun& b) const {
        if (a.along_start != b.along_start) return a.along_start < b.along_start;
        if (a.count != b.count) return a.count < b.count;
        if (a.step != b.step) return a.step < b.step;
        return a.across < b.across;
    }
};

}  // namespace rindle::layout
