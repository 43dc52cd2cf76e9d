#pragma once
// Shapes of one cell and layer that are equal up to a translation, gathered so that each such
// set goes to an OASIS file as few records with repetitions: a regular grid when the positions
// form one, else an explicit list of positions. A record places at most kOasCopiesPerRecord
// copies: what a file expands to stays well within what a reader allows per byte of file
// (config.layout_expansion_ratio), even where DEFLATE packs regular records into a few bytes.
#include <cstdint>
#include <cstdlib>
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
// point list (its vertices relative to its first one, as a POLYGON record carries them). Groups
// keep the order of their first shape. Shapes are looked up in batches: the table slots of a
// batch are fetched from memory together, so that a large table's misses overlap instead of
// following one another. A polygon's point list is encoded once, into the store where its group
// keeps it; a polygon equal to an earlier one gives its place back.
class OasShapeGroups {
public:
    void add_box(uint64_t width, uint64_t height, int64_t x, int64_t y);
    // `offsets` starts with (0, 0). A point list that cannot be written (too many points) makes
    // a group of its own whose writing reports the problem.
    void add_polygon(const std::vector<Vector2i>& offsets, int64_t x, int64_t y);
    // Room for `bytes` bytes of a point list, valid until the next call that adds a shape;
    // add_written_polygon then adds the polygon whose point list the first `size` of them hold.
    // Room not followed by add_written_polygon is simply reused.
    uint8_t* polygon_room(size_t bytes);
    void add_written_polygon(size_t size, int64_t x, int64_t y);
    bool empty() const { return members_.empty() && pending_.empty(); }
    void clear();
    // Room for `count` shapes without growing (what is not used is not touched).
    void reserve(size_t count);

    // 40 bytes: a large layer has as many groups as shapes.
    struct Group {
        uint64_t key = 0;  // the outline's hash, its lowest bit set for a box
        // A box's width and height; a polygon's point list: its first byte in point_lists() and
        // its size, or (size 0) the problem that keeps it from being written.
        uint64_t width = 0, height = 0;
        uint64_t first_member = 0, member_count = 0;  // into positions(), after sort_members
        bool box() const { return key & 1; }
        uint64_t first_byte() const { return width; }
        uint64_t byte_count() const { return height; }
        const char* problem() const { return height == 0 ? reinterpret_cast<const char*>(width) : nullptr; }
    };
    // Orders the positions by group; `positions()` then holds each group's positions together.
    void sort_members();
    const std::vector<Group>& groups() const { return groups_; }
    std::vector<Vector2i>& positions() { return sorted_; }
    // The point lists of the groups' polygons (see Group).
    const uint8_t* point_lists() const { return bytes_.get(); }

    // The key of a point list (two lanes of eight bytes, each a multiplication per word, so that
    // the words of a long list do not wait for one another).
    static uint64_t polygon_key(const uint8_t* bytes, size_t size);

private:
    // A shape waiting for its lookup; a polygon's point list waits in the store after the groups'.
    struct Pending {
        uint64_t key;
        uint64_t width, height;  // a polygon: as in Group
        Vector2i position;
    };
    static constexpr size_t kBatch = 32;
    void add_pending(const Pending& shape);
    // Looks the waiting shapes up, in the order they came; the point lists of polygons that join
    // an earlier group are dropped and those after them move down.
    void resolve_pending();
    // The group of a box (its size) or of a polygon (its point list), or kNoGroup: the caller
    // then adds the new group at `slot`.
    static constexpr uint64_t kNoGroup = ~uint64_t(0);
    uint64_t find(const Pending& shape, uint64_t& slot) const;
    void add_group(uint64_t slot, const Group& group);
    void grow_table();
    // Room for `count` more bytes after the first `byte_count_`.
    void reserve_bytes(size_t count);
    std::vector<Group> groups_;
    // The groups' point lists, then those of waiting polygons (byte_count_ in all); no byte is
    // set before it is written.
    struct Release {
        void operator()(uint8_t* bytes) const { std::free(bytes); }
    };
    std::unique_ptr<uint8_t, Release> bytes_;
    size_t group_byte_count_ = 0, byte_count_ = 0, byte_capacity_ = 0;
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
