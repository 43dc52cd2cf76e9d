#pragma once
// Shapes of one cell and layer that are equal up to a translation, gathered so that each such
// set goes to an OASIS file as few records with repetitions: a regular grid when the positions
// form one, else an explicit list of positions. A record places at most kOasCopiesPerRecord
// copies: what a file expands to stays well within what a reader allows per byte of file
// (config.layout_expansion_ratio), even where DEFLATE packs regular records into a few bytes.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/vector.h"

namespace rindle::layout {

class OasRecordEncoder;

inline constexpr uint64_t kOasCopiesPerRecord = 16;

// One record's positions: its origin and the repetition that places the others.
struct OasRepetitionRecord {
    enum Kind { Single, Grid, List };
    Kind kind = Single;
    Vector2i origin{};
    uint64_t columns = 1, rows = 1;
    int64_t column_space = 0, row_space = 0;  // grid pitches, positive
    std::vector<Vector2i> positions;          // List: every position, the origin first
};

// Splits `positions` (reordered) into records covering every position once; copies at one spot go
// to different records, so that no repetition has a displacement of zero.
void plan_oas_repetitions(std::vector<Vector2i>& positions, std::vector<OasRepetitionRecord>& out);

// The repetition field of a record that is not Single.
void encode_oas_repetition(OasRecordEncoder& out, const OasRepetitionRecord& record);

// The shapes of one layer, in groups of equal outline: a box by its size, a polygon by its
// vertices relative to its first one. Groups keep the order of their first shape. Shapes are
// looked up in batches: the table slots of a batch are fetched from memory together, so that a
// large table's misses overlap instead of following one another. A polygon's offsets are written
// once, into the store where its group keeps them; a polygon equal to an earlier one gives its
// place back.
class OasShapeGroups {
public:
    void add_box(uint64_t width, uint64_t height, int64_t x, int64_t y);
    // `offsets` starts with (0, 0).
    void add_polygon(const std::vector<Vector2i>& offsets, int64_t x, int64_t y);
    // Room for the offsets of a polygon of at most `count` points, valid until the next call
    // that adds a shape; add_written_polygon then adds the first `count` of them written there
    // (starting with (0, 0)). Room not followed by add_written_polygon is simply reused.
    Vector2i* polygon_room(size_t count);
    void add_written_polygon(size_t count, int64_t x, int64_t y);
    bool empty() const { return members_.empty() && pending_.empty(); }
    void clear();
    // Room for `count` shapes without growing (what is not used is not touched).
    void reserve(size_t count);

    // 40 bytes: a large layer has as many groups as shapes.
    struct Group {
        uint64_t key = 0;  // the outline's hash, its lowest bit set for a box
        // A box's width and height; a polygon's first offset in offsets() and offset count.
        uint64_t width = 0, height = 0;
        uint64_t first_member = 0, member_count = 0;  // into positions(), after sort_members
        bool box() const { return key & 1; }
        uint64_t first_offset() const { return width; }
        uint64_t offset_count() const { return height; }
    };
    // Orders the positions by group; `positions()` then holds each group's positions together.
    void sort_members();
    const std::vector<Group>& groups() const { return groups_; }
    std::vector<Vector2i>& positions() { return sorted_; }
    // The offsets of the groups' polygons (see Group).
    const Vector2i* offsets() const { return offsets_.get(); }

    // The key of a polygon's offsets (two lanes, each a multiplication per point, so that the
    // points of a long outline do not wait for one another).
    static uint64_t polygon_key(const Vector2i* offsets, size_t count);

private:
    // A shape waiting for its lookup; a polygon's offsets wait in the store after the groups'.
    struct Pending {
        uint64_t key;
        uint64_t width, height;  // a polygon: the place and count of its offsets
        Vector2i position;
    };
    static constexpr size_t kBatch = 32;
    void add_pending(const Pending& shape);
    // Looks the waiting shapes up, in the order they came; the offsets of polygons that join
    // an earlier group are dropped and those after them move down.
    void resolve_pending();
    // The group of a box (offsets null) by its size, or of a polygon by its offsets, or
    // kNoGroup (a polygon's new group is then added by the caller at `slot`).
    static constexpr uint64_t kNoGroup = ~uint64_t(0);
    uint64_t find(uint64_t key, uint64_t width, uint64_t height, const Vector2i* offsets, uint64_t& slot);
    void add_group(uint64_t slot, const Group& group);
    void grow_table();
    // Room for `count` more offsets after the first `offset_count_`.
    void reserve_offsets(size_t count);
    std::vector<Group> groups_;
    // The groups' offsets, then those of waiting polygons (offset_count_ in all); no value is
    // set before it is written.
    std::unique_ptr<Vector2i[]> offsets_;
    size_t group_offset_count_ = 0, offset_count_ = 0, offset_capacity_ = 0;
    // Open addressing, at most half full: per slot the hash's high half over group index + 1 in
    // the low half, 0 for an empty slot, so that a probe reads a group only when the hashes agree.
    // A group takes 64 bytes: their count stays far below 2^32.
    std::vector<uint64_t> slots_;
    struct Member {
        uint64_t group;
        Vector2i position;
    };
    std::vector<Member> members_;
    std::vector<Pending> pending_;
    std::vector<Vector2i> sorted_;
};

}  // namespace rindle::layout
