#include "layout/oasis_shape_repetitions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <limits>
#include <map>
#include <tuple>

#include "layout/layout_stream.h"
#include "layout/oasis_codecs.h"
#include "layout/oasis_record_encoder.h"

namespace rindle::layout {

namespace {

// A run shorter than this stays in the explicit list: a record of its own saves nothing.
constexpr size_t kShortestRun = 3;

bool step_of(int64_t a, int64_t b, int64_t& step) {
    const __int128 d = static_cast<__int128>(b) - a;
    if (d <= 0 || d > std::numeric_limits<int64_t>::max()) return false;
    step = static_cast<int64_t>(d);
    return true;
}

uint64_t mix(uint64_t hash, uint64_t value) {
    hash ^= value + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
    hash *= 0xff51afd7ed558ccdull;
    return hash ^ (hash >> 29);
}

// Tiles a grid of columns x rows at (x0, y0) into records of at most kOasCopiesPerRecord.
void add_grid(int64_t x0, int64_t y0, uint64_t columns, uint64_t rows, int64_t sx, int64_t sy,
              std::vector<OasRepetitionRecord>& out) {
    // Square tiles (4 x 4) where the grid has rows, whole runs of 16 along a single row or column.
    const uint64_t tile_columns = std::min<uint64_t>(columns, rows == 1 ? kOasCopiesPerRecord : 4);
    const uint64_t tile_rows = std::min<uint64_t>(rows, kOasCopiesPerRecord / tile_columns);
    for (uint64_t r = 0; r < rows; r += tile_rows)
        for (uint64_t c = 0; c < columns; c += tile_columns) {
            OasRepetitionRecord record;
            record.columns = std::min(tile_columns, columns - c);
            record.rows = std::min(tile_rows, rows - r);
            record.kind = record.columns * record.rows >= 2 ? OasRepetitionRecord::Grid : OasRepetitionRecord::Single;
            record.origin = Vector2i{static_cast<long long>(x0 + static_cast<int64_t>(c) * sx),
                                     static_cast<long long>(y0 + static_cast<int64_t>(r) * sy)};
            record.column_space = sx;
            record.row_space = sy;
            out.push_back(std::move(record));
        }
}

void add_list(const Vector2i* begin, const Vector2i* end, std::vector<OasRepetitionRecord>& out) {
    for (const Vector2i* at = begin; at < end; at += kOasCopiesPerRecord) {
        const Vector2i* stop = std::min(end, at + kOasCopiesPerRecord);
        OasRepetitionRecord record;
        record.origin = *at;
        if (stop - at >= 2) {
            record.kind = OasRepetitionRecord::List;
            record.positions.assign(at, stop);
        }
        out.push_back(std::move(record));
    }
}

// Plans positions that are distinct and ordered by y, then x.
void plan_distinct(std::vector<Vector2i>& positions, std::vector<OasRepetitionRecord>& out) {
    if (positions.size() == 1) {
        OasRepetitionRecord record;
        record.origin = positions[0];
        out.push_back(std::move(record));
        return;
    }
    // Runs of evenly spaced positions along each row, then runs equal in start, pitch and length
    // on evenly spaced rows merged into grids.
    struct Run {
        int64_t x0, step;
        uint64_t count;
        bool operator<(const Run& other) const {
            return std::tie(x0, step, count) < std::tie(other.x0, other.step, other.count);
        }
    };
    std::map<Run, std::vector<int64_t>> rows_of_run;
    std::vector<Vector2i> rest;
    for (size_t row = 0; row < positions.size();) {
        size_t row_end = row;
        while (row_end < positions.size() && positions[row_end][1] == positions[row][1]) ++row_end;
        for (size_t i = row; i < row_end;) {
            size_t j = i + 1;
            int64_t step = 0;
            if (j < row_end && step_of(positions[i][0], positions[j][0], step)) {
                int64_t next = 0;
                while (j + 1 < row_end && step_of(positions[j][0], positions[j + 1][0], next) && next == step) ++j;
                ++j;
            }
            if (j - i >= kShortestRun) {
                rows_of_run[Run{positions[i][0], step, j - i}].push_back(positions[i][1]);
            } else {
                rest.insert(rest.end(), positions.begin() + i, positions.begin() + j);
            }
            i = j;
        }
        row = row_end;
    }
    for (const auto& [run, ys] : rows_of_run) {
        for (size_t i = 0; i < ys.size();) {
            size_t j = i + 1;
            int64_t step = 0;
            if (j < ys.size() && step_of(ys[i], ys[j], step)) {
                int64_t next = 0;
                while (j + 1 < ys.size() && step_of(ys[j], ys[j + 1], next) && next == step) ++j;
                ++j;
            }
            add_grid(run.x0, ys[i], run.count, j - i, run.step, step, out);
            i = j;
        }
    }
    // What no row run took: evenly spaced runs down each column, then one list.
    std::sort(rest.begin(), rest.end(),
              [](const Vector2i& a, const Vector2i& b) { return a[0] != b[0] ? a[0] < b[0] : a[1] < b[1]; });
    std::vector<Vector2i> left;
    for (size_t i = 0; i < rest.size();) {
        size_t j = i + 1;
        int64_t step = 0;
        if (j < rest.size() && rest[j][0] == rest[i][0] && step_of(rest[i][1], rest[j][1], step)) {
            int64_t next = 0;
            while (j + 1 < rest.size() && rest[j + 1][0] == rest[i][0] && step_of(rest[j][1], rest[j + 1][1], next) &&
                   next == step)
                ++j;
            ++j;
        }
        if (j - i >= kShortestRun) add_grid(rest[i][0], rest[i][1], 1, j - i, 0, step, out);
        else left.insert(left.end(), rest.begin() + i, rest.begin() + j);
        i = j;
    }
    std::sort(left.begin(), left.end(),
              [](const Vector2i& a, const Vector2i& b) { return a[1] != b[1] ? a[1] < b[1] : a[0] < b[0]; });
    add_list(left.data(), left.data() + left.size(), out);
}

// A function object, so that the sort inlines the comparison.
struct ByRow {
    bool operator()(const Vector2i& a, const Vector2i& b) const { return a[1] != b[1] ? a[1] < b[1] : a[0] < b[0]; }
};

}  // namespace

void plan_oas_repetitions(std::vector<Vector2i>& positions, std::vector<OasRepetitionRecord>& out) {
    if (positions.size() >= 2) std::sort(positions.begin(), positions.end(), ByRow());
    if (std::adjacent_find(positions.begin(), positions.end()) == positions.end()) {
        plan_distinct(positions, out);
        return;
    }
    // Copies at one place: a reader may take a repetition that places a shape twice at one spot
    // for one shape, so each copy goes to another set of records. Set k holds the positions with
    // more than k copies, which keeps each set distinct and ordered; the sets together are as
    // large as the positions were.
    struct Copies {
        Vector2i position;
        uint64_t count;
    };
    std::vector<Copies> copies;
    for (const Vector2i& p : positions) {
        if (!copies.empty() && copies.back().position == p) ++copies.back().count;
        else copies.push_back(Copies{p, 1});
    }
    for (uint64_t k = 0; !copies.empty(); ++k) {
        positions.clear();
        for (const Copies& c : copies) positions.push_back(c.position);
        plan_distinct(positions, out);
        copies.erase(std::remove_if(copies.begin(), copies.end(), [k](const Copies& c) { return c.count <= k + 1; }),
                     copies.end());
    }
}

void encode_oas_repetition(OasRecordEncoder& out, const OasRepetitionRecord& record) {
    if (record.kind == OasRepetitionRecord::Grid) {
        if (record.columns >= 2 && record.rows >= 2) {
            out.byte(1);
            out.unsigned_value(record.columns - 2);
            out.unsigned_value(record.rows - 2);
            out.unsigned_value(static_cast<uint64_t>(record.column_space));
            out.unsigned_value(static_cast<uint64_t>(record.row_space));
            return;
        }
        const bool row = record.rows == 1;
        out.byte(row ? 2 : 3);
        out.unsigned_value((row ? record.columns : record.rows) - 2);
        out.unsigned_value(static_cast<uint64_t>(row ? record.column_space : record.row_space));
        return;
    }
    const std::vector<Vector2i>& p = record.positions;
    bool same_y = true, same_x = true;
    for (const Vector2i& q : p) {
        same_y = same_y && q[1] == p[0][1];
        same_x = same_x && q[0] == p[0][0];
    }
    // The positions are ordered by y, then x: a row or column has non-negative spaces.
    if (same_y || same_x) {
        const int axis = same_y ? 0 : 1;
        out.byte(same_y ? 4 : 6);
        out.unsigned_value(p.size() - 2);
        for (size_t i = 1; i < p.size(); ++i)
            out.unsigned_value(static_cast<uint64_t>(p[i][axis]) - static_cast<uint64_t>(p[i - 1][axis]));
        return;
    }
    out.byte(10);
    out.unsigned_value(p.size() - 2);
    for (size_t i = 1; i < p.size(); ++i)
        out.gdelta(
            OasDelta{static_cast<__int128>(p[i][0]) - p[i - 1][0], static_cast<__int128>(p[i][1]) - p[i - 1][1]});
}

void OasShapeGroups::clear() {
    groups_.clear();
    byte_count_ = group_byte_count_ = 0;
    // A large table is dropped rather than cleared for every small layer after it.
    if (slots_.size() > (size_t(1) << 16)) slots_.clear();
    else std::fill(slots_.begin(), slots_.end(), 0);
    members_.clear();
    pending_.clear();
    sorted_.clear();
}

void OasShapeGroups::reserve(size_t count) {
    groups_.reserve(count);
    members_.reserve(count);
    sorted_.reserve(count);
    // The table at the size it would grow to if every shape were a group of its own, made once
    // instead of growing (and rehashing) step by step.
    size_t size = std::max<size_t>(64, slots_.size());
    while (2 * (count + 1) > size) size *= 2;
    if (size > slots_.size() && groups_.empty()) slots_.assign(size, 0);
}

void OasShapeGroups::reserve_bytes(size_t count) {
    if (byte_capacity_ - byte_count_ >= count) return;
    const size_t capacity = std::max<size_t>({size_t(1) << 14, 2 * byte_capacity_, byte_count_ + count});
    // Grown in place where the allocator can (a large block's pages are remapped, not copied and
    // touched again).
    void* larger = std::realloc(bytes_.get(), capacity);
    if (!larger) throw std::bad_alloc();
    (void)bytes_.release();
    bytes_.reset(static_cast<uint8_t*>(larger));
    byte_capacity_ = capacity;
}

void OasShapeGroups::grow_table() {
    constexpr uint64_t kIndex = 0xFFFFFFFFull;
    slots_.assign(std::max<size_t>(64, 2 * slots_.size()), 0);
    const uint64_t mask = slots_.size() - 1;
    for (uint64_t g = 0; g < groups_.size(); ++g) {
        uint64_t at = groups_[g].key & mask;
        while (slots_[at]) at = (at + 1) & mask;
        slots_[at] = (groups_[g].key & ~kIndex) | (g + 1);
    }
}

uint64_t OasShapeGroups::find(const Pending& shape, uint64_t& slot) const {
    constexpr uint64_t kIndex = 0xFFFFFFFFull;
    const uint64_t tag = shape.key & ~kIndex;
    const bool box = shape.key & 1;
    const uint64_t mask = slots_.size() - 1;
    uint64_t at = shape.key & mask;
    for (; slots_[at]; at = (at + 1) & mask) {
        if ((slots_[at] & ~kIndex) != tag) continue;
        const uint64_t index = (slots_[at] & kIndex) - 1;
        const Group& group = groups_[index];
        if (group.key != shape.key || group.height != shape.height) continue;
        // A point list that cannot be written (size 0) equals none.
        if (box ? group.width == shape.width
                : shape.height > 0 &&
                      std::memcmp(bytes_.get() + shape.width, bytes_.get() + group.width, shape.height) == 0)
            return index;
    }
    slot = at;
    return kNoGroup;
}

void OasShapeGroups::add_group(uint64_t slot, const Group& group) {
    constexpr uint64_t kIndex = 0xFFFFFFFFull;
    slots_[slot] = (group.key & ~kIndex) | (groups_.size() + 1);
    groups_.push_back(group);
}

void OasShapeGroups::add_pending(const Pending& shape) {
    pending_.push_back(shape);
    if (pending_.size() == kBatch) resolve_pending();
}

void OasShapeGroups::resolve_pending() {
    if (!slots_.empty()) {
        const uint64_t mask = slots_.size() - 1;
        for (const Pending& shape : pending_) __builtin_prefetch(&slots_[shape.key & mask]);
    }
    // The waiting polygons' point lists follow the groups' in the order the polygons came; that
    // of a new group moves down to follow the last group's.
    size_t end = group_byte_count_;
    for (const Pending& shape : pending_) {
        if (2 * (groups_.size() + 1) > slots_.size()) grow_table();
        uint64_t slot = 0;
        uint64_t group = find(shape, slot);
        if (group == kNoGroup) {
            Group added;
            added.key = shape.key;
            added.width = shape.width;
            added.height = shape.height;
            if (!(shape.key & 1) && shape.height > 0) {
                if (shape.width != end) std::memmove(bytes_.get() + end, bytes_.get() + shape.width, shape.height);
                added.width = end;
                end += shape.height;
            }
            group = groups_.size();
            add_group(slot, added);
        }
        members_.push_back(Member{group, shape.position});
    }
    pending_.clear();
    byte_count_ = group_byte_count_ = end;
}

void OasShapeGroups::add_box(uint64_t width, uint64_t height, int64_t x, int64_t y) {
    add_pending(Pending{mix(mix(1, width), height) | 1, width, height, Vector2i{x, y}});
}

uint64_t OasShapeGroups::polygon_key(const uint8_t* bytes, size_t size) {
    constexpr uint64_t kOdd[4] = {0x9e3779b97f4a7c15ull, 0xc2b2ae3d27d4eb4full, 0xff51afd7ed558ccdull,
                                  0xc4ceb9fe1a85ec53ull};
    uint64_t lane[2] = {size, ~uint64_t(size)};
    const auto word = [bytes](size_t at) {
        uint64_t value;
        std::memcpy(&value, bytes + at, 8);
        return value;
    };
    size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        lane[0] = (lane[0] ^ word(i)) * kOdd[0];
        lane[1] = (lane[1] ^ word(i + 8)) * kOdd[1];
    }
    // The last bytes, one at a time.
    uint64_t rest = 0;
    for (; i < size; ++i) rest = (rest << 8) | bytes[i];
    lane[0] = (lane[0] ^ rest) * kOdd[0];
    uint64_t hash = lane[0] ^ ((lane[1] << 32) | (lane[1] >> 32));
    hash ^= hash >> 33;
    hash *= kOdd[2];
    hash ^= hash >> 33;
    hash *= kOdd[3];
    return hash ^ (hash >> 33);
}

uint8_t* OasShapeGroups::polygon_room(size_t bytes) {
    reserve_bytes(bytes);
    return bytes_.get() + byte_count_;
}

void OasShapeGroups::add_written_polygon(size_t size, int64_t x, int64_t y) {
    const uint64_t key = polygon_key(bytes_.get() + byte_count_, size) & ~uint64_t(1);
    const uint64_t first = byte_count_;
    byte_count_ += size;
    add_pending(Pending{key, first, size, Vector2i{x, y}});
}

void OasShapeGroups::add_polygon(const std::vector<Vector2i>& offsets, int64_t x, int64_t y) {
    uint64_t n = 0;
    if (const char* problem = oas_point_list_problem(offsets.data(), offsets.size(), true, kOasMaxPoints, n)) {
        add_pending(
            Pending{polygon_key(nullptr, 0) & ~uint64_t(1), reinterpret_cast<uint64_t>(problem), 0, Vector2i{x, y}});
        return;
    }
    uint8_t* room = polygon_room(oas_point_list_room(n));
    add_written_polygon(static_cast<size_t>(encode_oas_point_list_bytes(room, offsets.data(), n) - room), x, y);
}

void OasShapeGroups::sort_members() {
    resolve_pending();
    for (Group& group : groups_) group.member_count = 0;
    for (const Member& member : members_) ++groups_[member.group].member_count;
    uint64_t next = 0;
    for (Group& group : groups_) {
        group.first_member = next;
        next += group.member_count;
        group.member_count = 0;  // counted again as the members are placed
    }
    sorted_.resize(members_.size());
    for (const Member& member : members_) {
        Group& group = groups_[member.group];
        sorted_[group.first_member + group.member_count++] = member.position;
    }
}

}  // namespace rindle::layout
